"""Measures every shipped model against the teacher and writes training/report/.

    /usr/bin/python3 training/evaluate.py [--stress-seconds 600] [--jobs 4]

Per model: held-out ESR (pre-emphasised) and envelope error, static curve
error from -80 to 0 dBFS, small-signal gain against its target, release time
to 90 % recovery and attack time to 90 % of the reduction (both against the
teacher), DC offset, and the largest output on a stress signal."""

import argparse
import json
import math
import os
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np

import settings

LEVELS = np.arange(-80, 1, 2.0)
GOALS = {"esr": 0.01, "static_db": 1.0, "release_rel": 0.2}


def goals_met(r):
    """The goals an evaluation result meets, of "esr", "static" and
    "release" (a setting without a measurable release meets that one)."""
    met = set()
    if r["esr"] <= GOALS["esr"]:
        met.add("esr")
    if r["static_err_db"] <= GOALS["static_db"]:
        met.add("static")
    if r["release_rel_err"] is None or r["release_rel_err"] <= GOALS["release_rel"]:
        met.add("release")
    return frozenset(met)


def meets_every_goal(r):
    return len(goals_met(r)) == 3 and r.get("stress_finite", True)


def _db(v):
    return 20.0 * np.log10(np.maximum(v, 1e-12))


def tone(rate, seconds, freq, level_db, square=False):
    """A sine, or a square wave, of the given peak level."""
    t = np.arange(int(seconds * rate)) / rate
    wave = np.sin(2 * np.pi * freq * t)
    if square:
        wave = np.sign(wave)
    return (10 ** (level_db / 20) * wave).astype(np.float32)


def static_curve(fn, rate, square=False):
    """Output level (dB RMS over the last 0.5 s of 3 s of 1 kHz, or of a
    200 Hz square wave) per input level."""
    xs = np.stack([tone(rate, 3.0, 200.0 if square else 1000.0, L, square) for L in LEVELS])
    ys = fn(xs)
    tail = int(0.5 * rate)
    return _db(np.sqrt(np.mean(ys[:, -tail:].astype(np.float64) ** 2, axis=1)))


