"""The acceptance evaluation's held-out set: music, speech and hard scenes
that no training run reads, made by our own code from fixed seeds.

Everything here is at the plug-in's input (host dBFS). The music is General
MIDI written here and rendered by fluidsynth, on instruments, tempos and
densities the training material never uses: its pieces draw programs 0 to 95
at 120 bpm with three voices and five drum notes, these use programs 96 to
127, other drum kits and notes, 66 to 176 bpm, from one sparse voice to six
busy ones. The speech is espeak-ng in languages and voices the training
material lacks (it speaks English, German and French with seven voices),
with sentences of their own. The renders are cached in the work folder
(`acceptance/sources`), the scenes are computed when asked for."""

import os
import shutil
import subprocess
import tempfile

import numpy as np

import material
import settings

RATES = tuple(rate for _, rate in settings.GROUPS)
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
# Far from the training splits' seeds (1000 and 900000, their sources'
# 7011 to 7034 and 6300011 to 6300034): see test_acceptance.py.
SEED = 5_700_000
PIECE_SECONDS = 12.0
MUSIC_PEAK_DB = -1.0
SPEECH_PEAK_DB = -1.0

# name, bpm, drum kit program (channel 10), drum notes, voices; a voice is
# (program, lowest note, span, note lengths in beats, share of rests, chord).
PIECES = (
    ("koto_ballad", 66, 40, (36, 37, 44), (
        (107, 60, 14, (1.0, 2.0), 0.3, False),
        (99, 48, 10, (4.0,), 0.0, True))),
    ("steel_band", 140, 16, (36, 40, 43, 47, 51, 54), (
        (114, 62, 16, (0.25,), 0.1, False),
        (108, 55, 12, (0.5, 0.25), 0.2, False),
        (116, 36, 7, (1.0,), 0.4, False),
        (113, 70, 12, (0.25, 0.5), 0.3, False),
        (112, 76, 12, (0.5,), 0.5, False),
        (98, 48, 12, (2.0,), 0.0, True))),
    ("fiddle_reel", 176, 0, (36, 39, 41, 56), (
        (110, 62, 19, (0.5,), 0.05, False),
        (109, 50, 2, (8.0,), 0.0, False),
        (105, 55, 12, (0.5, 1.0), 0.2, True),
        (115, 72, 5, (0.5,), 0.4, False))),
    ("synth_echoes", 96, 24, (35, 38, 42), (
        (102, 60, 12, (1.0, 0.5), 0.2, False),
        (103, 40, 12, (2.0,), 0.1, False),
        (118, 45, 10, (0.25,), 0.6, False))),
    ("solo_sitar", 80, None, (), (
        (104, 52, 17, (0.5, 1.0, 1.5), 0.35, False),)),
)

# language and voice, speed (words per minute), pitch, sentence
SPEECH = (
    ("es", 150, 45, "El viento de la tarde mueve las hojas del parque mientras los ninos corren hacia el rio."),
    ("it+f2", 165, 60, "Domani mattina prendiamo il treno delle sette e arriviamo a Milano prima di pranzo."),
    ("nl+m4", 140, 35, "De bakker op de hoek verkoopt elke ochtend vers brood en warme koffie aan de buren."),
    ("pl+f4", 175, 70, "Wczoraj wieczorem padal deszcz, a dzisiaj swieci slonce nad calym miastem."),
    ("sv+m2", 130, 30, "Vi seglade langs kusten i tre dagar och sov varje natt i en liten vik."),
    ("pt-br+f1", 185, 55, "A musica comecou baixinho e depois encheu a sala inteira com o som dos tambores."),
)


def db2a(d):
    return 10.0 ** (np.asarray(d, dtype=np.float64) / 20.0)


def work_dir():
    d = os.path.join(settings.work_dir(), "acceptance")
    os.makedirs(d, exist_ok=True)
    return d


def _source_dir():
    d = os.path.join(work_dir(), "sources")
    os.makedirs(d, exist_ok=True)
    return d


def piece_seed(i):
    return SEED + 100 + i


def speech_seed(i):
    return SEED + 200 + i


