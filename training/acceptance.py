"""The bank's acceptance test: every model as a listener hears it, through
the plug-in's own C++ path, against the teacher on the same input.

    /usr/bin/python3 training/acceptance.py [--only N ...] [--jobs N] [--tool PATH]
        [--models DIR --out REPORT_DIR]

Each model runs at its group's rate in `zandek-evaluate` (build/release),
fully wet, auto gain off, tone switches off, at drive 0.01 and 0.5, on the
held-out set of acceptance_material.py. The teacher side is the same chain
in Python with the teacher in the model's place: the drive, the 5 Hz guard
at the model input, the fixed 10 Hz and 20 kHz filters, the tone section's
20 Hz and 20 kHz one-poles, and the output level (1.5) and makeup (the
drive) that apply with auto gain off. The goals are GOALS; the report goes
to training/report/acceptance/, or to --out.

With --models the plug-in runs the model files of DIR (named as in
resources/models) in place of the shipped ones it has a file for, without a
rebuild; evaluate() does the same for a caller such as the recipe."""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

# One thread per process, set before numpy loads its BLAS: the pool runs
# --jobs processes, and a BLAS pool in each would multiply them.
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import numpy as np  # noqa: E402
import scipy.signal as sps  # noqa: E402

import acceptance_material as am  # noqa: E402
import settings  # noqa: E402
from evaluate import report_cell  # noqa: E402

DRIVES = (0.01, 0.5)
OUTPUT_LEVEL = 1.5  # "outPKnob" 1 + 0.5 with auto gain off
GUARD_HZ = 5.0
FIXED_HP_HZ, FIXED_LP_HZ = 10.0, 20000.0
TONE_HP_HZ, TONE_LP_HZ = 20.0, 20000.0

GOALS = {
    "esr": 0.01,               # each of music and speech at each drive
    "recovery_factor": 2.0,    # back within 1 dB of the teacher's gain within this times its recovery
    "recovery_db": 1.0,
    "dc_floor_dbfs": -90.0,    # no component above this that the teacher lacks
    "thd_db": 3.0,             # within this of the teacher's THD, or below THD_FLOOR_DB
    "fr_db": 1.0,
    "release_rel": 0.25,
    "rate_static_db": 1.0,
    "rate_release_rel": 0.25,
    "crest_db": 1.0,
}
THD_FLOOR_DB = -60.0
# A component counts as one the teacher lacks where the plug-in's is this
# much stronger: a tenth of the amplitude. With 10 dB, the ratio 0 models,
# the bank's closest match, failed on the second harmonic of a 5 Hz sine.
DC_MARGIN_DB = 20.0
# Shortest recovery a scene allows, for a teacher that hardly moves.
MIN_RECOVERY_S = 0.1

GOAL_NAMES = ("esr", "recovery", "dc", "thd", "fr", "release", "rate_groups", "crest")

DC_LEVELS_DB = (-80.0, -70.0, -60.0, -56.0, -50.0, -46.0, -40.0, -30.0, -20.0)  # at the model input
SUBSONIC = tuple((f, l) for f in (1.0, 2.0, 3.0, 5.0) for l in (-40.0, -20.0))
UNDER_MUSIC = (("dc", 0.0, -46.0), ("dc", 0.0, -30.0), ("sine", 2.0, -26.0))
THD_HZ = (100.0, 1000.0)
THD_LEVELS_DB = (-42.0, -30.0, -20.0, -12.0, -6.0)
FR_LEVELS = ((0.01, -12.0), (0.01, -30.0), (0.5, -50.0), (0.5, -66.0))  # (drive, multitone peak dBFS)
STATIC_LEVELS_DB = tuple(np.arange(-60.0, 0.1, 4.0))
RELEASE_BED_DB, RELEASE_BURST_DB = -54.0, -4.0


def tool_path():
    return os.path.join(settings.repo_dir(), "build", "release", "zandek-evaluate")


def report_dir():
    return os.path.join(settings.repo_dir(), "training", "report", "acceptance")


# ------------------------------------------------------------------ the chain

def guard_ba(rate):
    """The plug-in's model-input guard (DcGuard): Butterworth at 5 Hz."""
    n = math.tan(math.pi * GUARD_HZ / rate)
    c = 1.0 / (1.0 + math.sqrt(2.0) * n + n * n)
    return np.array([c, -2 * c, c]), np.array([1.0, 2 * c * (n * n - 1), c * (1 - math.sqrt(2.0) * n + n * n)])