def frame_gain_db(x, y, win):
    n = (len(x) // win) * win
    px = np.sqrt(np.mean(x[:n].astype(np.float64).reshape(-1, win) ** 2, axis=1))
    py = np.sqrt(np.mean(y[:n].astype(np.float64).reshape(-1, win) ** 2, axis=1))
    return _db(py) - _db(px)


def release_scene(rate, burst_s=1.0):
    """-60 dBFS bed of 1 kHz, 1 s burst at -10 dBFS from 0.5 s, then 6 s bed."""
    bed = tone(rate, 7.5, 1000.0, -60.0)
    a, b = int(0.5 * rate), int((0.5 + burst_s) * rate)
    x = bed.copy()
    x[a:b] *= 10 ** (50 / 20)
    return x, b


def release_time(gain_db, end_frame, frame_s):
    """Seconds from burst end until the gain has recovered 90 % of its dip (in dB)."""
    steady = np.median(gain_db[int(0.1 / frame_s):int(0.45 / frame_s)])
    after = gain_db[end_frame + 1:] - steady
    # the deepest point anywhere after the burst: the gain swells at the
    # transition before it settles into the dip, and the trough comes up to
    # 145 ms after the burst's end for the reference and 250 ms for some
    # models, past any short window
    lowest = int(np.argmin(after))
    dip = after[lowest]
    if dip > -0.5:
        return 0.0, float(dip)
    rec = np.nonzero(after[lowest:] >= 0.1 * dip)[0]
    return (float((lowest + rec[0]) * frame_s) if len(rec) else float("inf")), float(dip)


def attack_scene(rate):
    """2 kHz at -60 dBFS stepping to -10 dBFS at 0.3 s, held 1 s."""
    x = tone(rate, 1.3, 2000.0, -60.0)
    x[int(0.3 * rate):] *= 10 ** (50 / 20)
    return x, int(0.3 * rate)


def attack_time(gain_db, step_frame, frame_s):
    g = gain_db[step_frame + 1:]
    final = np.median(g[-int(0.2 / frame_s):])
    start = np.median(gain_db[step_frame - int(0.1 / frame_s):step_frame - 1])
    total = final - start
    if total > -0.5:
        return 0.0
    reached = np.nonzero(g - start <= 0.9 * total)[0]
    return float((reached[0] + 1) * frame_s) if len(reached) else float("inf")


def stress_signal(rate, seconds, seed=77):
    """Full-scale noise, squares, clicks, sweeps, silence and level jumps."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    out = np.zeros(n, np.float32)
    k = 0
    while k < n:
        m = min(int(rate * rng.uniform(0.05, 3.0)), n - k)
        kind = rng.integers(0, 6)
        t = np.arange(m) / rate
        if kind == 0:
            s = rng.uniform(-1, 1, m)
        elif kind == 1:
            s = np.sign(np.sin(2 * np.pi * rng.uniform(20, 2000) * t))
        elif kind == 2:
            s = np.zeros(m)
            s[rng.integers(0, m, max(1, m // 2000))] = rng.choice([-1.0, 1.0])
        elif kind == 3:
            s = np.sin(2 * np.pi * np.cumsum(np.geomspace(20, rate * 0.45, m)) / rate)
        elif kind == 4:
            s = np.zeros(m)
        else:
            s = np.sin(2 * np.pi * rng.uniform(20, 200) * t) * (rng.random(m) < 0.5)
        out[k:k + m] = s * 10 ** (rng.choice([0.0, -6.0, -20.0, -40.0, rng.uniform(-80, 0)]) / 20)
        k += m
    return out


def evaluate_file(index, stress_seconds, checkpoint=None):
    """Evaluates model index: its shipped file, or the network saved by
    torch.save at checkpoint."""
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    import torch
    torch.set_num_threads(1)
    import model as model_mod

    if checkpoint is None:
        net = model_mod.read_model_file(os.path.join(settings.models_dir(), settings.info(index).file_name))
    else:
        net = model_mod.Net()
        net.load_state_dict(torch.load(checkpoint))
    return evaluate_network(index, net, stress_seconds)


def evaluate_network(index, net, stress_seconds, heldout=None):
    """The evaluation of net as model index, on heldout (sequences) or the
    trainer's own held-out material."""
    import torch
    import ckernels
    import material
    import model as model_mod
    import teacher
    import train

    s = settings.info(index)
    rate = s.rate

    def fn(xs):
        return model_mod.run_kernel(net, xs)

    def tfn(xs):
        return teacher.run_batch(s, xs)

    r = {"model": index, "name": s.name, "rate": rate, "ratio": s.ratio, "decay": s.decay}
    xv = np.array(material.load("heldout", rate) if heldout is None else heldout)
    warm = int(material.WARMUP_SECONDS * rate)
    yv, tv = fn(xv)[:, warm:], tfn(xv)[:, warm:]
    esr, env, _ = train.losses(torch, torch.from_numpy(yv), torch.from_numpy(tv))
    r["esr"], r["env_db"] = float(esr), 10.0 * float(env)

    sm, st = static_curve(fn, rate), static_curve(tfn, rate)
    r["static_model_db"], r["static_teacher_db"] = sm.tolist(), st.tolist()
    r["static_err_db"] = float(np.max(np.abs(sm - st)))
    # The teacher's detector follows peaks, so it treats a square wave like a
    # sine of the same peak; a detector that follows power does not.
    r["square_err_db"] = float(np.max(np.abs(static_curve(fn, rate, True) - static_curve(tfn, rate, True))))
    # a sine's RMS is its peak less 3.01 dB
    r["small_signal_gain_db"] = float(sm[LEVELS == -60][0] + 60 + 10 * np.log10(2))
    r["gain_target_db"] = s.gain_db

    win = int(round(rate * 0.005))
    x, end = release_scene(rate)
    gm, gt = frame_gain_db(x, fn(x[None])[0], win), frame_gain_db(x, tfn(x[None])[0], win)
    r["release_curve_model_db"], r["release_curve_teacher_db"] = gm.tolist(), gt.tolist()
    rm, dm = release_time(gm, end // win, win / rate)
    rt, dt = release_time(gt, end // win, win / rate)
    r.update(release_model_s=rm, release_teacher_s=rt, dip_model_db=dm, dip_teacher_db=dt)
    r["release_rel_err"] = (abs(rm - rt) / rt) if rt > 0 else None

    awin = int(round(rate / 1000.0))
    x, step = attack_scene(rate)
    am = attack_time(frame_gain_db(x, fn(x[None])[0], awin), step // awin, awin / rate)
    at = attack_time(frame_gain_db(x, tfn(x[None])[0], awin), step // awin, awin / rate)
    r.update(attack_model_s=am, attack_teacher_s=at)

    silence = np.zeros((1, rate * 2), np.float32)
    r["dc_silence"] = float(np.mean(fn(silence)[0, rate:]))
    loud = tone(rate, 2.0, 100.0, -6.0)[None]
    r["dc_loud_model"] = float(np.mean(fn(loud)[0, rate:]))
    r["dc_loud_teacher"] = float(np.mean(tfn(loud)[0, rate:]))

    if stress_seconds > 0:
        xs = stress_signal(rate, stress_seconds)
        ys = ckernels.lstm_run(model_mod.kernel_weights(net), xs)
        r["stress_seconds"] = stress_seconds
        r["stress_finite"] = bool(np.all(np.isfinite(ys)))
        r["stress_peak_model"] = float(np.max(np.abs(ys)))
        r["stress_peak_teacher"] = float(np.max(np.abs(teacher.run(s, xs))))
    return r


LATCH_BEDS_DB = (-45.0, -33.0, -24.0)
LATCH_HZ = (100.0, 1000.0, 3000.0)
LATCH_RISE_DB = 21.0
RECOVERY_DB = 1.0
DC_LEVELS_DB = (-60.0, -40.0, -20.0)
THD_LEVELS_DB = (-52.0, -30.0)


def latch_scene(rate, freq, bed_db):
    """0.5 s of silence, 1.5 s of a sine bed, 1 s of it LATCH_RISE_DB
    louder, then 10 s of the bed; returns the input and the burst's end."""
    t = np.arange(int(13.0 * rate)) / rate
    level = np.where(t < 0.5, 0.0, np.where((t >= 2.0) & (t < 3.0), db2a(bed_db + LATCH_RISE_DB), db2a(bed_db)))
    return (level * np.sin(2 * np.pi * freq * t)).astype(np.float32), int(3.0 * rate)


def db2a(d):
    return 10.0 ** (d / 20.0)


def recovery_s(gain_model_db, gain_teacher_db, end_frame, frame_s):
    """Time from end_frame until the model's gain stays within RECOVERY_DB
    of the teacher's (inf if it never does)."""
    off = np.abs(np.asarray(gain_model_db[end_frame:]) - np.asarray(gain_teacher_db[end_frame:])) > RECOVERY_DB
    if off[-1]:
        return float("inf")
    outside = np.nonzero(off)[0]
    return float((outside[-1] + 1) * frame_s) if len(outside) else 0.0


def thd_percent(y, rate, freq):
    """THD of the steady tail of y (the last second), harmonics 2 to 9."""
    y = np.asarray(y[-rate:], np.float64)
    spectrum = np.abs(np.fft.rfft(y * np.hanning(len(y))))
    bins = np.fft.rfftfreq(len(y), 1.0 / rate)

    def around(f):
        k = int(np.argmin(np.abs(bins - f)))
        return np.sqrt(np.sum(spectrum[max(k - 3, 0):k + 4] ** 2))
    harmonics = [around(k * freq) for k in range(2, 10) if k * freq < 0.45 * rate]
    return float(100.0 * np.sqrt(np.sum(np.square(harmonics))) / around(freq))


def listener_checks(index, net):
    """The faults a listener hears first, each against the teacher: a gain
    that stays down after a loud steady passage (the worst offset from the
    teacher's gain over the last 2 s of each latch scene, and the longest
    recovery to within RECOVERY_DB of it), output on DC alone (the peak of
    what is left after the first second, without its mean, in dBFS), and
    the THD of a 1 kHz sine at THD_LEVELS_DB."""
    import model as model_mod
    import teacher

    s = settings.info(index)
    rate = s.rate
    r = {}
    win = int(round(rate * 0.01))
    latch, recovery, teacher_recovery = 0.0, 0.0, 0.0
    for freq in LATCH_HZ:
        for bed in LATCH_BEDS_DB:
            x, end = latch_scene(rate, freq, bed)
            gm = frame_gain_db(x, model_mod.run_kernel(net, x[None])[0], win)
            gt = frame_gain_db(x, teacher.run(s, x), win)
            tail = slice(len(gm) - int(2.0 * rate / win), len(gm))
            latch = max(latch, float(np.max(np.abs(gm[tail] - gt[tail]))))
            recovery = max(recovery, recovery_s(gm, gt, end // win, win / rate))
            flat = np.full_like(gt, gt[-1])
            teacher_recovery = max(teacher_recovery, recovery_s(gt, flat, end // win, win / rate))
    r.update(latch_db=latch, latch_recovery_s=recovery, latch_recovery_teacher_s=teacher_recovery)

    def dc_peak_db(y):
        tail = np.asarray(y[rate:], np.float64)
        return float(20.0 * np.log10(np.max(np.abs(tail - tail.mean())) + 1e-12))
    dc = [np.full(int(6 * rate), sign * db2a(level), np.float32)
          for level in DC_LEVELS_DB for sign in (1.0, -1.0)]
    r["dc_peak_db"] = max(dc_peak_db(y) for y in model_mod.run_kernel(net, np.stack(dc)))
    r["dc_peak_teacher_db"] = max(dc_peak_db(teacher.run(s, x)) for x in dc)
    for level in THD_LEVELS_DB:
        x = tone(rate, 2.0, 1000.0, level)
        r["thd_%d_percent" % -level] = thd_percent(model_mod.run_kernel(net, x[None])[0], rate, 1000.0)
        r["thd_%d_teacher_percent" % -level] = thd_percent(teacher.run(s, x), rate, 1000.0)
    return r


def file_digests():
    """SHA-256 of every shipped model file, by model name."""
    import hashlib
    out = {}
    for s in settings.all_models():
        path = os.path.join(settings.models_dir(), s.file_name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[s.name] = hashlib.sha256(f.read()).hexdigest()
    return out


def provenance(earlier, digests):
    """Where each shipped file came from, by model name: the report's
    earlier record (ship.py writes those of the recipe's files), if that
    names the file's present content. A file replaced by other means loses
    its record."""
    return {name: earlier[name] for name, digest in digests.items()
            if earlier.get(name, {}).get("sha256") == digest}


def trained_by(record):
    if "recipe_version" in record:
        return "recipe %d" % record["recipe_version"]
    return record.get("plan") or "?"


def report_cell(v, fmt="%.4f"):
    if v is None:
        return "-"
    if isinstance(v, float) and not math.isfinite(v):
        return "never"
    return fmt % v


def stored(v):
    """v for results.json: floats to four significant digits, and the
    non-finite ones as the strings "inf", "-inf" and "nan" (float() reads
    them back), so that a release that never recovers (inf) stays apart
    from one that cannot be measured (None)."""
    if isinstance(v, float):
        return float("%.4g" % v) if math.isfinite(v) else repr(v)
    if isinstance(v, list):
        return [stored(e) for e in v]
    if isinstance(v, dict):
        return {k: stored(e) for k, e in v.items()}
    return v


def restored(v):
    """A stored value as evaluate_file gave it (the non-finite floats back)."""
    if v in ("inf", "-inf", "nan"):
        return float(v)
    if isinstance(v, list):
        return [restored(e) for e in v]
    if isinstance(v, dict):
        return {k: restored(e) for k, e in v.items()}
    return v


def unchanged_results(out_dir, digests):
    """The results of the report in out_dir, by model number, of the models
    whose file is still the one the report evaluated (each result records
    its file's digest); an evaluation of only the other files can keep
    them."""
    try:
        with open(os.path.join(out_dir, "results.json")) as f:
            results = json.load(f)
    except (OSError, ValueError):
        return {}
    return {r["model"]: restored(r) for r in results
            if digests.get(r["name"]) is not None and r.get("sha256") == digests[r["name"]]}


def write_report(results, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    os.makedirs(out_dir, exist_ok=True)

    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump([stored(r) for r in results], f, separators=(",", ":"))

    lines = ["# Model evaluation", "",
             "Generated by `training/evaluate.py`. Goals: held-out ESR <= %.2f, static curve within "
             "%.0f dB, release time within %.0f %% of the teacher, bounded and DC-free output."
             % (GOALS["esr"], GOALS["static_db"], 100 * GOALS["release_rel"]),
             "The static curve is measured with a 1 kHz sine; \"square err dB\" is the same measure "
             "with a 200 Hz square wave of the same peak levels (no goal: it shows how far a model's "
             "gain depends on the crest factor, where the teacher's does not).", "",
             "| model | plan | ESR | env dB | static err dB | square err dB | gain dB (target) | "
             "release s (teacher) | attack ms (teacher) | DC silence | DC loud (teacher) | "
             "stress peak (teacher) | goals |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    met = 0
    for r in results:
        ok = meets_every_goal(r)
        met += ok
        lines.append("| %s | %s | %s | %s | %s | %s | %s (%.2f) | %s (%s) | %s (%s) | %s | %s (%s) | %s (%s) | %s |" % (
            r["name"], r.get("trained_by", "?"), report_cell(r["esr"]), report_cell(r["env_db"], "%.2f"), report_cell(r["static_err_db"], "%.2f"),
            report_cell(r["square_err_db"], "%.2f"),
            report_cell(r["small_signal_gain_db"], "%.2f"), r["gain_target_db"],
            report_cell(r["release_model_s"], "%.3f"), report_cell(r["release_teacher_s"], "%.3f"),
            report_cell(1e3 * r["attack_model_s"], "%.1f"), report_cell(1e3 * r["attack_teacher_s"], "%.1f"),
            report_cell(r["dc_silence"], "%.1e"), report_cell(r["dc_loud_model"], "%.1e"), report_cell(r["dc_loud_teacher"], "%.1e"),
            report_cell(r.get("stress_peak_model"), "%.2f"), report_cell(r.get("stress_peak_teacher"), "%.2f"),
            "met" if ok else "missed"))
    lines += ["", "%d of %d models meet every goal." % (met, len(results)), "",
              "| group | ratio | models | median ESR | ESR <= %.2f | median static err dB | static <= %.0f dB | "
              "median square err dB | median release err | release within %.0f %% |"
              % (GOALS["esr"], GOALS["static_db"], 100 * GOALS["release_rel"]),
              "|---|---|---|---|---|---|---|---|---|---|"]
    for group, _ in settings.GROUPS:
        for ratio in range(5):
            rs = [r for r in results if settings.info(r["model"]).group == group and r["ratio"] == ratio]
            if not rs:
                continue
            rel = [r["release_rel_err"] for r in rs if r["release_rel_err"] is not None]
            lines.append("| %s | %d | %d | %.4f | %d | %.2f | %d | %.2f | %s | %s |" % (
                group, ratio, len(rs), np.median([r["esr"] for r in rs]),
                sum("esr" in goals_met(r) for r in rs),
                np.median([r["static_err_db"] for r in rs]),
                sum("static" in goals_met(r) for r in rs),
                np.median([r["square_err_db"] for r in rs]),
                ("%.0f %%" % (100 * np.median(rel))) if rel else "-",
                sum(e <= GOALS["release_rel"] for e in rel) if rel else "-"))
    lines.append("")
    if results and "stress_seconds" in results[0]:
        lines.append("Stress signal: %.0f s per model." % results[0]["stress_seconds"])
    lines += ["", "Plots: `static_<group>.png`, `release_<group>.png`.", ""]
    with open(os.path.join(out_dir, "README.md"), "w") as f:
        f.write("\n".join(lines))

    for group, _ in settings.GROUPS:
        rs = [r for r in results if settings.info(r["model"]).group == group]
        if not rs:
            continue
        fig, axes = plt.subplots(1, 5, figsize=(22, 4.5), sharey=True)
        for r in rs:
            ax = axes[r["ratio"]]
            c = "C%d" % r["decay"]
            ax.plot(LEVELS, r["static_teacher_db"], "--", color=c, lw=1)
            ax.plot(LEVELS, r["static_model_db"], "-", color=c, lw=1, label="d%d" % r["decay"])
        for i, ax in enumerate(axes):
            ax.set_title("%s ratio %d (dashed: teacher)" % (group, i))
            ax.set_xlabel("input dBFS")
            ax.grid(alpha=0.3)
        axes[0].set_ylabel("output dB RMS")
        axes[1].legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(out_dir, "static_%s.png" % group), dpi=80)
        plt.close(fig)

        fig, axes = plt.subplots(1, 4, figsize=(20, 4.5), sharey=True)
        for r in rs:
            if r["ratio"] == 0:
                continue
            ax = axes[r["ratio"] - 1]
            win_s = 0.005
            t = np.arange(len(r["release_curve_model_db"])) * win_s
            c = "C%d" % r["decay"]
            ax.plot(t, r["release_curve_teacher_db"], "--", color=c, lw=1)
            ax.plot(t, r["release_curve_model_db"], "-", color=c, lw=1, label="d%d" % r["decay"])
        for i, ax in enumerate(axes):
            ax.set_title("%s ratio %d: gain of a -60 dBFS bed, burst 0.5-1.5 s" % (group, i + 1), fontsize=9)
            ax.set_xlabel("s")
            ax.grid(alpha=0.3)
        axes[0].set_ylabel("gain dB")
        axes[0].legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(out_dir, "release_%s.png" % group), dpi=80)
        plt.close(fig)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--stress-seconds", type=float, default=600.0)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--only", type=int, nargs="*")
    p.add_argument("--changed", action="store_true",
                   help="evaluate only the files the report in --out did not evaluate and keep its "
                        "results for the rest (after a round; a change to the evaluation needs a full run)")
    p.add_argument("--out", default=os.path.join(settings.repo_dir(), "training", "report"))
    args = p.parse_args(argv)
    indices = args.only if args.only else list(range(settings.MODEL_COUNT))
    digests = file_digests()
    kept = unchanged_results(args.out, digests) if args.changed else {}
    indices = [i for i in indices if i not in kept]
    results = list(kept.values())
    with ProcessPoolExecutor(args.jobs) as ex:
        for r in ex.map(evaluate_file, indices, [args.stress_seconds] * len(indices)):
            print("evaluated", r["name"], flush=True)
            r["sha256"] = digests[r["name"]]
            results.append(r)
    results.sort(key=lambda r: r["model"])
    provenance_path = os.path.join(args.out, "provenance.json")
    earlier = {}
    if os.path.exists(provenance_path):
        with open(provenance_path) as f:
            earlier = json.load(f)
    records = provenance(earlier, digests)
    os.makedirs(args.out, exist_ok=True)
    with open(provenance_path, "w") as f:
        json.dump(records, f, indent=1, sort_keys=True)
    for r in results:
        r["trained_by"] = trained_by(records.get(r["name"], {}))
    write_report(results, args.out)
    for r in results:
        print("%-22s esr %.4f static %.2f dB release %s/%s s" % (
            r["name"], r["esr"], r["static_err_db"], report_cell(r["release_model_s"], "%.3f"),
            report_cell(r["release_teacher_s"], "%.3f")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
