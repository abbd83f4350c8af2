"""Builds the whole model set: runs every training in its own process, a few
at a time, in dependency order, and exports each finished model.

    /usr/bin/python3 training/pipeline.py --plan full --jobs 5

Safe to stop at any moment and to start again with the same command: finished
runs are skipped and unfinished ones resume from their last checkpoint.
The work folder is $ZANDEK_TRAIN_DIR (default /work/zandek-training)."""

import argparse
import glob
import json
import os
import signal
import subprocess
import sys
import time
import zlib

import settings

HERE = os.path.dirname(os.path.abspath(__file__))

# Per plan: minutes and learning rates of the from-scratch bases (one per
# ratio at 44.1 kHz), of the other 44.1 kHz decays (fine-tuned from their
# ratio's base), and of the 48 kHz and 96 kHz groups (each fine-tuned from the
# same setting one group down).
PLANS = {
    "quick": {"base": (3.0, 1e-2, 1e-3, None), "decay": (0.7, 3e-3, 5e-4, 64),
              "48k": (0.5, 2e-3, 5e-4, 64), "96k": (0.6, 2e-3, 5e-4, 48)},
    "full": {"base": (20.0, 1e-2, 2e-4, None), "decay": (9.0, 3e-3, 2e-4, None),
             "48k": (4.0, 2e-3, 1e-4, None), "96k": (6.0, 2e-3, 1e-4, None)},
    # every model fine-tuned from its own shipped file: continues the set on a
    # machine that has no work folder, since the files are the whole state
    # minutes per "RatioKnob" 0..4: the heavy settings are furthest from
    # their goals and gain the most from longer runs. A fine-tune starting at
    # 1e-3 lost ground in its first minutes; the level scenes bring the static
    # curve closer than music and bursts alone.
    "refine": {"own": ((4.0, 10.0, 12.0, 14.0, 18.0), 3e-4, 3e-5, ("--level-scenes",))},
    # a refine round that first replaces each model's eight least used units
    # with level units (model.replace_with_level_units): the units a trained
    # model has bend only with the recurrence, so its gain follows the power
    # of its input, not the peaks the reference's detector holds. With the
    # shipped files of the next decays and ratios (not "RatioKnob" 0)
    # of its group as further starting points: a setting that lags its
    # neighbours (44.1 kHz "RatioKnob" 2 decay 4 had three times their ESR)
    # can start from a neighbour's file when that scores better on its own
    # held-out set
    "levels": {"own": ((4.0, 12.0, 14.0, 17.0, 21.0), 3e-4, 3e-5,
                       ("--level-scenes", "--level-transplant", "8")), "neighbour_files": True},
    # a long, gentle fine-tune of each model's own file without new units,
    # for models close to their goals that a levels round's fresh units set
    # back at first
    "polish": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5, ("--level-scenes",))},
    # the polish round on rising scenes at the refine plan's rates: the slower
    # decays' static curves sit 1 to 2 dB low in the knee, where a level
    # scene's drops leave the reference releasing through most holds
    "rising": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 3e-4, 3e-5, ("--rising-scenes",))},
    # the rising plan at the polish plan's rates, where the rising scenes were
    # first tried: a second, gentler pass over files a rising round has moved
    "rising-polish": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5, ("--rising-scenes",))},
    # the rising plan with long bursts in the release scenes, for the
    # program-dependent decay, whose ratio-2 and ratio-3 models recovered
    # from the evaluation's 1 s burst 1.7 to 4 times too fast
    "release": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 3e-4, 3e-5, ("--rising-scenes", "--long-bursts"))},
    # the rising plan with the envelope of the frames after a drop in level
    # (train.release_frames) counted three times: fine-tunes that lowered
    # the held-out score of models within their release goal deepened the
    # dip after the evaluation's burst and slowed the recovery
    "recovery": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 3e-4, 3e-5,
                         ("--rising-scenes", "--release-weight", "2"))},
    # the rising plan with the envelope of the frames of a held level that
    # follows no louder passage (train.steady_frames) counted three times: the
    # static error is the curve's largest offset, which the held-out score
    # averages away (a curve about 1 dB low through the knee and close
    # elsewhere)
    "steady": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 3e-4, 3e-5,
                       ("--rising-scenes", "--steady-weight", "2"))},
    # the steady plan at the polish plan's rates with the held levels counted
    # twice, for models far off their static curves: it moved those of models
    # two goals short by up to 0.9 dB a round, where the steady plan's rates
    # mostly found nothing better than the file. It does not hold the curve
    # of 96 kHz models that meet it (the steady plan does)
    "steady-polish": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                              ("--rising-scenes", "--steady-weight", "1"))},
    # the steady-polish plan with the frames after a drop in level counted
    # twice as well, for a model that meets its ESR and static goals and
    # recovers too slowly: it gave 48 kHz "RatioKnob" 4 decay 0 its release
    # (32 to 20 % slow) with both others kept. It does not hold the release
    # of models whose ESR a fine-tune lowers (their best networks recovered
    # 27 to 55 % off, as with the steady-polish plan)
    "steady-release": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                               ("--rising-scenes", "--steady-weight", "1", "--release-weight", "1"))},
    # the steady-polish plan with the held levels counted three times, for
    # models that miss only the ESR goal and whose lower-ESR networks lose
    # the static curve: it gave 96 kHz "RatioKnob" 2 decay 5 its ESR goal
    # (0.0106 to 0.0098) at a static error of 0.97 dB, where three other
    # plans had reached that ESR at 1.14 to 1.19 dB
    "steady-firm": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                            ("--rising-scenes", "--steady-weight", "2"))},
    # the steady-firm plan with the ESR term counted three times: on the
    # models that miss only the ESR goal the envelope term is two to four
    # times the ESR in the loss, so the fine-tunes spend most of their steps
    # on the envelope, which those models already match. It lowered the ESR
    # of 44.1 kHz "RatioKnob" 4 decays 4 and 5 by 4 to 6 % with their goals
    # kept, and of 48 kHz "RatioKnob" 4 decay 2 by 10 % with its static curve
    # closer; on the others the lower ESR cost the static curve or the release
    "esr-firm": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                         ("--rising-scenes", "--steady-weight", "2", "--esr-weight", "3"))},
    # the steady-polish plan with chunks four times as long and the held
    # levels counted five times: the gradient of each step reaches 2,048
    # samples back, past the reference detector's attack and into its
    # release. It lowers the held-out envelope error of the models that
    # miss only the ESR goal by up to a sixth in 25 minutes and costs each
    # its static curve, with the held levels counted three or five times;
    # it is for the models that miss the static or the release goal already
    "long-chunks": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                            ("--rising-scenes", "--steady-weight", "4", "--chunk", "2048"))},
    # the long-chunks plan with chunks twice as long again (93 ms at
    # 44.1 kHz), for the models that recover too slowly after the
    # evaluation's burst: it gave 44.1 kHz "RatioKnob" 1 decay 4 its
    # release (27 to 20 % slow) with its other goals kept, where nine
    # long-chunks runs had left it 24 to 28 % slow
    "longer-chunks": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                              ("--rising-scenes", "--steady-weight", "4", "--chunk", "4096"))},
    # the steady-firm plan on the material with long bursts, for the slow
    # decays whose held-out ESR lies mostly after a drop in level: 44.1 kHz
    # "RatioKnob" 4 decay 5 (55 % of its ESR in train.release_frames) comes
    # back 5 to 7 dB faster than the reference after a 1.7 s hold, which has
    # charged the reference's slow part
    "steady-long": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                            ("--rising-scenes", "--long-bursts", "--steady-weight", "2"))},
    # the steady-firm plan with the ESR of the frames after a sudden rise of
    # level counted four times (train.onset_frames): on the held-out
    # material of 44.1 kHz "RatioKnob" 3 decay 0, 0.2 % of the frames carry
    # 86 % of its ESR and about half of that of "RatioKnob" 2 and 3 decay 5
    # and "RatioKnob" 4 decay 0, while the esr-firm plan's weight on every
    # frame cost the static curve
    "onset": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                      ("--rising-scenes", "--steady-weight", "2", "--onset-weight", "3"))},
    # the onset plan with the onset frames counted eleven times, for a model
    # whose held-out ESR one loud onset dominates: 37 % of that of 44.1 kHz
    # "RatioKnob" 3 decay 5 lay in the first millisecond of one drum hit.
    # It lowered that model's ESR from 0.0142 to 0.0139 (release 19 to 12 %
    # off), where the onset plan had found nothing better for many rounds
    "onset-heavy": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                            ("--rising-scenes", "--steady-weight", "2", "--onset-weight", "10"))},
    # the steady-firm plan with rising scenes of a sine in place of the
    # rising scenes of mixed sources, for a model that misses only its static
    # curve, which is a sine's: every steady-firm and steady-polish network
    # of 48 kHz "RatioKnob" 4 decay 3 left it 1.3 to 1.6 dB off. It brought
    # that to about 0.5 to 0.9 dB and cost the ESR goal (0.0104 to 0.0148)
    "steady-sines": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                             ("--sine-scenes", "--steady-weight", "2"))},
    # the steady-sines plan with half of the rising scenes of a sine, the
    # others of the rising plan's sources: it gave that model every goal
    # (static error 1.31 to 0.83 dB, ESR 0.0091 to 0.0098) from a network
    # with some ESR to spare
    "half-sines": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 1e-4, 1e-5,
                           ("--sine-scenes", "0.5", "--steady-weight", "2"))},
    # the rising plan with the files of the same setting in the other two
    # rate groups as further starting points (the run starts from whichever
    # scores best on its own held-out set): a setting's file from one rate
    # can beat that rate's own on the held-out set of another, with the
    # release intact (44.1 kHz "RatioKnob" 1 decay 5 from the 48 kHz file:
    # ESR 0.0135 against 0.0168)
    "siblings": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 3e-4, 3e-5, ("--rising-scenes",)),
                 "sibling_files": True},
    # the release plan after replacing each model's six least used units with
    # units of long memory (model.replace_with_slow_units), for the releases
    # of a second and more: the trained files of those settings keep no cell
    # longer than about 0.35 s
    "slow": {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 3e-4, 3e-5,
                     ("--rising-scenes", "--long-bursts", "--slow-transplant", "6"))},
    # every model fine-tuned from the best of: its own shipped file, this
    # round's model one "RatioKnob" step down (same decay, same group) and
    # this round's model of the same setting one rate group down; the heavier
    # settings learn their compression far faster from a lighter one than
    # from their own earlier runs. Minutes per ratio 0..4.
    "chain": {"neighbours": ((5.0, 9.0, 9.0, 11.0, 13.0), 2e-3, 1e-4, ())},
}
# the longer-chunks plan from the better of the setting's files in the other
# two rate groups, never from its own: a sibling's file that meets goals the
# own file misses can be the better start even where it scores worse. 96 kHz
# "RatioKnob" 3 decay 4 from the 48 kHz file (ESR 0.0114, static error
# 1.11 dB, release 32 % off on the 96 kHz held-out set, against its own
# file's 0.0180, 1.46 dB and 7 %) met every goal in 25 minutes; the siblings
# plan's faster rates lost the start's release
PLANS["sibling-start"] = dict(PLANS["longer-chunks"], sibling_files=True, own_file=False)
# the onset plan at the rising plan's rates from the better of the files of
# the next faster and slower decay of the same group and ratio, never from
# its own: a neighbour decay's file scores far worse on the setting's
# held-out set but has not settled where the setting's own fine-tunes keep
# returning. 44.1 kHz "RatioKnob" 3 decay 0 from the decay-1 file (score
# 0.137 against its own file's 0.037 at the start) reached ESR 0.0139 in
# 25 minutes, with its static curve and release kept, where six onset
# rounds from its own file had left it at 0.0163 to 0.0175
PLANS["decay-start"] = {"own": ((4.0, 20.0, 20.0, 20.0, 20.0), 3e-4, 3e-5, PLANS["onset"]["own"][3]),
                        "decay_files": True, "own_file": False}
