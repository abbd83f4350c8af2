"""Where a shipped model's held-out error lies.

    /usr/bin/python3 training/heldout_errors.py share MODEL [--top 8]
    /usr/bin/python3 training/heldout_errors.py swap [MODEL ...]
    /usr/bin/python3 training/heldout_errors.py onset MODEL
    /usr/bin/python3 training/heldout_errors.py fit MODEL [MODEL ...]

share: the sequences of the model's held-out set by their part of its
pre-emphasised error, each with the ESR the set would have without it, and
the loudest half milliseconds of error.

swap: each 44.1 kHz file on the 48 kHz held-out set and the 48 kHz file of
the same setting on the 44.1 kHz one, each against the reference at the
set's rate (the held-out sets differ by rate, so the ESR of one group says
little about another's).

onset: the gain in the first milliseconds of a noise burst after a quiet
bed, model against reference, by the burst's level.

fit: the ESR on the held-out set and on the training material of the
rising plans (the release and mixed scenes every plan shares, with rising
scenes in every fourth sequence), by kind of scene, with the median of the
sequences' own ESRs. A model that misses on both sets is short of fit, not
of generalisation; one whose medians agree but whose totals do not owes the
gap to a few events."""

import argparse
import os
import sys

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np

import settings


def _torch():
    import torch
    torch.set_num_threads(1)
    return torch


def shipped_net(index):
    import model as model_mod
    return model_mod.read_model_file(os.path.join(settings.models_dir(), settings.info(index).file_name))


def emphasised_outputs(net, info, x):
    """Pre-emphasised model and reference outputs for the rows of x, the
    warm-up cut as in the held-out score."""
    torch = _torch()
    import material
    import model as model_mod
    import teacher
    import train
    warm = int(material.WARMUP_SECONDS * info.rate)
    y = model_mod.run_kernel(net, x)[:, warm:].astype(np.float64)
    t = teacher.run_batch(info, x)[:, warm:].astype(np.float64)
    return (train.pre_emphasis(torch.from_numpy(y)).numpy(),
            train.pre_emphasis(torch.from_numpy(t)).numpy(), warm)


def share(index, top):
    import material
    info = settings.info(index)
    x = np.array(material.load("heldout", info.rate))
    ye, te, warm = emphasised_outputs(shipped_net(index), info, x)
    err = np.sum((ye - te) ** 2, axis=1)
    energy = np.sum(te ** 2, axis=1)
    print("%s: held-out ESR %.4f" % (info.name, err.sum() / energy.sum()))
    for i in np.argsort(err)[::-1][:top]:
        print("  sequence %2d: %5.1f %% of the error, %5.1f %% of the energy, ESR %.4f, "
              "ESR of the rest %.4f" % (i, 100 * err[i] / err.sum(), 100 * energy[i] / energy.sum(),
                                        err[i] / energy[i], (err.sum() - err[i]) / (energy.sum() - energy[i])))
    half_ms = max(1, int(round(0.0005 * info.rate)))
    frames = ye.shape[1] // half_ms
    d = ((ye - te)[:, :frames * half_ms] ** 2).reshape(len(x), frames, half_ms).sum(axis=2)
    order = np.argsort(d, axis=None)[::-1][:top]
    print("  loudest half milliseconds of error:")
    for flat in order:
        i, k = np.unravel_index(flat, d.shape)
        print("    sequence %2d at %.4f s: %5.1f %% of the error" % (
            i, (warm + k * half_ms) / info.rate, 100 * d[i, k] / err.sum()))


def heldout_esr(net, info):
    """The held-out ESR at info's rate as the trainer's validation measures
    it (on a copy: the validation trims the network's silence offset for
    the rate)."""
    import copy
    import material
    import teacher
    import train
    x = np.array(material.load("heldout", info.rate))
    t = teacher.run_batch(info, x).astype(np.float32)
    return train.held_out_losses(_torch(), copy.deepcopy(net), info.rate, x, t)[0]


def swap(indices):
    print("setting        44.1k file on 44.1k / 48k   48k file on 48k / 44.1k")
    for a in indices or range(1, settings.MODELS_PER_GROUP):
        b = a + settings.MODELS_PER_GROUP
        ia, ib = settings.info(a), settings.info(b)
        na, nb = shipped_net(a), shipped_net(b)
        print("%2d / %2d        %.4f / %.4f             %.4f / %.4f" % (
            a, b, heldout_esr(na, ia), heldout_esr(na, ib), heldout_esr(nb, ib), heldout_esr(nb, ia)),
            flush=True)


def onset(index):
    import model as model_mod
    import teacher
    info = settings.info(index)
    rate = info.rate
    rng = np.random.default_rng(3)
    bed, burst = int(0.3 * rate), int(0.05 * rate)
    half_ms = max(1, int(round(0.0005 * rate)))
    levels = np.arange(-40.0, 1.0, 4.0)
    x = np.stack([np.concatenate([10 ** (-56 / 20) * rng.standard_normal(bed),
                                  10 ** (level / 20) * np.clip(rng.standard_normal(burst) / 3, -1, 1)])
                  for level in levels]).astype(np.float32)
    ym, yt = model_mod.run_kernel(shipped_net(index), x), teacher.run_batch(info, x)
    spans = ((0, 1, "0-0.5 ms"), (1, 2, "0.5-1 ms"), (2, 4, "1-2 ms"), (40, 100, "20-50 ms"))

    def gain_db(y, row, a, b):
        s = slice(bed + a * half_ms, bed + b * half_ms)
        return 10 * np.log10(np.sum(y[row, s].astype(np.float64) ** 2) / np.sum(x[row, s].astype(np.float64) ** 2))

    print("%s: gain after a quiet bed, reference / model (dB)" % info.name)
    print("burst dBFS " + "".join("%-18s" % label for _, _, label in spans))
    for row, level in enumerate(levels):
        print("%5.0f      " % level + "".join("%6.2f / %6.2f    " % (gain_db(yt, row, a, b), gain_db(ym, row, a, b))
                                           for a, b, _ in spans))


def fit(indices):
    import material
    for index in indices:
        info = settings.info(index)
        net = shipped_net(index)
        for split, x in (("held-out", material.load("heldout", info.rate)),
                         ("training", material.load("train", info.rate, rising_scenes=True))):
            ye, te, _ = emphasised_outputs(net, info, np.array(x))
            err = np.sum((ye - te) ** 2, axis=1)
            energy = np.sum(te ** 2, axis=1)
            i = np.arange(len(err))
            kinds = (("all", i >= 0), ("release", i % 2 == 0),
                     ("mixed", (i % 4 == 1) | ((i % 4 == 3) & (split == "held-out"))),
                     ("rising", (i % 4 == 3) & (split == "training")))
            print("%s, %s set (%d sequences):" % (info.name, split, len(err)))
            for kind, m in kinds:
                if m.any():
                    print("  %-8s ESR %.4f, %3.0f %% of the error, median of the sequences %.4f" % (
                        kind, err[m].sum() / energy[m].sum(), 100 * err[m].sum() / err.sum(),
                        np.median(err[m] / energy[m])), flush=True)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", choices=("share", "swap", "onset", "fit"))
    p.add_argument("models", type=int, nargs="*")
    p.add_argument("--top", type=int, default=8)
    args = p.parse_args(argv)
    if args.what == "swap":
        swap(args.models)
    elif args.what == "fit":
        if not args.models:
            p.error("fit takes one model or more")
        fit(args.models)
    elif len(args.models) != 1:
        p.error("%s takes one model" % args.what)
    elif args.what == "share":
        share(args.models[0], args.top)
    else:
        onset(args.models[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