def midi_bytes(piece, seed):
    """A type-0 General MIDI file of the piece: each voice on its own channel,
    a random walk over its range, the drums on channel 10."""
    name, bpm, kit, drum_notes, voices = piece
    rng = np.random.default_rng(seed)
    tpq = 480
    end = int(PIECE_SECONDS * bpm / 60.0 * tpq)
    events = []
    for ch, (program, low, span, lengths, rests, chord) in enumerate(voices):
        events.append((0, bytes([0xC0 | ch, program])))
        tick, note = 0, low + span // 2
        while tick < end:
            dur = int(float(rng.choice(lengths)) * tpq)
            note = int(np.clip(note + rng.integers(-3, 4), low, low + span))
            if rng.random() >= rests:
                vel = int(rng.integers(45, 120))
                for n in ([note, note + 3, note + 7] if chord else [note]):
                    events.append((tick, bytes([0x90 | ch, n, vel])))
                    events.append((tick + max(dur - 10, 10), bytes([0x80 | ch, n, 0])))
            tick += dur
    if kit is not None and drum_notes:
        events.append((0, bytes([0xC9, kit])))
        tick = 0
        step = tpq // 4 if bpm < 150 else tpq // 2
        while tick < end:
            if rng.random() < 0.55:
                n = int(rng.choice(drum_notes))
                events.append((tick, bytes([0x99, n, int(rng.integers(40, 127))])))
                events.append((tick + step // 2, bytes([0x89, n, 0])))
            tick += step
    events.sort(key=lambda e: e[0])
    track = bytearray(b"\x00\xFF\x51\x03" + int(60e6 / bpm).to_bytes(3, "big"))
    last = 0
    for tick, ev in events:
        track += material.midi_vlq(tick - last) + ev
        last = tick
    return material.midi_file_bytes(track, tpq)


def _peak_normalised(x, peak_db):
    x = np.asarray(x, np.float64)
    x = x - np.mean(x)
    return (x * db2a(peak_db) / max(np.max(np.abs(x)), 1e-9)).astype(np.float32)


def _cached(path, make):
    if not os.path.exists(path):
        with tempfile.TemporaryDirectory(dir=_source_dir()) as tmp:
            part = os.path.join(tmp, os.path.basename(path))
            make(tmp, part)
            shutil.move(part, path)
    return path


def music(i, rate):
    """Piece i at rate, PIECE_SECONDS long, peak MUSIC_PEAK_DB."""
    piece = PIECES[i]

    def make(tmp, out):
        mid = os.path.join(tmp, "p.mid")
        with open(mid, "wb") as f:
            f.write(midi_bytes(piece, piece_seed(i)))
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(rate), "-F", out, SOUNDFONT, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    path = _cached(os.path.join(_source_dir(), "%s_%d.wav" % (piece[0], rate)), make)
    x = material.read_mono(path, rate)[:int(PIECE_SECONDS * rate)]
    return _peak_normalised(x, MUSIC_PEAK_DB)


def speech(i, rate):
    voice, speed, pitch, text = SPEECH[i]

    def make(tmp, out):
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", out, text],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    path = _cached(os.path.join(_source_dir(), "speech_%d.wav" % i), make)
    return _peak_normalised(material.read_mono(path, rate), SPEECH_PEAK_DB)


def tone(rate, seconds, freq, level_db, phase=0.0):
    """A sine of the given peak level."""
    t = np.arange(int(round(seconds * rate))) / rate
    return (db2a(level_db) * np.sin(2 * np.pi * freq * t + phase)).astype(np.float32)


def recovery_scene(rate, freq, bed_db, jump_db):
    """0.5 s of silence, 1.5 s of a sine bed, 1 s of it jump_db louder, then
    the bed for RECOVERY_WATCH_S. Returns the signal and the burst's end."""
    t = tone(rate, 0.5 + 1.5 + 1.0 + RECOVERY_WATCH_S, freq, bed_db)
    t[:int(0.5 * rate)] = 0.0
    a, b = int(2.0 * rate), int(3.0 * rate)
    t[a:b] *= np.float32(db2a(jump_db))
    return t, b


RECOVERY_WATCH_S = 10.0
RECOVERY_HZ = (100.0, 440.0, 1000.0, 3000.0)
RECOVERY_BEDS_DB = (-27.0, -35.0)
RECOVERY_JUMPS_DB = (15.0, 25.0)


def multitone_freqs(rate):
    """Integer frequencies from 20 Hz to 20 kHz, a third of an octave apart,
    and 18 and 19.5 kHz, where the third-octave grid leaves the top octave
    thin: whole periods in one second, so each is one bin of a 1 s
    transform."""
    f = np.unique(np.concatenate([np.round(20.0 * 2.0 ** (np.arange(31) / 3.0)), [18000.0, 19500.0]]))
    return f[f <= min(20000.0, 0.45 * rate)]


def multitone(rate, seconds, peak_db, seed=SEED + 300):
    freqs = multitone_freqs(rate)
    rng = np.random.default_rng(seed)
    t = np.arange(int(round(seconds * rate))) / rate
    x = np.zeros(len(t))
    for f, ph in zip(freqs, rng.uniform(0, 2 * np.pi, len(freqs))):
        x += np.sin(2 * np.pi * f * t + ph)
    return (x * db2a(peak_db) / np.max(np.abs(x))).astype(np.float32)


def staircase(rate, levels_db, hold_s, freq=1000.0):
    """A sine on rising steps of the given peak levels, each held hold_s."""
    n = int(round(hold_s * rate))
    x = tone(rate, hold_s * len(levels_db), freq, 0.0)
    env = np.repeat(db2a(levels_db), n)
    return (x[:len(env)] * env).astype(np.float32)