def juce_biquad_ba(rate, freq, high):
    """The framework's makeHighPass / makeLowPass, worked in single precision."""
    f32 = np.float32
    w = f32(np.pi) * f32(freq) / f32(rate)
    n = np.tan(w) if high else f32(1) / np.tan(w)
    inv_q = f32(1) / f32(1 / np.sqrt(2))
    c1 = f32(1) / (f32(1) + inv_q * n + n * n)
    if high:
        b = [c1, c1 * f32(-2), c1]
        a1 = c1 * f32(2) * (n * n - f32(1))
    else:
        b = [c1, c1 * f32(2), c1]
        a1 = c1 * f32(2) * (f32(1) - n * n)
    a2 = c1 * (f32(1) - inv_q * n + n * n)
    return np.array(b, np.float64), np.array([1.0, a1, a2], np.float64)


def tpt_ba(rate, freq, high):
    """The tone section's one-pole (a bilinear map with its corner prewarped)."""
    g = float(np.tan(np.float32(1.0 / rate) * np.float32(3.14159265) * np.float32(min(freq, 0.49 * rate))))
    a = np.array([1.0, (g - 1.0) / (1.0 + g)])
    if high:
        return np.array([1.0, -1.0]) / (1.0 + g), a
    return np.array([g, g]) / (1.0 + g), a


def model_input(x, drive, rate):
    m = np.asarray(x, np.float32) * np.float32(drive)
    return sps.lfilter(*guard_ba(rate), m.astype(np.float64)).astype(np.float32)


def after_model(y, drive, rate):
    """From the model's output to the plug-in's output."""
    y = np.asarray(y, np.float64)
    for ba in (juce_biquad_ba(rate, FIXED_HP_HZ, True), juce_biquad_ba(rate, min(FIXED_LP_HZ, 0.49 * rate), False),
               tpt_ba(rate, TONE_HP_HZ, True), tpt_ba(rate, TONE_LP_HZ, False)):
        y = sps.lfilter(*ba, y)
    return (y * OUTPUT_LEVEL * float(np.float32(drive))).astype(np.float32)


def teacher_chain(info, x, drive):
    import teacher
    rate = info.rate
    return after_model(teacher.run(info, model_input(x, drive, rate)), drive, rate)


def plugin_settings(info, drive):
    return {"RatioKnob": info.ratio, "DecayKnob": info.decay, "driveKnob": drive, "AGButton": 0,
            "LFButton": 0, "HFButton": 0}


# ------------------------------------------------------------------ the scenes

def scenes(rate):
    """name -> (host signal, drive, kind, details), for one rate."""
    out = {}
    music = [am.music(i, rate) for i in range(len(am.PIECES))]
    for d in DRIVES:
        for i, x in enumerate(music):
            out["music%d_d%g" % (i, d)] = (x, d, "music", {"piece": am.PIECES[i][0]})
        for i in range(len(am.SPEECH)):
            out["speech%d_d%g" % (i, d)] = (am.speech(i, rate), d, "speech", {"voice": am.SPEECH[i][0]})
    for f in am.RECOVERY_HZ:
        for bed in am.RECOVERY_BEDS_DB:
            for jump in am.RECOVERY_JUMPS_DB:
                x, end = am.recovery_scene(rate, f, bed, jump)
                out["rec_%g_%g_%g" % (f, bed, jump)] = (x, 0.5, "recovery", {"end": end, "freq": f, "bed": bed,
                                                                            "jump": jump})
    drive_db = 20 * math.log10(0.5)
    for level in DC_LEVELS_DB:
        x = np.full(int(5 * rate), am.db2a(level - drive_db), np.float32)
        out["dc_%g" % level] = (x, 0.5, "dc", {"level": level, "start": 2 * rate})
    for f, level in SUBSONIC:
        out["sub_%g_%g" % (f, level)] = (am.tone(rate, 8.0, f, level - drive_db), 0.5, "dc",
                                         {"level": level, "freq": f, "start": 3 * rate})
    for kind, f, level in UNDER_MUSIC:
        x = music[0].copy()
        add = (np.full(len(x), am.db2a(level - drive_db)) if kind == "dc"
               else am.tone(rate, len(x) / rate, f, level - drive_db)[:len(x)])
        out["under_%s%g_%g" % (kind, f, level)] = ((x + add).astype(np.float32), 0.5, "under",
                                                  {"level": level, "freq": f, "start": 3 * rate,
                                                   "clean": "music0_d0.5"})
    for d in DRIVES:
        for f in THD_HZ:
            for level in THD_LEVELS_DB:
                out["thd_%g_%g_d%g" % (f, level, d)] = (am.tone(rate, 2.5, f, level), d, "thd",
                                                        {"freq": f, "level": level, "drive": d})
        for fd, level in FR_LEVELS:
            if fd == d:
                out["fr_%g_d%g" % (level, d)] = (am.multitone(rate, 3.0, level), d, "fr", {"level": level,
                                                                                          "drive": d})
    x = am.tone(rate, 9.5, 1000.0, RELEASE_BED_DB)
    a, b = int(0.5 * rate), int(1.5 * rate)
    x[a:b] *= np.float32(am.db2a(RELEASE_BURST_DB - RELEASE_BED_DB))
    out["release"] = (x, 0.5, "release", {"end": b})
    out["static"] = (am.staircase(rate, STATIC_LEVELS_DB, 1.2), 0.5, "static", {"hold": 1.2})
    return out