# the onset-heavy plan with the longer-chunks plan's chunks (93 ms at
# 44.1 kHz): the onset that dominates 44.1 kHz "RatioKnob" 3 decay 5's
# held-out ESR comes 100 ms after a drum burst, and the gain it meets is
# partly the release's. It took that model's ESR from 0.0139 to 0.0135
# (release 12 to 9 % off), where the onset-heavy plan's 512-sample chunks
# and other batch sizes and rates had found nothing better
PLANS["onset-longer-chunks"] = {"own": PLANS["onset-heavy"]["own"][:3]
                                + (PLANS["onset-heavy"]["own"][3] + ("--chunk", "4096"),)}
# the same with chunks of 8,192 samples (186 ms at 44.1 kHz), which take in
# the whole drum burst before that onset: from the onset-longer-chunks
# network, it took the same model's ESR from 0.0135 to 0.0134 in 30 minutes
# (release 9 to 6 % off)
PLANS["onset-longest-chunks"] = {"own": PLANS["onset-heavy"]["own"][:3]
                                 + (PLANS["onset-heavy"]["own"][3] + ("--chunk", "8192"),)}

BASE_DECAY = 2


def neighbour_settings(s, ratios=True):
    """Model numbers of the settings of s's group one decay or (with
    ratios) one "RatioKnob" step away, among the compressing ones."""
    if s.ratio == 0:
        return []
    base = s.index - settings.offset(s.ratio, s.decay)
    near = [(s.ratio, s.decay - 1), (s.ratio, s.decay + 1)]
    if ratios:
        near += [(s.ratio - 1, s.decay), (s.ratio + 1, s.decay)]
    return [base + settings.offset(r, d) for r, d in near if 1 <= r <= 4 and 0 <= d <= 5]


