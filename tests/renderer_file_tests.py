"""The command-line renderer against files that are not what they seem and
runs that do not finish: where a render starts, what it reads, and what it
leaves on disk. Run by ctest as: renderer_file_tests.py RENDERER WORK_DIR."""

import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
import soundfile as sf

RENDER = None
WORK_DIR = None
RATE = 48000
TIMEOUT = 60


def run(*args, env=None, memory_limit=None, timeout=TIMEOUT):
    """Runs the renderer; with memory_limit, its address space is capped so
    that a render that trusts a declared length fails at once instead of
    taking the machine's memory."""

    def limit():
        if memory_limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

    return subprocess.run([RENDER, *map(str, args), "--quiet"], capture_output=True, text=True,
                          timeout=timeout, env=env, preexec_fn=limit)


def rms_db(samples):
    return 20.0 * np.log10(np.sqrt(np.mean(np.square(samples, dtype=np.float64))) + 1e-30)


def sine(seconds, level_db, frequency=997.0):
    t = np.arange(int(seconds * RATE)) / RATE
    mono = 10.0 ** (level_db / 20.0) * np.sin(2.0 * np.pi * frequency * t)
    return np.stack([mono, mono], axis=1).astype(np.float32)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=WORK_DIR)

    def path(self, name):
        return os.path.join(self.dir, name)

    def hidden_files(self):
        return [name for name in os.listdir(self.dir) if name.startswith(".")]