def write_inputs(table, directory):
    """The scenes as the tool reads them, by name."""
    os.makedirs(directory, exist_ok=True)
    paths = {}
    for name, (x, _, _, _) in table.items():
        paths[name] = os.path.join(directory, name + ".f32")
        np.asarray(x, "<f4").tofile(paths[name])
    return paths


def input_dir(rate):
    return os.path.join(am.work_dir(), "inputs", str(rate))


def render_plugin(info, table, tool, inputs=None, models_dir=None):
    """Outputs of the plug-in for every scene, by name, from one tool run.
    inputs: the folder where write_inputs put the table, if it did;
    models_dir: model files that replace the shipped ones."""
    with tempfile.TemporaryDirectory(prefix="zandek-acceptance-") as tmp:
        paths = ({name: os.path.join(inputs, name + ".f32") for name in table} if inputs
                 else write_inputs(table, os.path.join(tmp, "in")))
        lines = []
        for name, (_, drive, _, _) in table.items():
            sets = " ".join("%s=%s" % kv for kv in plugin_settings(info, drive).items())
            lines.append("%s %s %d %s" % (paths[name], os.path.join(tmp, name + ".f32"), info.rate, sets))
        jobs = os.path.join(tmp, "jobs.txt")
        with open(jobs, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([tool, jobs] + (["--models", models_dir] if models_dir else []), check=True)
        return {name: np.fromfile(os.path.join(tmp, name + ".f32"), "<f4") for name in table}


# ------------------------------------------------------------------ measures

def db(v, floor=1e-12):
    return 20.0 * np.log10(np.maximum(np.abs(v), floor))


def esr(y, t):
    y, t = np.asarray(y, np.float64), np.asarray(t, np.float64)
    return float(np.sum((y - t) ** 2) / max(np.sum(t ** 2), 1e-30))


def frame_gain_db(x, y, rate, frame_s=0.02):
    w = int(round(frame_s * rate))
    n = (len(x) // w) * w
    px = np.sqrt(np.mean(np.asarray(x[:n], np.float64).reshape(-1, w) ** 2, axis=1))
    py = np.sqrt(np.mean(np.asarray(y[:n], np.float64).reshape(-1, w) ** 2, axis=1))
    return db(py) - db(px), frame_s


def recovery(x, y, t, rate, end):
    """Seconds after the burst's end until the teacher's gain is within
    GOALS["recovery_db"] of where it settles, and until the plug-in's is,
    and stays, within that of the teacher's."""
    gx, fs = frame_gain_db(x, y, rate)
    gt, _ = frame_gain_db(x, t, rate)
    k = end // int(round(fs * rate)) + 1
    gx, gt = gx[k:], gt[k:]
    settled = np.median(gt[-int(1.0 / fs):])
    tol = GOALS["recovery_db"]

    def last_outside(bad):
        idx = np.nonzero(bad)[0]
        return 0.0 if len(idx) == 0 else float((idx[-1] + 1) * fs)

    tt = last_outside(np.abs(gt - settled) > tol)
    tp = last_outside(np.abs(gx - gt) > tol)
    end_db = float(np.median(gx[-int(1.0 / fs):]) - settled)
    return tt, tp, end_db, (gx.tolist(), gt.tolist())


def amplitude_spectrum(y):
    w = np.hanning(len(y))
    return 2.0 * np.abs(np.fft.rfft(np.asarray(y, np.float64) * w)) / np.sum(w)


def lacking_components(y, t):
    """Level (dBFS) of the strongest component of y above the floor that t
    lacks by DC_MARGIN_DB, or None."""
    sy, st = db(amplitude_spectrum(y)), db(amplitude_spectrum(t))
    bad = (sy > GOALS["dc_floor_dbfs"]) & (sy > st + DC_MARGIN_DB)
    return float(np.max(sy[bad])) if np.any(bad) else None


def harmonics(y, rate, freq):
    """Amplitudes of the fundamental and its harmonics below 20 kHz, over the
    last whole second (a whole number of periods for these tones)."""
    z = np.asarray(y[-rate:], np.float64)
    n = np.arange(rate)
    out = []
    for k in range(1, 11):
        if k * freq >= min(20000.0, rate / 2):
            break
        out.append(2.0 * abs(np.dot(z, np.exp(-2j * np.pi * k * freq * n / rate))) / rate)
    return np.array(out)


def thd_db(y, rate, freq):
    h = harmonics(y, rate, freq)
    return float(db(np.sqrt(np.sum(h[1:] ** 2)) / max(h[0], 1e-30)))


def response_db(x, y, rate):
    freqs = am.multitone_freqs(rate)
    X, Y = np.fft.rfft(np.asarray(x[-rate:], np.float64)), np.fft.rfft(np.asarray(y[-rate:], np.float64))
    k = freqs.astype(int)
    return freqs, db(np.abs(Y[k]) / np.abs(X[k]))


def release_time(x, y, rate, end):
    import evaluate
    win = int(round(rate * 0.005))
    g = evaluate.frame_gain_db(x, y, win)
    return evaluate.release_time(g, end // win, win / rate)[0], g


def crest_change_db(x, y):
    def crest(v):
        v = np.asarray(v, np.float64)
        return float(db(np.max(np.abs(v))) - db(np.sqrt(np.mean(v ** 2))))
    return crest(y) - crest(x)


def measure(info, table, plug, teach):
    """Every per-model measure, from the outputs of both sides."""
    rate = info.rate
    r = {"model": info.index, "name": info.name, "rate": rate, "ratio": info.ratio, "decay": info.decay}
    for kind in ("music", "speech"):
        for d in DRIVES:
            names = [n for n, s in table.items() if s[2] == kind and s[1] == d]
            y = np.concatenate([plug[n] for n in names])
            t = np.concatenate([teach[n] for n in names])
            r["esr_%s_d%g" % (kind, d)] = esr(y, t)

    rec = []
    for name, (x, _, kind, det) in table.items():
        if kind == "recovery":
            tt, tp, end_db, curves = recovery(x, plug[name], teach[name], rate, det["end"])
            rec.append({"scene": name, "teacher_s": tt, "plugin_s": tp, "end_db": end_db,
                        "ok": tp <= GOALS["recovery_factor"] * max(tt, MIN_RECOVERY_S / GOALS["recovery_factor"])})
            if name == "rec_1000_-27_25":
                r["recovery_curve"] = curves
    r["recovery"] = rec

    dc = []
    for name, (x, _, kind, det) in table.items():
        if kind == "dc":
            s = det["start"]
            dc.append({"scene": name, "lacking_dbfs": lacking_components(plug[name][s:], teach[name][s:]),
                       "peak_dbfs": float(db(np.max(np.abs(plug[name][s:]))))})
        elif kind == "under":
            s = det["start"]
            dy = plug[name][s:] - plug[det["clean"]][s:]
            dt = teach[name][s:] - teach[det["clean"]][s:]
            dc.append({"scene": name, "lacking_dbfs": lacking_components(dy, dt),
                       "peak_dbfs": float(db(np.max(np.abs(dy))))})
    r["dc"] = dc

    thd = []
    for name, (x, _, kind, det) in table.items():
        if kind == "thd":
            p, t = thd_db(plug[name], rate, det["freq"]), thd_db(teach[name], rate, det["freq"])
            thd.append({"scene": name, "freq": det["freq"], "level": det["level"], "drive": det["drive"],
                        "plugin_db": p, "teacher_db": t, "ok": p < THD_FLOOR_DB or abs(p - t) <= GOALS["thd_db"]})
    r["thd"] = thd

    fr = []
    for name, (x, _, kind, det) in table.items():
        if kind == "fr":
            freqs, p = response_db(x, plug[name], rate)
            _, t = response_db(x, teach[name], rate)
            fr.append({"scene": name, "level": det["level"], "drive": det["drive"], "freqs": freqs.tolist(),
                       "plugin_db": p.tolist(), "teacher_db": t.tolist(), "max_diff_db": float(np.max(np.abs(p - t)))})
    r["fr"] = fr

    x, _, _, det = table["release"]
    rp, gp = release_time(x, plug["release"], rate, det["end"])
    rt, gt = release_time(x, teach["release"], rate, det["end"])
    r.update(release_plugin_s=rp, release_teacher_s=rt, release_curve=(gp.tolist(), gt.tolist()))

    x, _, _, det = table["static"]
    hold = int(det["hold"] * rate)
    tail = int(0.4 * rate)
    r["static_plugin_db"] = [float(db(np.sqrt(np.mean(np.asarray(plug["static"][(i + 1) * hold - tail:(i + 1) * hold],
                                                                   np.float64) ** 2))))
                             for i in range(len(STATIC_LEVELS_DB))]

    r["crest"] = [{"scene": n, "plugin_db": crest_change_db(s[0], plug[n]), "teacher_db": crest_change_db(s[0], teach[n])}
                  for n, s in table.items() if s[2] == "music" and s[1] == 0.5]
    return r


def evaluate_model(index, tool, inputs=None, models_dir=None):
    info = settings.info(index)
    t0 = time.time()
    table = scenes(info.rate)
    plug = render_plugin(info, table, tool, inputs, models_dir)
    teach = {name: teacher_chain(info, x, d) for name, (x, d, _, _) in table.items()}
    r = measure(info, table, plug, teach)
    r["seconds"] = time.time() - t0
    return r


# ------------------------------------------------------------------ verdicts

def _rel(a, b):
    if not (math.isfinite(a) and math.isfinite(b)):
        return float("inf") if a != b else 0.0
    return abs(a - b) / b if b > 0 else (0.0 if a == b else float("inf"))


def group_checks(results):
    """The measures that compare models with each other: the release order
    within a rate and ratio, and the agreement of the three rate groups."""
    by = {(settings.info(r["model"]).group, r["ratio"], r["decay"]): r for r in results}
    order = {}
    for group, _ in settings.GROUPS:
        for ratio in range(1, 5):
            rs = [by.get((group, ratio, d)) for d in range(6)]
            if any(r is None for r in rs):
                continue
            tp = np.argsort([r["release_teacher_s"] for r in rs], kind="stable")
            pp = np.argsort([r["release_plugin_s"] for r in rs], kind="stable")
            order[(group, ratio)] = bool(np.all(tp == pp))
    rates = {}
    for ratio in range(5):
        for decay in (range(6) if ratio else (0,)):
            rs = [by.get((g, ratio, decay)) for g, _ in settings.GROUPS]
            if any(r is None for r in rs):
                continue
            curves = np.array([r["static_plugin_db"] for r in rs])
            static = float(np.max(curves.max(axis=0) - curves.min(axis=0)))
            rel = None
            if ratio:
                times = [r["release_plugin_s"] for r in rs]
                rel = _rel(max(times), min(times))
            rates[(ratio, decay)] = (static, rel)
    return order, rates


def goals(r, order, rates):
    """goal name -> met (True/False), or None where it cannot be judged."""
    info = settings.info(r["model"])
    out = {}
    out["esr"] = all(r["esr_%s_d%g" % (k, d)] <= GOALS["esr"] for k in ("music", "speech") for d in DRIVES)
    out["recovery"] = all(s["ok"] for s in r["recovery"])
    out["dc"] = all(s["lacking_dbfs"] is None for s in r["dc"])
    out["thd"] = all(s["ok"] for s in r["thd"])
    out["fr"] = all(s["max_diff_db"] <= GOALS["fr_db"] for s in r["fr"])
    if r["ratio"] == 0:
        out["release"] = None
    else:
        within = _rel(r["release_plugin_s"], r["release_teacher_s"]) <= GOALS["release_rel"]
        # The order needs all six decays of the ratio; in a run without them
        # a release within the goal leaves the goal unjudged, not missed.
        out["release"] = order.get((info.group, r["ratio"])) if within else False
    g = rates.get((r["ratio"], r["decay"]))
    if g is None:
        out["rate_groups"] = None
    else:
        static, rel = g
        out["rate_groups"] = static <= GOALS["rate_static_db"] and (rel is None or rel <= GOALS["rate_release_rel"])
    out["crest"] = all(abs(c["plugin_db"] - c["teacher_db"]) <= GOALS["crest_db"] for c in r["crest"])
    return out


def severity(r):
    """A rough size of a model's misses, for ranking the worst: each measure
    over its goal, as a ratio."""
    s = 0.0
    s += sum(max(0.0, math.log10(max(r["esr_%s_d%g" % (k, d)], 1e-9) / GOALS["esr"]))
             for k in ("music", "speech") for d in DRIVES)
    s += sum(1.0 for x in r["recovery"] if not x["ok"])
    s += sum(1.0 for x in r["dc"] if x["lacking_dbfs"] is not None)
    s += sum(1.0 for x in r["thd"] if not x["ok"]) / 2
    s += max(0.0, max(f["max_diff_db"] for f in r["fr"]) - GOALS["fr_db"]) / 2
    if r["ratio"]:
        s += min(5.0, _rel(r["release_plugin_s"], r["release_teacher_s"]))
    return s


# ------------------------------------------------------------------ report

def _mark(ok):
    return "-" if ok is None else ("yes" if ok else "**no**")


def _clean(v):
    if isinstance(v, float):
        return float("%.5g" % v) if math.isfinite(v) else repr(v)
    if isinstance(v, (list, tuple)):
        return [_clean(e) for e in v]
    if isinstance(v, dict):
        return {k: _clean(e) for k, e in v.items()}
    if isinstance(v, (np.floating, np.integer)):
        return _clean(v.item())
    return v


def write_report(results, out_dir, wall_s, jobs, models_dir=None):
    """Writes results.json, README.md and the plots; returns what
    results.json holds. models_dir: where the model files came from, if not
    from the plug-in's own bank."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import warnings
    warnings.filterwarnings("ignore", message="No artists with labels")

    os.makedirs(out_dir, exist_ok=True)
    order, rates = group_checks(results)
    verdicts = {r["model"]: goals(r, order, rates) for r in results}
    # the curves are in the plots; the table is what later runs compare with
    stored = [{k: v for k, v in r.items() if not k.endswith("_curve")} for r in results]
    replaced = sorted(r["name"] for r in results if models_dir and
                      os.path.exists(os.path.join(models_dir, settings.info(r["model"]).file_name)))
    document = {"results": _clean(stored), "goals": {str(k): v for k, v in verdicts.items()},
                "release_order": {"%s r%d" % k: v for k, v in order.items()},
                "rate_groups": {"r%d d%d" % k: _clean(v) for k, v in rates.items()},
                "models_dir": os.path.abspath(models_dir) if models_dir else None, "models_from_dir": replaced}
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(document, f, separators=(",", ":"))

    lines = [
        "# Acceptance evaluation", "",
        "Generated by `training/acceptance.py`: each model at its group's rate through the plug-in's C++ path "
        "(`zandek-evaluate`: fully wet, auto gain off, tone switches off) against the teacher on the same input "
        "through the same gains and filters, on the held-out set of `training/acceptance_material.py`. "
        "%d models in %.0f s with %d processes." % (len(results), wall_s, jobs), "",
        "Goals: ESR <= %.2f on music and on speech at drive 0.01 and 0.5; after 1 s bursts 15 and 25 dB over "
        "sine beds (100 Hz to 3 kHz, -27 and -35 dBFS), the gain within %.0f dB of the teacher's within %.0fx "
        "the teacher's recovery (at least %.1f s); on DC up to -20 dBFS and 1 to 5 Hz sines at the model input, "
        "alone and under music, no component above %.0f dBFS that the teacher's output lacks by %.0f dB; THD of "
        "100 Hz and 1 kHz within %.0f dB of the teacher's or below %.0f dB; frequency response within %.0f dB of "
        "the teacher's at four levels below the threshold; release within %.0f %% of the teacher's and the six "
        "decays in the teacher's order; the three rate groups' static curves within %.0f dB and releases within "
        "%.0f %% of each other; crest factor change on music within %.0f dB of the teacher's." % (
            GOALS["esr"], GOALS["recovery_db"], GOALS["recovery_factor"], MIN_RECOVERY_S,
            GOALS["dc_floor_dbfs"], DC_MARGIN_DB, GOALS["thd_db"], THD_FLOOR_DB, GOALS["fr_db"],
            100 * GOALS["release_rel"], GOALS["rate_static_db"], 100 * GOALS["rate_release_rel"],
            GOALS["crest_db"]), ""]
    if models_dir:
        lines += ["Model files: %s from `%s`, the others shipped." % (", ".join(replaced) or "none",
                                                                   os.path.abspath(models_dir)), ""]
    lines += [
        "| model | ESR music 0.01 / 0.5 | ESR speech 0.01 / 0.5 | recovery: scenes missed, worst end dB | "
        "DC: worst lacking dBFS | THD: worst scene, plug-in / teacher dB | FR: worst dB | release s (teacher) | "
        "crest: worst dB | goals met | verdict |",
        "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        v = verdicts[r["model"]]
        missed_rec = [s for s in r["recovery"] if not s["ok"]]
        worst_end = min(s["end_db"] for s in r["recovery"])
        lacking = [s["lacking_dbfs"] for s in r["dc"] if s["lacking_dbfs"] is not None]
        # A failing goal shows the scene that fails it, not a passing one
        # further from the teacher's figure.
        worst_thd = max([s for s in r["thd"] if not s["ok"]] or r["thd"],
                        key=lambda s: s["plugin_db"] - s["teacher_db"])
        worst_crest = max(abs(c["plugin_db"] - c["teacher_db"]) for c in r["crest"])
        judged = [k for k in GOAL_NAMES if v[k] is not None]
        met = sum(bool(v[k]) for k in judged)
        lines.append("| %s | %s / %s | %s / %s %s | %d %s, %s | %s %s | %s %s | %s %s | %s (%s) %s | "
                     "%s %s | %d/%d | %s |" % (
                         r["name"],
                         report_cell(r["esr_music_d0.01"]), report_cell(r["esr_music_d0.5"]),
                         report_cell(r["esr_speech_d0.01"]), report_cell(r["esr_speech_d0.5"]), _mark(v["esr"]),
                         len(missed_rec), _mark(v["recovery"]), report_cell(worst_end, "%.1f"),
                         report_cell(max(lacking) if lacking else None, "%.0f"), _mark(v["dc"]),
                         "%s: %s / %s" % (worst_thd["scene"][len("thd_"):], report_cell(worst_thd["plugin_db"], "%.1f"),
                                          report_cell(worst_thd["teacher_db"], "%.1f")), _mark(v["thd"]),
                         report_cell(max(f["max_diff_db"] for f in r["fr"]), "%.2f"), _mark(v["fr"]),
                         report_cell(r["release_plugin_s"], "%.3f"), report_cell(r["release_teacher_s"], "%.3f"), _mark(v["release"]),
                         report_cell(worst_crest, "%.2f"), _mark(v["crest"]), met, len(judged),
                         "pass" if met == len(judged) else "fail"))
    lines += ["", "| goal | models that meet it | of |", "|---|---|---|"]
    for k in GOAL_NAMES:
        judged = [verdicts[r["model"]][k] for r in results if verdicts[r["model"]][k] is not None]
        lines.append("| %s | %d | %d |" % (k, sum(judged), len(judged)))
    def met_on(key, pick, ok):
        return sum(all(ok(x) for x in r[key] if pick(x)) for r in results)

    lines += ["", "By kind of scene: the DC goal is met by %d models on offsets alone, %d on sub-sonic sines "
              "alone and %d under music; the THD goal by %d at drive 0.01 and %d at drive 0.5." % (
                  met_on("dc", lambda x: x["scene"].startswith("dc_"), lambda x: x["lacking_dbfs"] is None),
                  met_on("dc", lambda x: x["scene"].startswith("sub_"), lambda x: x["lacking_dbfs"] is None),
                  met_on("dc", lambda x: x["scene"].startswith("under_"), lambda x: x["lacking_dbfs"] is None),
                  met_on("thd", lambda x: x["drive"] == 0.01, lambda x: x["ok"]),
                  met_on("thd", lambda x: x["drive"] == 0.5, lambda x: x["ok"]))]
    plain = [r for r in results if r["ratio"] == 0]
    if plain:
        lines += ["", "Calibration: the \"RatioKnob\" 0 models, whose teacher is a fixed curve, reach an ESR of "
                  "%.1e to %.1e on music and speech at both drives." % (
                      min(r["esr_%s_d%g" % (k, d)] for r in plain for k in ("music", "speech") for d in DRIVES),
                      max(r["esr_%s_d%g" % (k, d)] for r in plain for k in ("music", "speech") for d in DRIVES))]
    passing = sum(all(x is None or x for x in verdicts[r["model"]].values()) for r in results)
    lines += ["", "%d of %d models meet every goal." % (passing, len(results)), ""]
    lines += ["Release order by rate and ratio (the teacher's order of the six decays): " +
              ", ".join("%s r%d %s" % (g, ra, "yes" if ok else "no") for (g, ra), ok in sorted(order.items())), ""]
    worst = sorted(results, key=lambda r: (-sum(x is False for x in verdicts[r["model"]].values()), -severity(r)))[:10]
    lines += ["The worst ten (most goals missed, then the furthest from them):", ""]
    for r in worst:
        v = verdicts[r["model"]]
        lines.append("- %s: misses %s" % (r["name"], ", ".join(k for k in GOAL_NAMES if v[k] is False) or "nothing"))
    lines += ["", "Plots: `release_<group>.png` (gain of a -60 dBFS bed at the model after a 1 s burst, dashed: "
              "teacher), `recovery_<group>.png` (gain after a 25 dB burst over a -27 dBFS 1 kHz bed), "
              "`response_<group>.png` (frequency response, plug-in minus teacher, at each level), `thd_<group>.png`.",
              ""]
    with open(os.path.join(out_dir, "README.md"), "w") as f:
        f.write("\n".join(lines))

    for group, _ in settings.GROUPS:
        rs = [r for r in results if settings.info(r["model"]).group == group]
        if not rs:
            continue
        for key, title, fs in (("release_curve", "release", 0.005), ("recovery_curve", "recovery", 0.02)):
            fig, axes = plt.subplots(1, 4, figsize=(20, 4.5), sharey=True)
            for r in rs:
                if r["ratio"] == 0 or key not in r:
                    continue
                ax = axes[r["ratio"] - 1]
                p, t = r[key]
                c = "C%d" % r["decay"]
                ax.plot(np.arange(len(t)) * fs, t, "--", color=c, lw=1)
                ax.plot(np.arange(len(p)) * fs, p, "-", color=c, lw=1, label="d%d" % r["decay"])
            for i, ax in enumerate(axes):
                ax.set_title("%s ratio %d: %s (dashed: teacher)" % (group, i + 1, title), fontsize=9)
                ax.set_xlabel("s")
                ax.grid(alpha=0.3)
            axes[0].set_ylabel("gain dB")
            axes[0].legend(fontsize=7)
            fig.tight_layout()
            fig.savefig(os.path.join(out_dir, "%s_%s.png" % (title, group)), dpi=70)
            plt.close(fig)

        fig, axes = plt.subplots(1, 5, figsize=(22, 4.5), sharey=True)
        for r in rs:
            ax = axes[r["ratio"]]
            for j, f in enumerate(r["fr"]):
                ax.semilogx(f["freqs"], np.array(f["plugin_db"]) - np.array(f["teacher_db"]), color="C%d" % j,
                            lw=0.8, label="%g dBFS, drive %g" % (f["level"], f["drive"]) if r["decay"] == 0 else None)
        for i, ax in enumerate(axes):
            ax.set_title("%s ratio %d: response, plug-in minus teacher" % (group, i), fontsize=9)
            ax.set_xlabel("Hz")
            ax.grid(alpha=0.3)
        axes[0].set_ylabel("dB")
        axes[0].legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(out_dir, "response_%s.png" % group), dpi=70)
        plt.close(fig)

        fig, axes = plt.subplots(1, 4, figsize=(20, 4.5), sharey=True)
        for j, (f, d) in enumerate((f, d) for d in DRIVES for f in THD_HZ):
            ax = axes[j]
            for r in rs:
                ss = [s for s in r["thd"] if s["freq"] == f and s["drive"] == d]
                ax.plot([s["level"] for s in ss], [s["plugin_db"] for s in ss], "-", color="C%d" % r["ratio"],
                        lw=0.8, label="r%d" % r["ratio"] if r["decay"] == 0 else None)
                ax.plot([s["level"] for s in ss], [s["teacher_db"] for s in ss], "k--", lw=0.6)
            ax.set_title("%s: THD of %g Hz at drive %g (dashed: teacher)" % (group, f, d), fontsize=9)
            ax.set_xlabel("input dBFS")
            ax.grid(alpha=0.3)
        axes[0].set_ylabel("THD dB")
        axes[0].legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(out_dir, "thd_%s.png" % group), dpi=70)
        plt.close(fig)
    return document


def evaluate(models_dir=None, only=None, jobs=6, out=None, tool=None):
    """Evaluates the models numbered in only (default: all) and writes the
    report to out (default: training/report/acceptance); returns what the
    report's results.json holds. models_dir: model files to run in place of
    the shipped ones."""
    tool = tool or tool_path()
    out = out or report_dir()
    if models_dir:
        if not os.path.isdir(models_dir):
            raise FileNotFoundError("no folder of model files at %s" % models_dir)
        models_dir = os.path.abspath(models_dir)
    indices = list(only) if only else list(range(settings.MODEL_COUNT))
    t0 = time.time()
    # The sources are rendered and the inputs written once, before the
    # workers would race for them.
    for rate in sorted({settings.info(i).rate for i in indices}):
        write_inputs(scenes(rate), input_dir(rate))
    results = []
    with ProcessPoolExecutor(jobs) as ex:
        for r in ex.map(evaluate_model, indices, [tool] * len(indices),
                        [input_dir(settings.info(i).rate) for i in indices], [models_dir] * len(indices)):
            print("%-22s %5.1f s  ESR music %.4f / %.4f  speech %.4f / %.4f  release %s (%s) s" % (
                r["name"], r["seconds"], r["esr_music_d0.01"], r["esr_music_d0.5"], r["esr_speech_d0.01"],
                r["esr_speech_d0.5"], report_cell(r["release_plugin_s"], "%.3f"), report_cell(r["release_teacher_s"], "%.3f")),
                flush=True)
            results.append(r)
    wall = time.time() - t0
    results.sort(key=lambda r: r["model"])
    document = write_report(results, out, wall, jobs, models_dir)
    print("%d models in %.0f s with %d processes; report in %s" % (len(results), wall, jobs, out))
    return document


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--only", type=int, nargs="*", help="model numbers (default: all 75)")
    p.add_argument("--jobs", type=int, default=6, help="processes (default 6)")
    p.add_argument("--tool", default=tool_path(), help="the zandek-evaluate binary")
    p.add_argument("--models", metavar="DIR",
                   help="model files, named as in resources/models, to run in place of the shipped ones")
    p.add_argument("--out", default=report_dir(), help="report folder (default %(default)s)")
    args = p.parse_args(argv)
    if not os.access(args.tool, os.X_OK):
        p.error("no zandek-evaluate at %s: build it first (cmake --build build/release --target zandek-evaluate)"
                % args.tool)
    evaluate(args.models, args.only, args.jobs, args.out, args.tool)
    return 0


if __name__ == "__main__":
    sys.exit(main())