def sibling_settings(s):
    """Model numbers of s's setting in the other rate groups."""
    group, r = divmod(s.index, settings.MODELS_PER_GROUP)
    return [g * settings.MODELS_PER_GROUP + r for g in range(len(settings.GROUPS)) if g != group]


def model_file(index):
    """The shipped file of model index."""
    return os.path.join(settings.models_dir(), settings.info(index).file_name)


def round_seed(tag):
    """The training seed of the fine-tune round tag: its own, and the same
    whenever the round is run again."""
    return zlib.crc32(tag.encode()) % 100000


def round_network(root, tag, name, checkpoint="best.pt"):
    """A network of round tag's run of the model called name: its best, or
    the checkpoint given relative to the run's folder (one of its snapshots)."""
    return os.path.join(root, tag, name, checkpoint)


def runs_for(plan_name, plan, root):
    """List of dicts: name, model, dir, args, depends_on (run names), minutes."""
    runs = []
    for key in ("own", "neighbours"):
        if key not in plan:
            continue
        # fine-tunes from the shipped files, with (neighbours) or without (own)
        # this round's lighter and lower-rate runs as further candidates
        minutes, lr0, lr1, extra = plan[key]
        for s in settings.all_models():
            group, r = divmod(s.index, settings.MODELS_PER_GROUP)
            deps = []
            if key == "neighbours" and s.ratio >= 2:
                deps.append(settings.info(group * settings.MODELS_PER_GROUP
                                          + settings.offset(s.ratio - 1, s.decay)).name)
            if key == "neighbours" and group >= 1:
                deps.append(settings.info((group - 1) * settings.MODELS_PER_GROUP + r).name)
            run_dir = os.path.join(root, plan_name, s.name)
            args = ["--model", str(s.index), "--run-dir", run_dir,
                    "--minutes", str(minutes[s.ratio]), "--lr0", str(lr0), "--lr1", str(lr1),
                    # a round that starts from an unchanged file would otherwise
                    # repeat an earlier round's run step for step: the level
                    # units' draw and the order of the material come from it
                    "--seed", str(round_seed(plan_name)), "--init"]
            if plan.get("start_from"):
                args.append(round_network(root, plan["start_from"], s.name,
                                          plan.get("start_checkpoint", "best.pt")))
            else:
                if plan.get("own_file", True):
                    args.append(model_file(s.index))
                args += [round_network(root, plan_name, d) for d in deps]
                if plan.get("neighbour_files"):
                    args += [model_file(n) for n in neighbour_settings(s)]
                if plan.get("decay_files"):
                    args += [model_file(n) for n in neighbour_settings(s, ratios=False)]
                if plan.get("sibling_files"):
                    args += [model_file(n) for n in sibling_settings(s)]
            args += list(extra)
            runs.append({"name": s.name, "model": s.index, "dir": run_dir, "args": args,
                         "depends_on": deps, "minutes": minutes[s.ratio]})
        return runs
    for s in settings.all_models():
        group = s.index // settings.MODELS_PER_GROUP
        r = s.index % settings.MODELS_PER_GROUP
        if group == 0:
            if s.ratio == 0 or s.decay == BASE_DECAY:
                kind, dep = "base", None
            else:
                kind, dep = "decay", settings.offset(s.ratio, BASE_DECAY)
        else:
            kind = "48k" if group == 1 else "96k"
            dep = (group - 1) * settings.MODELS_PER_GROUP + r
        minutes, lr0, lr1, count = plan[kind]
        run_dir = os.path.join(root, plan_name, s.name)
        args = ["--model", str(s.index), "--run-dir", run_dir, "--minutes", str(minutes),
                "--lr0", str(lr0), "--lr1", str(lr1)]
        if count:
            args += ["--train-count", str(count)]
        dep_name = settings.info(dep).name if dep is not None else None
        if dep_name:
            args += ["--init", round_network(root, plan_name, dep_name)]
        runs.append({"name": s.name, "model": s.index, "dir": run_dir, "args": args,
                     "depends_on": [dep_name] if dep_name else [], "minutes": minutes})
    return runs


