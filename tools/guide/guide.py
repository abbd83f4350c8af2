#!/usr/bin/python3
"""Draws the pictures of docs/guide.md by running zandek-render on test signals
and on the built-in demo, and prints what each factory preset does to the demo.

    guide.py --render build/release/zandek-render --out docs/guide [--quick]

--quick renders shorter signals and fewer settings, for the test that the
script runs; its pictures are not meant for the guide.
"""

import argparse
import json
import pathlib
import re
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import soundfile as sf  # noqa: E402
from scipy import signal as sps  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
PRESETS = ROOT / "resources" / "presets"
RATE = 44100


class Renderer:
    def __init__(self, program, scratch):
        self.program = str(program)
        self.scratch = pathlib.Path(scratch)
        self.count = 0

    def run(self, audio=None, settings=None, preset=None, plot=None):
        """Renders audio (mono, at RATE) or the demo; returns the output and
        the renderer's report."""
        self.count += 1
        out = self.scratch / f"out{self.count}.wav"
        args = [self.program]
        if audio is not None:
            source = self.scratch / f"in{self.count}.wav"
            sf.write(source, audio.astype(np.float32), RATE, subtype="FLOAT")
            args.append(str(source))
        args += ["-o", str(out), "--float", "--quiet"]
        for key, value in (settings or {}).items():
            args += ["--set", f"{key}={value}"]
        if preset is not None:
            args += ["--preset", str(preset)]
        if plot is not None:
            args += ["--plot", str(plot)]
        done = subprocess.run(args, capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            sys.exit(f"guide: {' '.join(args)} failed:\n{done.stderr}")
        rendered, _ = sf.read(out, always_2d=True)
        out.unlink()
        return rendered.mean(axis=1), done.stdout


def db(x):
    return 10.0 * np.log10(np.maximum(x, 1e-20))


def rms_db(x):
    return db(np.mean(np.square(x)))


def sine(freq, seconds, level_db):
    t = np.arange(int(seconds * RATE)) / RATE
    return 10 ** (level_db / 20) * np.sin(2 * np.pi * freq * t)


def save(fig, path):
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
    print(f"wrote {path.relative_to(ROOT) if path.is_relative_to(ROOT) else path}")


# A static curve: level steps of a 1 kHz sine, each held long enough for the
# model's attack, measured over each step's last third.
def static_curve(render, settings, levels, hold):
    audio = np.concatenate([sine(1000, hold, level) for level in levels])
    out, _ = render.run(audio, settings)
    n = int(hold * RATE)
    measured = [rms_db(out[i * n + 2 * n // 3:(i + 1) * n]) for i in range(len(levels))]
    sine_rms = [level - 3.01 for level in levels]
    return np.array(sine_rms), np.array(measured)


def plot_ratio(render, out_dir, quick):
    levels = np.arange(-48, 1, 12 if quick else 3)
    hold = 0.15 if quick else 0.4
    fig, ax = plt.subplots(figsize=(8, 6))
    for ratio in ([0, 4] if quick else range(5)):
        settings = {"RatioKnob": ratio, "DecayKnob": 2, "driveKnob": 0.3, "AGButton": 0}
        x, y = static_curve(render, settings, levels, hold)
        ax.plot(x, y, marker="o", markersize=3, label=f"RatioKnob {ratio}")
    ax.plot(x, x - 20, "k:", label="1:1 (20 dB down)")
    ax.set_xlabel("input RMS (dBFS), 1 kHz sine")
    ax.set_ylabel("output RMS (dBFS)")
    ax.set_title("Static curve per RatioKnob (drive 0.3, DecayKnob 2, auto gain off)")
    ax.grid(alpha=0.3)
    ax.legend()
    save(fig, out_dir / "ratio.png")


def windowed_db(x, window):
    n = len(x) // window
    return db(np.mean(np.square(x[: n * window]).reshape(n, window), axis=1))


def plot_decay(render, out_dir, quick):
    quiet, loud = -30, -6
    parts = [(0.5 if quick else 1.0, quiet), (0.3 if quick else 0.5, loud), (0.8 if quick else 2.5, quiet)]
    audio = np.concatenate([sine(1000, seconds, level) for seconds, level in parts])
    window = int(0.01 * RATE)
    fig, ax = plt.subplots(figsize=(9, 5))
    shown = []
    for decay in ([0, 5] if quick else range(6)):
        settings = {"RatioKnob": 3, "DecayKnob": decay, "driveKnob": 0.3, "AGButton": 0}
        out, _ = render.run(audio, settings)
        levels = windowed_db(out, window)
        t = (np.arange(len(levels)) + 0.5) * window / RATE
        ax.plot(t, levels, label=f"DecayKnob {decay}")
        shown.append(levels[t > parts[0][0] / 2])
    # The fade-in of a fresh instance would stretch the axis; it is not the release.
    ax.set_ylim(np.min(np.concatenate(shown)) - 3, np.max(np.concatenate(shown)) + 3)
    ax.set_xlabel("time (s)")
    ax.set_ylabel("output RMS, 10 ms windows (dBFS)")
    ax.set_title(f"Release per DecayKnob: a 1 kHz sine steps from {quiet} to {loud} dBFS and back "
                 "(RatioKnob 3, drive 0.3, auto gain off)", fontsize=9)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    save(fig, out_dir / "decay.png")


def plot_tone(render, out_dir, quick):
    seconds = 1.0 if quick else 4.0
    noise = np.random.default_rng(61).standard_normal(int(seconds * RATE)) * 10 ** (-26 / 20)

    def spectrum(settings):
        out, _ = render.run(noise, settings)
        f, p = sps.welch(out, RATE, nperseg=4096)
        return f, p

    f, neutral = spectrum({})
    controls = [
        ("hpKnob", [20, 60, 110], "High pass (Hz)"),
        ("lpKnob", [8000, 12000, 20000], "Low pass (Hz)"),
        ("LFKnob", [-10, -5, 5, 10], "Low shelf gain at 100 Hz (dB)"),
        ("HFKnob", [-10, -5, 5, 10], "High peak gain at 10 kHz (dB)"),
    ]
    fig, axes = plt.subplots(2, 2, figsize=(11, 7))
    for ax, (key, values, title) in zip(axes.flat, controls):
        for value in values[:: len(values) - 1] if quick else values:
            _, p = spectrum({key: value})
            ax.semilogx(f[1:], db(p[1:] / neutral[1:]), label=f"{key} {value}")
        ax.set_xlim(20, 20000)
        ax.set_ylim(-16, 12)
        ax.set_title(title)
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel("against the flat setting (dB)")
        ax.grid(alpha=0.3, which="both")
        ax.legend(fontsize=8)
    fig.suptitle("Tone section: response of each control (noise at -26 dBFS, other controls at their defaults)")
    save(fig, out_dir / "tone.png")


def plot_mix(render, out_dir, quick):
    levels = np.arange(-48, 1, 12 if quick else 3)
    hold = 0.15 if quick else 0.4
    fig, ax = plt.subplots(figsize=(8, 6))
    for mix in ([0, 100] if quick else [0, 25, 50, 75, 100]):
        settings = {"RatioKnob": 4, "DecayKnob": 1, "driveKnob": 0.5, "drymixKnob": mix}
        x, y = static_curve(render, settings, levels, hold)
        ax.plot(x, y, marker="o", markersize=3, label=f"drymixKnob {mix} % wet")
    ax.plot(x, x, "k:", label="1:1")
    ax.set_xlabel("input RMS (dBFS), 1 kHz sine")
    ax.set_ylabel("output RMS (dBFS)")
    ax.set_title("Dry/wet: the static curve as the wet share grows (RatioKnob 4, drive 0.5)")
    ax.grid(alpha=0.3)
    ax.legend()
    save(fig, out_dir / "mix.png")


def plot_ultra(render, out_dir, quick):
    tone = sine(7000, 0.5 if quick else 2.0, -6)
    fig, ax = plt.subplots(figsize=(9, 5))
    for ultra in (0, 1):
        out, _ = render.run(tone, {"ultraButton": ultra, "RatioKnob": 2, "driveKnob": 0.5})
        f, p = sps.welch(out, RATE, nperseg=8192)
        ax.semilogx(f[1:], db(p[1:]) - db(p.max()), label="ultraButton " + ("on" if ultra else "off"),
                    alpha=0.8)
    ax.set_xlim(100, 22050)
    ax.set_ylim(-140, 5)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("dB against the 7 kHz tone")
    ax.set_title("Ultra mode: a 7 kHz sine at -6 dBFS, drive 0.5, RatioKnob 2, at 44.1 kHz")
    ax.grid(alpha=0.3, which="both")
    ax.legend()
    save(fig, out_dir / "ultra.png")


def report_value(pattern, text):
    found = re.search(pattern, text)
    return float(found.group(1)) if found else float("nan")


def plot_presets(render, out_dir, quick):
    table = json.loads((PRESETS / "factory-presets.json").read_text())
    chosen = table[:2] if quick else table
    # The auto gain settles over tens of seconds: the demo played six times
    # over shows the level it settles at, in the last pass.
    demo, _ = render.run(settings={"powerButton": 0})
    passes = 2 if quick else 6
    looped = np.tile(demo, passes)

    def settled(preset=None):
        out, _ = render.run(looped, preset=preset)
        return rms_db(out[-len(demo):])

    rows = [("(defaults)", render.run(plot=out_dir / "preset-defaults.png")[1], settled())]
    for entry in chosen:
        name = entry["name"]
        picture = out_dir / ("preset-" + name.lower().replace(" ", "-") + ".png")
        preset = PRESETS / f"{name}.rcp"
        _, report = render.run(preset=preset, plot=picture)
        rows.append((name, report, settled(preset)))
        print(f"wrote {picture.relative_to(ROOT) if picture.is_relative_to(ROOT) else picture}")

    print(f"\n| preset | model gain, median | lowest 5 % | output RMS | output peak | RMS, pass {passes} |")
    print("|---|---|---|---|---|---|")
    for name, report, settled_db in rows:
        median = report_value(r"model gain\s+median (-?[\d.]+) dB", report)
        lowest = report_value(r"lowest 5 % (-?[\d.]+) dB", report)
        out_rms = report_value(r"output\s+peak -?[\d.]+ dBFS, RMS (-?[\d.]+) dBFS", report)
        out_peak = report_value(r"output\s+peak (-?[\d.]+) dBFS", report)
        print(f"| {name} | {median:+.1f} dB | {lowest:+.1f} dB | {out_rms:.1f} dBFS | {out_peak:.1f} dBFS "
              f"| {settled_db:.1f} dBFS |")
    in_rms = report_value(r"input\s+peak -?[\d.]+ dBFS, RMS (-?[\d.]+) dBFS", rows[0][1])
    in_peak = report_value(r"input\s+peak (-?[\d.]+) dBFS", rows[0][1])
    print(f"\ndemo input: RMS {in_rms:.1f} dBFS, peak {in_peak:.1f} dBFS (RMS {rms_db(demo):.1f} dBFS "
          "as the last column measures it, over both channels)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", required=True, help="the zandek-render program")
    parser.add_argument("--out", required=True, help="folder for the pictures")
    parser.add_argument("--quick", action="store_true", help="short signals, few settings")
    options = parser.parse_args()

    out_dir = pathlib.Path(options.out).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="zandek-guide-") as scratch:
        render = Renderer(options.render, scratch)
        for draw in (plot_ratio, plot_decay, plot_tone, plot_mix, plot_ultra, plot_presets):
            draw(render, out_dir, options.quick)
    print(f"{render.count} renders")


if __name__ == "__main__":
    main()
