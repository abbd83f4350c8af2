"""Training and held-out material, made from fixed seeds, at the model's
input level (dBFS of the signal the plug-in feeds the model: the input
times the drive, 0.01 to 1).

The recipe trains on scenes(): sequences of one scene kind each (SCENES),
in the shares its settings give. Release scenes (a quiet bed, a loud burst,
the bed held long enough to watch the gain recover) and mixed scenes
(synthesized drums, bass, chords and pads, bursts and steps of noise and
tones, sweeps, speech from espeak-ng and General MIDI renders through
fluidsynth, at levels from -80 to 0 dBFS with steps and gaps) alternate in
sequence() and load(), the held-out set of evaluate.py's report. Each
split has its own seeds throughout, including those of its speech and MIDI
sources."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
import scipy.signal as sps
import soundfile as sf

import settings

SEQ_SECONDS = 4.0
WARMUP_SECONDS = 0.05
SPLITS = {"train": (1000, 384), "heldout": (900000, 48)}
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
WORDS = ("the quick brown fox jumps over a lazy dog while seven bright tubes glow "
         "warm signal pressure rises and falls slowly across the room compress "
         "release again never loud music voice drum bass piano evening river "
         "number forty station tomorrow careful listen").split()


def db2a(d):
    return 10.0 ** (d / 20.0)


def _norm(x):
    p = np.max(np.abs(x))
    return x / p if p > 0 else x


# ---------------------------------------------------------------- synthesis

def _adsr(n, rate, a, d, s, r, rng):
    t = np.arange(n) / rate
    env = np.where(t < a, t / max(a, 1e-4), s + (1 - s) * np.exp(-(t - a) / max(d, 1e-3)))
    rel_start = max(n - int(r * rate), 1)
    env[rel_start:] *= np.linspace(1, 0, n - rel_start)
    return env


def _osc(freq, n, rate, kind, rng):
    ph = np.cumsum(np.full(n, freq / rate)) + rng.random()
    if kind == "sine":
        return np.sin(2 * np.pi * ph)
    if kind == "saw":
        return 2 * (ph % 1.0) - 1
    if kind == "square":
        return np.sign(np.sin(2 * np.pi * ph))
    return sps.sawtooth(2 * np.pi * ph, 0.5)


def drums(n, rate, rng):
    out = np.zeros(n)
    bpm = rng.uniform(70, 170)
    step = int(rate * 60 / bpm / 4)
    for k in range(0, n, step):
        i = k // step
        hit = None
        if i % 4 == 0 and rng.random() < 0.9:
            hit = "kick"
        elif i % 8 == 4 and rng.random() < 0.9:
            hit = "snare"
        elif rng.random() < 0.6:
            hit = "hat"
        if hit is None:
            continue
        m = min(int(rate * (0.4 if hit == "kick" else 0.25)), n - k)
        t = np.arange(m) / rate
        if hit == "kick":
            f = 45 + 120 * np.exp(-t / 0.03)
            s = np.sin(2 * np.pi * np.cumsum(f) / rate) * np.exp(-t / rng.uniform(0.08, 0.25))
        elif hit == "snare":
            s = (0.6 * rng.standard_normal(m) * np.exp(-t / 0.07)
                 + 0.5 * np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.05))
        else:
            s = sps.lfilter([1, -1], [1, -0.3], rng.standard_normal(m)) * np.exp(-t / rng.uniform(0.01, 0.06)) * 0.3
        out[k:k + m] += s * rng.uniform(0.5, 1.0)
    return out


def bass(n, rate, rng):
    out = np.zeros(n)
    k = 0
    kind = rng.choice(["saw", "square", "sine", "tri"])
    b, a = sps.butter(2, rng.uniform(200, 1500) / (rate / 2))
    while k < n:
        m = min(int(rate * rng.uniform(0.1, 0.6)), n - k)
        f = 440 * 2 ** ((rng.integers(28, 52) - 69) / 12)
        out[k:k + m] = _osc(f, m, rate, kind, rng) * _adsr(m, rate, 0.005, 0.2, 0.6, 0.02, rng)
        k += m + int(rate * rng.uniform(0, 0.1))
    return sps.lfilter(b, a, out)


def chords(n, rate, rng, pad=False):
    out = np.zeros(n)
    k = 0
    while k < n:
        m = min(int(rate * rng.uniform(0.8, 2.5) * (1.5 if pad else 1)), n - k)
        root = rng.integers(45, 65)
        notes = [root, root + rng.choice([3, 4]), root + 7, root + rng.choice([10, 11, 12])]
        kind = "saw" if pad else rng.choice(["sine", "tri", "saw"])
        env = _adsr(m, rate, rng.uniform(0.2, 0.8) if pad else 0.01, 0.5, 0.5, 0.1, rng)
        for note in notes:
            f = 440 * 2 ** ((note - 69) / 12) * (1 + rng.uniform(-0.003, 0.003))
            out[k:k + m] += _osc(f, m, rate, kind, rng) * env
        k += m
    if pad:
        b, a = sps.butter(2, rng.uniform(800, 4000) / (rate / 2))
        out = sps.lfilter(b, a, out)
    return out


def bursts(n, rate, rng):
    """Noise and tone bursts with steps of level and gaps."""
    out = np.zeros(n)
    k = 0
    while k < n:
        m = min(int(rate * rng.uniform(0.03, 0.8)), n - k)
        lvl = db2a(rng.uniform(-50, 0))
        if rng.random() < 0.5:
            s = rng.standard_normal(m) * 0.3
            if rng.random() < 0.5:
                b, a = sps.butter(2, rng.uniform(100, 8000) / (rate / 2))
                s = sps.lfilter(b, a, s) * 2
        else:
            s = _osc(rng.uniform(40, 5000), m, rate, rng.choice(["sine", "saw", "square"]), rng)
        out[k:k + m] = s * lvl
        k += m
        if rng.random() < 0.4:
            k += int(rate * rng.uniform(0.02, 0.6))
    return out


def sweep(n, rate, rng):
    t = np.arange(n) / rate
    f0, f1 = rng.uniform(20, 200), rng.uniform(2000, min(20000, rate * 0.45))
    if rng.random() < 0.5:
        f0, f1 = f1, f0
    span = n / rate
    ph = f0 * span / np.log(f1 / f0) * (np.exp(t / span * np.log(f1 / f0)) - 1)
    ramp = db2a(np.linspace(rng.uniform(-40, 0), rng.uniform(-40, 0), n))
    return np.sin(2 * np.pi * ph) * ramp


# ---------------------------------------------------------------- rendered sources

def midi_vlq(v):
    """v as a MIDI variable-length quantity."""
    b = [v & 0x7F]
    v >>= 7
    while v:
        b.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(b))


def _midi_file(path, rng):
    """A small General MIDI file of our own: a few channels of random phrases."""
    tpq = 480
    events = []  # (tick, bytes)
    programs = rng.choice(np.arange(0, 96), size=3, replace=False)
    for ch, prog in enumerate(programs):
        events.append((0, bytes([0xC0 | ch, int(prog)])))
        tick = int(rng.integers(0, tpq))
        while tick < tpq * 16:
            dur = int(rng.choice([120, 240, 480, 960]))
            base = 36 + 12 * ch + int(rng.integers(0, 24))
            vel = int(rng.integers(30, 127))
            for note in ([base] if rng.random() < 0.6 else [base, base + 4, base + 7]):
                events.append((tick, bytes([0x90 | ch, note, vel])))
                events.append((tick + dur, bytes([0x80 | ch, note, 0])))
            tick += dur + int(rng.choice([0, 0, 120, 480]))
    drum_tick = 0
    while drum_tick < tpq * 16:
        note = int(rng.choice([35, 38, 42, 46, 49]))
        events.append((drum_tick, bytes([0x99, note, int(rng.integers(50, 127))])))
        events.append((drum_tick + 60, bytes([0x89, note, 0])))
        drum_tick += int(rng.choice([120, 240, 480]))
    events.sort(key=lambda e: e[0])
    track = bytearray(b"\x00\xFF\x51\x03" + (500000).to_bytes(3, "big"))
    last = 0
    for tick, ev in events:
        track += midi_vlq(tick - last) + ev
        last = tick
    with open(path, "wb") as f:
        f.write(midi_file_bytes(track, tpq))


def midi_file_bytes(track, tpq):
    """A type-0 MIDI file holding the events of track, ended for it."""
    track = bytes(track) + b"\x00\xFF\x2F\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, tpq) +
            b"MTrk" + struct.pack(">I", len(track)) + track)


def read_mono(path, rate):
    """A sound file as one channel at rate."""
    data, sr = sf.read(path, always_2d=True)
    x = data.mean(axis=1)
    if sr != rate:
        g = np.gcd(int(sr), int(rate))
        x = sps.resample_poly(x, rate // g, sr // g)
    return x


def _source_dir():
    d = os.path.join(settings.work_dir(), "sources")
    os.makedirs(d, exist_ok=True)
    return d


def midi_render(seed, rate):
    path = os.path.join(_source_dir(), "gm_%d_%d.wav" % (seed, rate))
    if not os.path.exists(path):
        with tempfile.TemporaryDirectory() as tmp:
            mid = os.path.join(tmp, "a.mid")
            _midi_file(mid, np.random.default_rng(seed))
            wav = os.path.join(tmp, "a.wav")
            subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.8", "-r", str(rate), "-F", wav,
                            SOUNDFONT, mid], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            shutil.move(wav, path)
    return _norm(read_mono(path, rate))


def speech(seed, rate):
    path = os.path.join(_source_dir(), "speech_%d.wav" % seed)
    if not os.path.exists(path):
        rng = np.random.default_rng(seed)
        text = " ".join(rng.choice(WORDS, size=24))
        voice = str(rng.choice(["en", "en-us", "en-gb-scotland", "en+f3", "en+m3", "de", "fr"]))
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, "s.wav")
            subprocess.run(["espeak-ng", "-v", voice, "-s", str(int(rng.integers(120, 200))),
                            "-p", str(int(rng.integers(20, 80))), "-w", wav, text], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.move(wav, path)
    return _norm(read_mono(path, rate))


def _excerpt(x, n, rng):
    if len(x) < n:
        x = np.tile(x, n // max(len(x), 1) + 1)
    k = int(rng.integers(0, len(x) - n + 1))
    return x[k:k + n]


# ---------------------------------------------------------------- sequences

def _source(kind, n, rate, rng, base_seed):
    if kind == "drums":
        return drums(n, rate, rng)
    if kind == "bass":
        return bass(n, rate, rng)
    if kind == "chords":
        return chords(n, rate, rng)
    if kind == "pad":
        return chords(n, rate, rng, pad=True)
    if kind == "bursts":
        return bursts(n, rate, rng)
    if kind == "sweep":
        return sweep(n, rate, rng)
    if kind == "speech":
        return _excerpt(speech(base_seed + int(rng.integers(0, 24)), rate), n, rng)
    if kind == "gm":
        return _excerpt(midi_render(base_seed + int(rng.integers(0, 16)), rate), n, rng)
    if kind == "noise":
        b, a = sps.butter(1, rng.uniform(300, 12000) / (rate / 2))
        return sps.lfilter(b, a, rng.standard_normal(n))
    if kind == "tone":
        return _osc(rng.uniform(30, 4000), n, rate, rng.choice(["sine", "tri", "saw"]), rng)
    raise ValueError(kind)


MUSIC = ("drums", "bass", "chords", "pad", "speech", "gm")
ALL = MUSIC + ("bursts", "sweep", "noise", "tone")


LONG_BURSTS_S = (0.25, 1.5)


def release_scene(n, rate, rng, base_seed, long_bursts=False):
    """Quiet bed, a loud burst of 0.05 to 1 s, then the bed for at least 2.4 s.
    With long_bursts the bursts last LONG_BURSTS_S (the bed after them at
    least 1.9 s): the slow part of the program-dependent release charges
    with settings.SLOW_CHARGE_S (1 s), so bursts as short as most of the
    default ones barely reach it and a model learns only the fast release."""
    bed_kind = rng.choice(["tone", "noise", "pad", "chords", "gm", "speech", "tone"])
    bed = _norm(_source(bed_kind, n, rate, rng, base_seed)) * db2a(rng.uniform(-75, -42))
    shortest, longest = LONG_BURSTS_S if long_bursts else (0.05, 1.0)
    burst_len = int(rate * np.exp(rng.uniform(np.log(shortest), np.log(longest))))
    start = int(rate * rng.uniform(WARMUP_SECONDS + 0.2, 0.6))
    burst_kind = rng.choice(["tone", "noise", "drums", "bass", "gm", "chords"])
    burst = _norm(_source(burst_kind, burst_len, rate, rng, base_seed)) * db2a(rng.uniform(-30, 0))
    ramp = np.ones(burst_len)
    edge = min(int(0.002 * rate), burst_len // 4)
    if edge > 0:
        ramp[:edge] = np.linspace(0, 1, edge)
        ramp[-edge:] = np.linspace(1, 0, edge)
    x = bed.copy()
    x[start:start + burst_len] += burst * ramp
    return x


def mixed_scene(n, rate, rng, base_seed):
    parts = rng.integers(1, 3)
    x = np.zeros(n)
    for _ in range(parts):
        x += _norm(_source(str(rng.choice(ALL)), n, rate, rng, base_seed)) * rng.uniform(0.3, 1)
    x = _norm(x)
    # level steps and gaps across the sequence
    env = np.empty(n)
    k = 0
    top = rng.uniform(-60, 0)
    while k < n:
        m = int(rate * rng.uniform(0.2, 2.0))
        env[k:k + m] = db2a(top - rng.uniform(0, 30)) if rng.random() < 0.5 else db2a(top)
        if rng.random() < 0.15:
            env[k:k + m] = 0.0
        k += m
    env = sps.lfilter([0.01], [1, -0.99], env)
    return x * env


SINE_SCENE_HZ = (40.0, 5000.0)


def rising_scene(n, rate, rng, base_seed, sines=False):
    """One steady source on a staircase of levels from -80 to 0 dBFS that
    only goes up, each step held 0.8 to 1.6 s. After a drop a slow release
    leaves the reference releasing for most of the next hold; after a step
    up it settles by its attack within milliseconds, so every hold here
    ends on its static curve.

    With sines the source is a sine of SINE_SCENE_HZ (log-uniform), the
    static curve's own signal, where otherwise two in nine of these scenes
    are sines. A model's settled gain differs by source where the
    reference's does not: 48 kHz "RatioKnob" 4 decay 3 compressed a 1 kHz
    sine 1.6 dB too much at -20 dBFS, a triangle and a saw of the same
    frequency 0.5 and 0.9 dB."""
    if sines:
        freq = np.exp(rng.uniform(*np.log(SINE_SCENE_HZ)))
        x = _osc(freq, n, rate, "sine", rng)
    else:
        kind = rng.choice(["tone", "tone", "noise"])
        x = _norm(_source(kind, n, rate, rng, base_seed))
    holds = []
    while sum(holds) < n:
        holds.append(int(rate * rng.uniform(0.8, 1.6)))
    levels = np.sort(rng.uniform(-80, 0, len(holds)))
    env = np.repeat(db2a(levels), holds)[:n]
    env = sps.lfilter([0.02], [1, -0.98], env)
    return x * env


def sequence(split, i, rate):
    """Release scenes on even indices, mixed scenes on odd ones."""
    base_seed, _ = SPLITS[split]
    rng = np.random.default_rng([base_seed, i, rate])
    n = int(SEQ_SECONDS * rate)
    src_seed = base_seed * 7 + 11
    if i % 2 == 0:
        x = release_scene(n, rate, rng, src_seed)
    else:
        x = mixed_scene(n, rate, rng, src_seed)
    x = np.clip(x, -1.0, 1.0).astype(np.float32)
    x[np.abs(x) < 1e-9] = 0.0  # decays into denormals would slow every step
    return x


def load(split, rate, count=None):
    """All sequences of a split at a rate as (count, samples) float32, cached."""
    _, total = SPLITS[split]
    count = count or total
    d = os.path.join(settings.work_dir(), "material")
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "%s_%d_%d.npy" % (split, rate, count))
    if os.path.exists(path):
        return np.load(path, mmap_mode="r")
    x = np.stack([sequence(split, i, rate) for i in range(count)])
    partial = path + ".%d.part.npy" % os.getpid()
    np.save(partial, x)
    os.replace(partial, path)
    return x


# ---------------------------------------------------------------- the recipe's scenes
#
# Each scene below teaches one thing the listener checks and that the mixed
# and release scenes above leave out. Levels are at the model's input.

LATCH_HZ = (100.0, 3000.0)
LATCH_BED_DB = (-50.0, -20.0)
LATCH_RISE_DB = (15.0, 25.0)
LATCH_BURST_S = (0.7, 1.5)
LATCH_BED_AFTER_S = 8.5


def latch_scene(n, rate, rng, base_seed):
    """A steady sine bed, one loud burst, then the bed again for at least
    LATCH_BED_AFTER_S. A network can learn a gain reduction that a steady
    tone holds once a loud passage has pushed it there (the tone's own
    ripple keeps the cell charged): short beds after bursts and beds below
    the knee never show it, so the beds here span the knee and last far
    longer than the slowest release."""
    freq = np.exp(rng.uniform(*np.log(LATCH_HZ)))
    bed_db = rng.uniform(*LATCH_BED_DB)
    burst_db = min(bed_db + rng.uniform(*LATCH_RISE_DB), -0.5)
    # a sequence too short for the whole scene (a test's) keeps its order
    burst_len = min(int(rate * rng.uniform(*LATCH_BURST_S)), n // 3)
    earliest = min(int(rate * (WARMUP_SECONDS + 0.3)), n // 3)
    latest = max(n - int(rate * LATCH_BED_AFTER_S) - burst_len, earliest + 1)
    start = int(rng.integers(earliest, latest))
    x = _osc(freq, n, rate, "sine", rng) * db2a(bed_db)
    if rng.random() < 0.6:
        burst = x[start:start + burst_len] * db2a(burst_db - bed_db)
    else:
        kind = str(rng.choice(["tone", "noise", "drums", "gm", "chords"]))
        burst = _norm(_source(kind, burst_len, rate, rng, base_seed)) * db2a(burst_db)
    edge = np.ones(burst_len)
    ramp = min(int(0.002 * rate), burst_len // 4)
    edge[:ramp] = np.linspace(0, 1, ramp)
    edge[-ramp:] = np.linspace(1, 0, ramp)
    x[start:start + burst_len] = x[start:start + burst_len] * (1 - edge) + burst * edge
    return x


DC_DB = (-70.0, -20.0)


def dc_scene(n, rate, rng, base_seed):
    """A DC offset held for the whole sequence, alone or under a quieter
    source. An offset that comes and goes within a sequence teaches a
    network to treat the step as a signal: held throughout, it must learn
    that the offset changes nothing but the detector's level."""
    x = np.full(n, db2a(rng.uniform(*DC_DB)) * rng.choice([-1.0, 1.0]))
    if rng.random() < 0.6:
        kind = str(rng.choice(["gm", "speech", "tone", "chords", "drums"]))
        x += _norm(_source(kind, n, rate, rng, base_seed)) * db2a(rng.uniform(-60, -10))
    return x