def is_done(run):
    try:
        with open(os.path.join(run["dir"], "status.json")) as f:
            return json.load(f).get("state") == "done"
    except (OSError, ValueError):
        return False


def _shipped(root):
    path = os.path.join(root, "shipped.json")
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    return {}


def _score(best_val):
    return None if not best_val else best_val.get("score")


def _shipped_entry(run, root):
    """The record of the file that run would replace: its shipped.json entry,
    or, where the work folder that held that is gone, the file's held-out
    score as the run measured it when it started from the file. None for a
    file no run has measured (a placeholder, or a plan that trains from
    scratch)."""
    s = settings.info(run["model"])
    entry = _shipped(root).get(s.name)
    if entry is not None:
        return entry
    try:
        with open(os.path.join(run["dir"], "status.json")) as f:
            measured = json.load(f).get("init_scores") or {}
    except (OSError, ValueError):
        return None
    score = measured.get(model_file(s.index))
    return None if score is None else {"run": None, "best_val": {"score": score}}


# a fine-tune's snapshots swing by about this much in held-out ESR from one
# validation to the next, and their static curves by a few tenths of a dB
# the other way: a snapshot that gains the static goal this close to the
# file's ESR is the better model
WORSE_ESR_SLACK = 1.15


def candidates(run, root):
    """The networks of a run that may replace the shipped file, as (path,
    best_val): best.pt and, from the snapshots of its validations, every
    one that scores better than the shipped file (or all, without a
    recorded score), best first, then those that score worse but meet the
    ESR goal or miss the shipped file's ESR by at most WORSE_ESR_SLACK.
    Better-scoring snapshots are all worth their evaluation: where the best
    scores lose a goal, a later one can keep it (96 kHz "RatioKnob" 2 decay
    4: the eleventh best network of a round kept the static curve at a
    fifth less ESR than the file; the ten that scored better lost it). A
    worse score can only replace the file by meeting more goals (see
    choose_export); each candidate costs an evaluation to see its static
    curve and release, and the history shows only the ESR, so a snapshot far
    behind the file on it is not worth one, and must not replace it for a
    static curve alone."""
    import evaluate
    try:
        with open(os.path.join(run["dir"], "status.json")) as f:
            status = json.load(f)
    except (OSError, ValueError):
        return []
    best = status.get("best_val")
    if _score(best) is None or not os.path.exists(os.path.join(run["dir"], "best.pt")):
        return []
    own = model_file(run["model"])
    # a run that no step improved leaves the file it started from as its
    # best; another setting's or rate group's file must not ship unchanged
    # (each group is trained at its own rate)
    untrained = best.get("step") == 0 and status.get("init", own) != own
    out = [] if untrained else [(os.path.join(run["dir"], "best.pt"), best)]
    entry = _shipped_entry(run, root)
    theirs = _score(entry.get("best_val")) if entry else None
    their_esr = (entry.get("best_val") or {}).get("esr") if entry else None
    try:
        with open(os.path.join(run["dir"], "history.jsonl")) as f:
            history = [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        history = []
    better, worse = [], []
    for h in history:
        path = os.path.join(run["dir"], h.get("snapshot") or "")
        if "snapshot" not in h or h["step"] == best.get("step") or not os.path.exists(path):
            continue
        c = (path, {"score": h["score"], "esr": h["val_esr"], "env_log10": h["val_env_db"] / 10.0,
                    "dc": h["val_dc"], "step": h["step"]})
        if theirs is None or h["score"] < theirs:
            better.append(c)
        elif h["val_esr"] <= evaluate.GOALS["esr"] or (
                their_esr is not None and h["val_esr"] <= WORSE_ESR_SLACK * their_esr):
            worse.append(c)
    better.sort(key=lambda c: c[1]["score"])
    worse.sort(key=lambda c: c[1]["score"])
    return out + better + worse


# a held-out score better by less than this fraction is no sign of a better
# network: a steady-polish run's best network of 48 kHz "RatioKnob" 4
# decay 3 scored 0.13 % better than the file with a higher ESR, static
# error and release error and a dip 1.9 dB further off the reference's
MIN_SCORE_GAIN = 0.005


def _scores_better(score, theirs):
    """Whether a held-out score beats theirs, the shipped file's (None when
    none is recorded), by more than MIN_SCORE_GAIN."""
    return theirs is None or score < theirs * (1.0 - MIN_SCORE_GAIN)


# how far a candidate that gains no goal may raise an error the goals do not
# guard: the static error with a square wave (no goal), the static error of
# a model that misses the static goal and the distance of the dip after the
# evaluation's burst from the reference's (no goal: a release can recover
# within its goal from half the reference's gain reduction), in dB, and
# the release error of a model that misses the release goal, as a fraction
# of the reference's release (44.1 kHz "RatioKnob" 1 decay 4, 24 % slow,
# went to 66 % for a fifth less ESR), and the held-out ESR of a model that
# misses the ESR goal: the score weighs the envelope beside it, and rounds
# chosen by the score took 48 kHz "RatioKnob" 3 decay 4 and "RatioKnob" 4
# decay 5 from 0.0106 and 0.0140 to 0.0109 and 0.0143 for a closer envelope
SLACK = {"square_err_db": 1.0, "static_err_db": 0.3, "dip_off_db": 3.0, "release_rel_err": 0.05,
         "esr": 0.0002}
# the errors that a goal guards while the candidate meets it
GUARDED_BY = {"static_err_db": "static", "release_rel_err": "release", "esr": "esr"}
# the errors whose limit holds even for a candidate that gains a goal, with
# their slack there: a deeper or shallower dip is heard after every loud
# passage, where a gained ESR goal is a few per cent of error (96 kHz
# "RatioKnob" 2 decay 4: ESR 0.0110 to 0.0099 with a dip 9 dB deeper than
# the reference's, 0.6 before), and so is a gain that a square wave or a
# clipped input sets many dB off the sine's (96 kHz "RatioKnob" 4 decay 4
# gained its static goal, 1.69 to 1.00 dB, with its square-wave error from
# 8.1 to 20.8 dB). The exports that gained a goal before that raised the
# square-wave error by 1.9 dB at most.
GAINED_SLACK = {"dip_off_db": SLACK["dip_off_db"], "square_err_db": 3.0}


def unguarded_errors(result):
    """The errors of an evaluation result that SLACK limits (a model
    without a measurable release has no release error)."""
    return {"square_err_db": result["square_err_db"], "static_err_db": result["static_err_db"],
            "dip_off_db": abs(result["dip_model_db"] - result["dip_teacher_db"]),
            "release_rel_err": result["release_rel_err"] or 0.0, "esr": result["esr"]}


def choose_export(run, plan_name, root, goals=None, errors=None):
    """The network of the run that should replace the shipped file, as
    (path, best_val), or None.

    Without goals, the best-scoring candidate, if it scores better on the
    held-out set than the run that file came from, by more than
    MIN_SCORE_GAIN (all plans share the held-out set and the score). The
    score does not see the static curve or the release time, so with goals
    (a function giving the set of goals met by the network at a path, or by
    the shipped file for None) a candidate must also meet every goal the
    shipped file meets, and one that meets more goals replaces it even at a
    slightly worse score; of those, the one with the most goals and then the
    best score. With errors (a function giving an evaluation's
    unguarded_errors, as goals does the goals), a candidate that gains no goal
    must also not raise any of them by more than its SLACK, the ESR, static
    and release errors only where the candidate misses their goal (the goal
    guards them elsewhere), and one that gains a goal those in GAINED_SLACK by
    more than the slack there: neither the score nor the goals see a square
    wave or the depth of a dip, and fine-tunes chosen by the score alone took
    one model from 9.8 to 17.5 dB with a square wave, another's static error,
    outside the goal, from 2.3 to 3.3 dB, and the dips after the burst of two,
    within their release goals, from 1.6 and 0.2 dB off the reference's to 6.5
    and 10.4 dB. Either way no plan can make the shipped set worse, and a
    network float32 cannot reproduce stands in the queue as its steadied copy,
    which must pass on its own score and goals."""
    s = settings.info(run["model"])
    found = candidates(run, root)
    entry = _shipped_entry(run, root)
    if entry is None or not os.path.exists(model_file(s.index)):
        return next((c for c in map(lambda c: steadied_candidate(run, c), found) if c), None)
    theirs = _score(entry.get("best_val"))
    have = goals(None) if goals is not None else None

    def rank(c):
        """c's place among the acceptable candidates, or None if it is not one"""
        if goals is None:
            return (0, c[1]["score"]) if _scores_better(c[1]["score"], theirs) else None
        get = goals(c[0])
        if not have <= get:
            return None
        if get == have and not _scores_better(c[1]["score"], theirs):
            return None
        if errors is not None:
            theirs_err, mine = errors(None), errors(c[0])
            limited = SLACK if get == have else GAINED_SLACK
            guarded = {k for k, goal in GUARDED_BY.items() if goal in get}
            if any(mine[k] > theirs_err[k] + slack for k, slack in limited.items() if k not in guarded):
                return None
        return (-len(get), c[1]["score"])

    ranked = sorted((key, i) for i, key in enumerate(map(rank, found)) if key is not None)
    for _, i in ranked:
        c = steadied_candidate(run, found[i])
        # a steadied copy is a different network: it must pass on its own
        if c is found[i] or (c is not None and rank(c) is not None):
            return c
    return None


def held_out_score(net, index):
    """net's validation record (score, esr, env_log10, dc) on the held-out
    set of model index, as a training run measures it; trims net's silence
    offset."""
    import numpy as np
    import torch
    import material
    import teacher
    import train
    s = settings.info(index)
    x = np.array(material.load("heldout", s.rate))
    esr, env, dc, _ = train.held_out_losses(torch, net, s.rate, x, teacher.run_batch(s, x))
    return {"score": esr + env + dc, "esr": esr, "env_log10": env, "dc": dc}


def steadied_candidate(run, candidate):
    """candidate = (path, best_val) itself if float32 reproduces its network;
    else its steadied copy (model.steadied), saved in the run's "steadied"
    folder with its own held-out record, or None if it has none. The result
    is kept there, so a candidate is steadied once."""
    if reproducible(candidate[0]):
        return candidate
    import torch
    import export_reference
    import model as model_mod
    name = os.path.relpath(candidate[0], run["dir"]).replace(os.sep, "_")
    path = os.path.join(run["dir"], "steadied", name)
    record_path = path + ".json"
    if not os.path.exists(record_path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        net = model_mod.Net()
        net.load_state_dict(torch.load(candidate[0]))
        fixed = model_mod.steadied(net, export_reference.reference_input())
        record = None
        if fixed is not None:
            record = held_out_score(fixed, run["model"])
            torch.save(fixed.state_dict(), path)
        with open(record_path + ".part", "w") as f:
            json.dump({"best_val": record}, f)
        os.replace(record_path + ".part", record_path)
        print("%s: %s" % (candidate[0], "steadied, held-out score %.4f (was %.4f)" % (
            record["score"], candidate[1]["score"]) if record else "could not be steadied"))
    with open(record_path) as f:
        record = json.load(f)["best_val"]
    return (path, record) if record else None


class GoalCheck:
    """choose_export's goals and unguarded errors: evaluates the shipped
    file and a run's candidates (about ten seconds each, without the stress
    signal), in worker processes for several runs at once when prepared."""

    def __init__(self, root, jobs=1):
        self.root = root
        self.jobs = jobs
        self.cache = {}

    @staticmethod
    def _summary(result):
        import evaluate
        return evaluate.goals_met(result), unguarded_errors(result)

    def prepare(self, runs):
        import evaluate
        from concurrent.futures import ProcessPoolExecutor
        keys = [k for r in runs for k in [(r["model"], None)] + [(r["model"], c[0]) for c in candidates(r, self.root)]]
        keys = [k for k in dict.fromkeys(keys) if k not in self.cache]
        with ProcessPoolExecutor(self.jobs) as ex:
            for k, result in zip(keys, ex.map(evaluate.evaluate_file, [k[0] for k in keys], [0] * len(keys),
                                              [k[1] for k in keys])):
                self.cache[k] = self._summary(result)

    def _get(self, run, path):
        key = (run["model"], path)
        if key not in self.cache:
            import evaluate
            self.cache[key] = self._summary(evaluate.evaluate_file(key[0], 0, key[1]))
        return self.cache[key]

    def for_run(self, run):
        return lambda path: self._get(run, path)[0]

    def shipped(self, run, path):
        """Records that the network at path (evaluated) is now run's model file."""
        self.cache[(run["model"], None)] = self._get(run, path)

    def errors_for_run(self, run):
        return lambda path: self._get(run, path)[1]


def reproducible(path):
    """Whether rounding moves the network saved at path by at most
    model.PRECISION_LIMIT on the runtime test's input (model.precision_loss)."""
    import torch
    import export_reference
    import model as model_mod
    net = model_mod.Net()
    net.load_state_dict(torch.load(path))
    loss = model_mod.precision_loss(net, export_reference.reference_input())
    if loss > model_mod.PRECISION_LIMIT:
        print("%s: rounding moves its output by %.1e" % (path, loss))
        return False
    return True


def ship_if_better(run, plan_name, root, check):
    """Exports the run's choose_export network, if any; whether it did."""
    goals, errors = check.for_run(run), check.errors_for_run(run)
    choice = choose_export(run, plan_name, root, goals, errors)
    if choice:
        export(run, root, plan_name, choice)
        check.shipped(run, choice[0])
    return choice is not None


def plan_of(run, root):
    """The plan of the round that run belongs to, as its status file records
    it (the round's tag where there is none)."""
    tag = os.path.basename(os.path.dirname(run["dir"]))
    try:
        with open(os.path.join(root, "pipeline_%s_status.json" % tag)) as f:
            return json.load(f).get("plan") or tag
    except (OSError, ValueError):
        return tag


def finished_runs(root, models=None):
    """Every finished run in the work folder, of every plan and round, as
    dicts of its name, model and dir (what the export reads of runs_for's),
    for the given model numbers or all."""
    runs = []
    for s in settings.all_models():
        if models is not None and s.index not in models:
            continue
        for d in sorted(glob.glob(os.path.join(root, "*", s.name))):
            run = {"name": s.name, "model": s.index, "dir": d}
            if is_done(run):
                runs.append(run)
    return runs


def _is_starting_file(run, best_val):
    """Whether best_val is the run's score of its own shipped file before any
    step: a network nothing in the run has changed (a run that replaced
    units before its first step scored the network it made instead)."""
    try:
        with open(os.path.join(run["dir"], "status.json")) as f:
            status = json.load(f)
    except (OSError, ValueError):
        return False
    own = model_file(run["model"])
    return (best_val.get("step") == 0 and status.get("init") == own
            and best_val.get("score") == (status.get("init_scores") or {}).get(own))


def round_start(run, root):
    """The network in the work folder that run started from, relative to
    it (another round's with --start-from, or one of its own round's in the
    full and chain plans), or None for a run that started from shipped
    files: a file carried on from another round must name its start, since
    the run's plan and seed alone do not rebuild it."""
    try:
        with open(os.path.join(run["dir"], "status.json")) as f:
            init = json.load(f).get("init")
    except (OSError, ValueError):
        return None
    root = os.path.abspath(root)
    if not init or os.path.commonpath([os.path.abspath(init), root]) != root:
        return None
    return os.path.relpath(init, root)


def export(run, root, plan_name, choice):
    """Writes the network choice = (path, best_val) of run as the model's file.
    Where that is the file the run started from, scored better here than its
    record says, only the record's score changes: the file and where it came
    from stay."""
    import torch
    import model as model_mod
    path, best_val = choice
    s = settings.info(run["model"])
    shipped_path = os.path.join(root, "shipped.json")
    shipped = _shipped(root)
    if s.name in shipped and _is_starting_file(run, best_val):
        shipped[s.name]["best_val"] = best_val
    else:
        net = model_mod.Net()
        net.load_state_dict(torch.load(path))
        os.makedirs(settings.models_dir(), exist_ok=True)
        model_mod.write_model_file(model_file(s.index), net)
        shipped[s.name] = {"run": run["dir"], "plan": plan_name, "best_val": best_val,
                           "checkpoint": os.path.relpath(path, run["dir"]),
                           "exported": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        start = round_start(run, root)
        if start:
            shipped[s.name]["start"] = start
    with open(shipped_path + ".part", "w") as f:
        json.dump(shipped, f, indent=1, sort_keys=True)
    os.replace(shipped_path + ".part", shipped_path)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--plan", choices=sorted(PLANS), default="full")
    p.add_argument("--tag", help="run folder name (default: the plan's); a new tag starts a new round")
    p.add_argument("--minutes", type=float, nargs="+",
                   help="override the minutes per run of the refine, levels and chain plans: "
                        "one figure, or five, for \"RatioKnob\" 0 to 4")
    p.add_argument("--jobs", type=int, default=max(1, min(10, (os.cpu_count() or 2) - 1)),
                   help="training processes at once")
    p.add_argument("--threads", type=int, default=1,
                   help="threads per training process (the C engine uses one)")
    p.add_argument("--no-export", action="store_true")
    p.add_argument("--export-only", action="store_true",
                   help="train nothing; export the best checkpoint of every run of the plan, "
                        "finished or not, that beats the shipped file (before a stop)")
    p.add_argument("--rescan", action="store_true",
                   help="train nothing; look through every finished run in the work folder, of "
                        "every plan and round, and export what beats the shipped files by the "
                        "same rule (a round only looks at its own runs)")
    p.add_argument("--only", type=int, nargs="*", help="restrict to these model numbers")
    p.add_argument("--start-from", metavar="TAG",
                   help="start each run from round TAG's best network of its model, in place of "
                        "the plan's starting files (a fine-tune's plan only)")
    p.add_argument("--start-checkpoint", metavar="PATH",
                   help="with --start-from: start from this checkpoint of the run in round TAG "
                        "(relative to its folder, e.g. snapshots/step_17020.pt) in place of its "
                        "best network")
    args = p.parse_args(argv)
    if args.minutes and len(args.minutes) not in (1, 5):
        p.error("--minutes takes one figure or five")

    root = settings.work_dir()
    os.makedirs(os.path.join(root, "logs"), exist_ok=True)
    plan = dict(PLANS[args.plan])
    if args.minutes:
        minutes = tuple(args.minutes) * (5 // len(args.minutes))
        for key in ("own", "neighbours"):
            if key in plan:
                plan[key] = (minutes,) + plan[key][1:]
    if args.start_from:
        if "own" not in plan:
            p.error("--start-from takes a plan that fine-tunes each model on its own")
        plan["start_from"] = args.start_from
    if args.start_checkpoint:
        if not args.start_from:
            p.error("--start-checkpoint takes --start-from")
        plan["start_checkpoint"] = args.start_checkpoint
    tag = args.tag or args.plan
    runs = runs_for(tag, plan, root)
    if args.only is not None:
        runs = [r for r in runs if r["model"] in args.only]
    if args.start_from and not (args.rescan or args.export_only):
        checkpoint = plan.get("start_checkpoint", "best.pt")
        missing = [r["name"] for r in runs
                   if not os.path.exists(round_network(root, args.start_from, r["name"], checkpoint))]
        if missing:
            p.error("round %s has no %s of %s" % (args.start_from, checkpoint, ", ".join(missing)))

    lock = os.path.join(root, "pipeline_%s.pid" % (args.tag or args.plan))
    if os.path.exists(lock):
        with open(lock) as f:
            other = int(f.read().strip() or 0)
        if other and os.path.exists("/proc/%d" % other):
            sys.exit("pipeline for plan %s already running as pid %d" % (args.plan, other))
    with open(lock, "w") as f:
        f.write(str(os.getpid()))

    by_name = {r["name"]: r for r in runs}
    check = GoalCheck(root, args.jobs)
    if args.rescan:
        os.remove(lock)
        runs = finished_runs(root, args.only)
        check.prepare(runs)
        shipped = sorted({r["model"] for r in runs if ship_if_better(r, plan_of(r, root), root, check)})
        print("exported models: %s" % (" ".join(map(str, shipped)) or "none"))
        return 0
    if args.export_only:
        os.remove(lock)
        check.prepare(runs)
        count = 0
        for r in runs:
            count += ship_if_better(r, args.plan, root, check)
        print("exported %d models" % count)
        return 0
    env = dict(os.environ, OMP_NUM_THREADS=str(args.threads), OPENBLAS_NUM_THREADS=str(args.threads))
    running = {}

    def stop(signum, frame):
        for proc in running.values():
            proc.terminate()
        for proc in running.values():
            proc.wait()
        os.remove(lock)
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    finished_names = set()
    shipped_models = []

    def finish(run):
        if not args.no_export and ship_if_better(run, args.plan, root, check):
            shipped_models.append(run["model"])
        finished_names.add(run["name"])
    failures = {}
    status_path = os.path.join(root, "pipeline_%s_status.json" % (args.tag or args.plan))
    while True:
        for name, proc in list(running.items()):
            rc = proc.poll()
            if rc is None:
                continue
            del running[name]
            if rc == 0 and is_done(by_name[name]):
                finish(by_name[name])
            else:
                failures[name] = failures.get(name, 0) + 1
        pending = [r for r in runs if r["name"] not in running and r["name"] not in finished_names]
        finished = [r for r in pending if is_done(r)]
        if len(finished) > 1 and not args.no_export:
            # runs found finished (a round run again to export) are checked in
            # worker processes; a run that finishes while others train is
            # checked in this one, so as not to take their time budgets' cores
            check.prepare(finished)
        for r in pending:
            if is_done(r) and r["name"] not in finished_names:
                finish(r)
        pending = [r for r in pending if r["name"] not in finished_names and failures.get(r["name"], 0) < 3]
        # longest runs first, so that the round does not end waiting on one
        # long run started last
        pending.sort(key=lambda r: -r["minutes"])
        for r in pending:
            if len(running) >= args.jobs:
                break
            if any(not os.path.exists(round_network(root, tag, dep))
                   or (dep in by_name and not is_done(by_name[dep])) for dep in r["depends_on"]):
                continue
            log = open(os.path.join(root, "logs", "%s_%s.log" % (tag, r["name"])), "a")
            running[r["name"]] = subprocess.Popen(
                [sys.executable, os.path.join(HERE, "train.py"), "--threads", str(args.threads)] + r["args"],
                stdout=log, stderr=subprocess.STDOUT, env=env, cwd=HERE)
        with open(status_path + ".part", "w") as f:
            json.dump({"plan": args.plan, "running": sorted(running), "done": len(finished_names),
                       "total": len(runs), "failed": failures,
                       "updated": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}, f, indent=1)
        os.replace(status_path + ".part", status_path)
        if not running and not pending:
            break
        if not running and all(failures.get(r["name"], 0) >= 3 for r in pending):
            break
        time.sleep(3)
    os.remove(lock)
    left = [r["name"] for r in runs if r["name"] not in finished_names]
    if args.no_export:
        print("exported models: none (--no-export)")
    else:
        print("exported models: %s" % (" ".join(map(str, sorted(shipped_models))) or "none"))
    print("finished: %d of %d runs%s" % (len(finished_names), len(runs),
                                            "; not done: " + ", ".join(left) if left else ""))
    return 0 if not left else 1


if __name__ == "__main__":
    sys.exit(main())