class StartOfTheRender(Case):
    """A fresh processor fades its models in and ramps its gains up from zero;
    the renderer's pre-roll puts all of that before the file's first sample."""

    def test_a_steady_sine_is_at_full_level_from_its_first_sample(self):
        source = self.path("sine.wav")
        sf.write(source, sine(1.0, -30.0), RATE, subtype="FLOAT")

        for block in (64, 256, 4096, 65536):
            for extra in ((), ("--set", "ultraButton=on")):
                with self.subTest(block=block, settings=extra):
                    out = self.path("out.wav")
                    result = run(source, "-o", out, "--float", "--block", block, *extra)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    rendered, _ = sf.read(out, dtype="float32")
                    first = rms_db(rendered[: RATE // 200])
                    steady = rms_db(rendered[RATE // 2:])
                    self.assertAlmostEqual(first, steady, delta=0.5)

    def test_the_dry_path_comes_out_sample_for_sample_in_place(self):
        # All dry: what leaves the processor is its input, delayed by the
        # latency the renderer takes off again.
        rng = np.random.default_rng(59)
        noise = (0.1 * rng.standard_normal((RATE // 2, 2))).astype(np.float32)
        source = self.path("noise.wav")
        sf.write(source, noise, RATE, subtype="FLOAT")

        for block in (1, 97, 4096):
            with self.subTest(block=block):
                out = self.path("out.wav")
                result = run(source, "-o", out, "--float", "--block", block, "--set", "drymixKnob=0")
                self.assertEqual(result.returncode, 0, result.stderr)
                rendered, _ = sf.read(out, dtype="float32")
                self.assertEqual(rendered.shape, noise.shape)
                np.testing.assert_allclose(rendered, noise, atol=1e-6)

    def test_a_render_with_the_power_off_finishes(self):
        # The bypassed processor never runs the fade the pre-roll waits for.
        source = self.path("sine.wav")
        sf.write(source, sine(0.5, -30.0), RATE, subtype="FLOAT")
        out = self.path("out.wav")
        result = run(source, "-o", out, "--float", "--set", "powerButton=off", timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        rendered, _ = sf.read(out, dtype="float32")
        self.assertAlmostEqual(rms_db(rendered), -33.0, delta=0.5)

    def test_no_preroll_starts_the_fresh_processor_on_the_first_sample(self):
        source = self.path("sine.wav")
        sf.write(source, sine(1.0, -30.0), RATE, subtype="FLOAT")
        out = self.path("out.wav")
        result = run(source, "-o", out, "--float", "--block", 256, "--no-preroll")
        self.assertEqual(result.returncode, 0, result.stderr)
        rendered, _ = sf.read(out, dtype="float32")
        self.assertLess(rms_db(rendered[: RATE // 200]), rms_db(rendered[RATE // 2:]) - 40.0)


def patched(data, offset, replacement):
    data = bytearray(data)
    data[offset:offset + len(replacement)] = replacement
    return bytes(data)


class DeclaredLength(Case):
    """The frames a render reads are the frames a file holds, whatever its
    header claims, and memory follows what it holds."""

    frames = RATE // 2

    def fixture(self, name, subtype, fmt=None):
        path = self.path(name)
        sf.write(path, sine(self.frames / RATE, -12.0), RATE, subtype=subtype, format=fmt)
        with open(path, "rb") as f:
            return f.read()

    def make_cases(self):
        """(name, file bytes, frames the bytes hold)."""
        wav = self.fixture("plain.wav", "PCM_16")
        data = wav.index(b"data")
        frame_bytes = 4
        header = data + 8
        truncated_wav_frames = (len(wav) // 3 - header) // frame_bytes

        aiff = self.fixture("plain.aiff", "PCM_24", "AIFF")
        # SSND: id, size, offset and block size come before the frames.
        sound = aiff.index(b"SSND") + 16
        truncated_aiff_frames = (len(aiff) // 2 - sound) // 6

        flac = self.fixture("plain.flac", "PCM_16")
        self.assertEqual(flac[:4], b"fLaC")
        # The 36-bit total in STREAMINFO, all ones.
        lying_flac = patched(flac, 21, bytes([flac[21] | 0x0F, 0xFF, 0xFF, 0xFF, 0xFF]))
        # An ID3v2 tag of 300 bytes (size in 7-bit digits), which decoders skip.
        id3 = b"ID3\x03\x00\x00" + bytes([0, 0, 300 >> 7, 300 & 0x7F]) + bytes(300)

        return [
            ("lying.wav", patched(wav, data + 4, struct.pack("<I", 0x7FFFFFF0)), self.frames),
            ("truncated.wav", wav[: len(wav) // 3], truncated_wav_frames),
            ("truncated.aiff", aiff[: len(aiff) // 2], truncated_aiff_frames),
            ("lying.flac", lying_flac, self.frames),
            ("lying-tagged.flac", id3 + lying_flac, self.frames),
        ]

    def test_a_file_renders_the_frames_it_holds_and_says_so_in_one_line(self):
        for name, content, held in self.make_cases():
            with self.subTest(file=name):
                source = self.path(name)
                with open(source, "wb") as f:
                    f.write(content)
                out = self.path(name + ".out.wav")
                result = run(source, "-o", out, "--float", memory_limit=1 << 30)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = [line for line in result.stderr.splitlines() if "declares" in line]
                self.assertEqual(len(lines), 1, result.stderr)
                found = re.search(r"declares (\d+) frames, holds (\d+)", lines[0])
                self.assertIsNotNone(found, lines[0])
                self.assertGreater(int(found.group(1)), held)
                self.assertEqual(int(found.group(2)), held)
                self.assertEqual(sf.info(out).frames, held)

    def test_a_file_that_holds_no_frames_is_refused(self):
        wav = self.fixture("plain.wav", "PCM_16")
        source = self.path("empty.wav")
        with open(source, "wb") as f:
            f.write(wav[: wav.index(b"data") + 8])
        out = self.path("out.wav")
        result = run(source, "-o", out, memory_limit=1 << 30)
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(result.stderr, r"declares \d+ frames, holds 0")
        self.assertFalse(os.path.exists(out))


class FileKinds(Case):
    def test_a_named_pipe_is_refused_at_once_as_input_and_as_preset(self):
        pipe = self.path("pipe.wav")
        os.mkfifo(pipe)

        for args in ((pipe,), ("--preset", pipe)):
            with self.subTest(args=args):
                out = self.path("out.wav")
                result = run(*args, "-o", out, timeout=20)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("not a regular file", result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertFalse(os.path.exists(out))


class Outputs(Case):
    """A target is replaced only by a run that succeeded as a whole."""

    old = b"an earlier render"

    def existing(self, name):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(self.old)
        return path

    def assert_untouched(self, path):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.old)

    def test_a_directory_in_place_of_a_target_is_kept_and_the_run_fails(self):
        for target in ("-o", "--plot"):
            with self.subTest(target=target):
                out = self.existing("out.wav")
                folder = self.path("folder" + (".wav" if target == "-o" else ".png"))
                os.mkdir(folder)
                args = ("-o", folder) if target == "-o" else ("-o", out, "--plot", folder)
                result = run(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("is a directory", result.stderr)
                self.assertTrue(os.path.isdir(folder))
                self.assert_untouched(out)
                self.assertEqual(self.hidden_files(), [])
                os.rmdir(folder)

    def test_a_failed_soak_keeps_the_earlier_output(self):
        # Every gain at its top: the generated square waves go past +24 dBFS.
        out = self.existing("soak.wav")
        result = run("--generate", 5, "-o", out, "--set", "intrimKnob=12", "--set", "outtrimKnob=12",
                     "--set", "outPKnob=2", "--set", "AGButton=off", "--set", "driveKnob=0.5")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("FAILED", result.stdout)
        self.assert_untouched(out)
        self.assertEqual(self.hidden_files(), [])

    def test_an_interrupted_run_removes_its_temporary_file(self):
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=stop.name):
                out = self.path("long.wav")
                process = subprocess.Popen([RENDER, "--generate", "3600", "-o", out, "--quiet"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           # A child of a non-interactive shell may
                                           # start with SIGINT ignored.
                                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                try:
                    deadline = time.monotonic() + TIMEOUT
                    while not self.hidden_files() and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertNotEqual(self.hidden_files(), [], "the run made no temporary file")
                    process.send_signal(stop)
                    self.assertEqual(process.wait(timeout=TIMEOUT), -stop)
                finally:
                    process.kill()
                    process.wait()
                self.assertEqual(self.hidden_files(), [])
                self.assertFalse(os.path.exists(out))


class Warnings(Case):
    def test_a_clipping_24_bit_output_names_float(self):
        source = self.path("loud.wav")
        sf.write(source, sine(0.5, -1.0), RATE, subtype="FLOAT")

        for extra, warned in (((), True), (("--float",), False)):
            with self.subTest(extra=extra):
                result = run(source, "-o", self.path("out.wav"), "--set", "outtrimKnob=12", *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual("--float" in result.stderr, warned, result.stderr)

    def test_a_clean_24_bit_output_has_no_warning(self):
        source = self.path("quiet.wav")
        sf.write(source, sine(0.5, -20.0), RATE, subtype="FLOAT")
        result = run(source, "-o", self.path("out.wav"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")


class HomeFolder(Case):
    """The preset folder lives in the documents folder of a home folder that
    exists; without one the renderer makes no folders at all."""

    def test_a_missing_home_folder_is_not_created(self):
        home = self.path("no-such-home")
        out = self.path("out.wav")
        result = run("-o", out, env=dict(os.environ, HOME=home))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(home))

    def test_an_empty_home_makes_no_documents_folder_at_the_root(self):
        if os.path.exists("/Documents"):
            self.skipTest("/Documents exists already")
        out = self.path("out.wav")
        try:
            result = run("-o", out, env=dict(os.environ, HOME=""))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertFalse(os.path.exists("/Documents"))
        finally:
            # Made by this run, since it was not there before.
            shutil.rmtree("/Documents", ignore_errors=True)

    def test_an_existing_home_gets_the_preset_folder(self):
        home = self.path("home")
        os.mkdir(home)
        result = run("-o", self.path("out.wav"), env=dict(os.environ, HOME=home))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isdir(os.path.join(home, "Documents", "FernCastle", "Presets", "ZANDEK")))

    def test_factory_presets_that_cannot_be_written_are_named_in_one_line(self):
        home = self.path("home")
        os.makedirs(os.path.join(home, "Documents", "FernCastle"))
        # A file where the preset folders would go.
        open(os.path.join(home, "Documents", "FernCastle", "Presets"), "w").close()
        result = run("-o", self.path("out.wav"), env=dict(os.environ, HOME=home))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr,
                         r"^zandek-render: warning: the factory presets could not be written into \S.*ZANDEK\n$")
        self.assertTrue(os.path.isfile(os.path.join(home, "Documents", "FernCastle", "Presets")))


if __name__ == "__main__":
    RENDER, WORK_DIR = sys.argv[1], sys.argv[2]
    os.makedirs(WORK_DIR, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