SUBSONIC_HZ = (0.5, 15.0)
SUBSONIC_DB = (-50.0, -10.0)


def subsonic_scene(n, rate, rng, base_seed):
    """A sine far below the audio band, alone or under a source: a network
    that has never seen one can ring on it, where the reference only lets
    its detector see it."""
    freq = np.exp(rng.uniform(*np.log(SUBSONIC_HZ)))
    x = _osc(freq, n, rate, "sine", rng) * db2a(rng.uniform(*SUBSONIC_DB))
    if rng.random() < 0.6:
        kind = str(rng.choice(["gm", "speech", "bass", "pad"]))
        x += _norm(_source(kind, n, rate, rng, base_seed)) * db2a(rng.uniform(-55, -10))
    return x


def _phrases(n, rate, rng, top_db, spread_db, gap_share):
    """A level envelope of phrases of 0.3 to 3 s around top_db, some of
    them gaps."""
    env = np.empty(n)
    k = 0
    while k < n:
        m = int(rate * rng.uniform(0.3, 3.0))
        env[k:k + m] = 0.0 if rng.random() < gap_share else db2a(top_db - rng.uniform(0, spread_db))
        k += m
    return sps.lfilter([0.005], [1, -0.995], env)


def speech_scene(n, rate, rng, base_seed):
    x = _excerpt(speech(base_seed + int(rng.integers(0, 24)), rate), n, rng)
    return _norm(x) * _phrases(n, rate, rng, rng.uniform(-45, -3), 12, 0.15)


def dense_scene(n, rate, rng, base_seed):
    """Several parts playing at once, at a fairly steady loud level."""
    x = _norm(_source("gm", n, rate, rng, base_seed))
    for kind in rng.choice(["drums", "bass", "chords", "pad", "gm"], size=2, replace=False):
        x = x + _norm(_source(str(kind), n, rate, rng, base_seed)) * rng.uniform(0.3, 1.0)
    return _norm(x) * _phrases(n, rate, rng, rng.uniform(-35, 0), 6, 0.03)


def sparse_scene(n, rate, rng, base_seed):
    """One part with long gaps and decays into silence."""
    kind = str(rng.choice(["gm", "bass", "chords", "drums"]))
    return _norm(_source(kind, n, rate, rng, base_seed)) * _phrases(n, rate, rng, rng.uniform(-55, -5), 20, 0.4)


def fullband_scene(n, rate, rng, base_seed):
    """White noise, hats and sweeps up to near the Nyquist frequency: most
    music leaves the top octave nearly empty, and with it the network's
    high-frequency response."""
    kind = rng.choice(["white", "sweep", "hats"])
    if kind == "white":
        x = rng.standard_normal(n)
    elif kind == "sweep":
        t = np.arange(n) / rate
        f0, f1 = 20.0, 0.47 * rate
        span = n / rate
        x = np.sin(2 * np.pi * f0 * span / np.log(f1 / f0) * (np.exp(t / span * np.log(f1 / f0)) - 1))
    else:
        x = sps.lfilter([1, -1], [1], rng.standard_normal(n)) * (rng.random(n // 256 + 1) < 0.3).repeat(256)[:n]
    return _norm(x) * _phrases(n, rate, rng, rng.uniform(-60, -6), 20, 0.05)


def long_release_scene(n, rate, rng, base_seed):
    """A release scene whose bed lasts the whole sequence after the burst,
    long enough for the slowest release and its program-dependent part."""
    return release_scene(n, rate, rng, base_seed, long_bursts=bool(rng.random() < 0.5))


def _rising_scene(n, rate, rng, base_seed):
    return rising_scene(n, rate, rng, base_seed, sines=bool(rng.random() < 0.5))


SCENES = {"latch": latch_scene, "release": long_release_scene, "dc": dc_scene,
          "subsonic": subsonic_scene, "speech": speech_scene, "dense": dense_scene,
          "sparse": sparse_scene, "fullband": fullband_scene, "rising": _rising_scene,
          "mixed": mixed_scene}


def scene_kinds(count, shares):
    """The scene of each of count sequences: every kind gets its share
    (rounded, largest remainders first), and the kinds are interleaved so
    that any leading part of the list keeps about the same mix."""
    kinds = sorted(shares)
    total = sum(shares.values())
    exact = {k: count * shares[k] / total for k in kinds}
    counts = {k: int(exact[k]) for k in kinds}
    for k in sorted(kinds, key=lambda k: counts[k] - exact[k])[:count - sum(counts.values())]:
        counts[k] += 1
    # each kind's j-th sequence sits at (j + 0.5) / count of its own run
    slots = sorted(((j + 0.5) / counts[k], k) for k in kinds for j in range(counts[k]))
    return [k for _, k in slots]


def scene_sequence(split, i, kind, rate, seconds):
    base_seed, _ = SPLITS[split]
    rng = np.random.default_rng([base_seed, i, rate, 17])
    n = int(seconds * rate)
    x = SCENES[kind](n, rate, rng, base_seed * 7 + 11)
    x = np.clip(x, -1.0, 1.0).astype(np.float32)
    x[np.abs(x) < 1e-9] = 0.0  # decays into denormals would slow every step
    return x


def scenes(split, rate, count, seconds, shares):
    """count sequences of the given split, each seconds long, of the scene
    kinds in shares (kind: share), as (count, samples) float32, cached."""
    key = json.dumps([split, rate, count, seconds, sorted(shares.items())])
    d = os.path.join(settings.work_dir(), "material")
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "scenes_%s_%d_%s.npy" % (split, rate, hashlib.sha256(key.encode()).hexdigest()[:12]))
    if os.path.exists(path):
        return np.load(path, mmap_mode="r")
    kinds = scene_kinds(count, shares)
    x = np.stack([scene_sequence(split, i, kind, rate, seconds) for i, kind in enumerate(kinds)])
    partial = path + ".%d.part.npy" % os.getpid()
    np.save(partial, x)
    os.replace(partial, path)
    return x


if __name__ == "__main__":
    for rate in [int(a) for a in sys.argv[1:]] or [r for _, r in settings.GROUPS]:
        for split in SPLITS:
            x = load(split, rate)
            print(split, rate, x.shape, "peak dBFS min/median %.1f %.1f" % (
                20 * np.log10(np.abs(x).max(axis=1).min() + 1e-12),
                20 * np.log10(np.median(np.abs(x).max(axis=1)) + 1e-12)))
