"""Trains one model in one process: truncated backpropagation through time
with the state carried across chunks, checkpoints, resume and a status file.
The recipe (recipe.py) calls run(); on its own, on the recipe's material:

    /usr/bin/python3 training/train.py --model 3 --run-dir DIR --minutes 20
"""

import argparse
import copy
import json
import math
import os
import sys
import time

import numpy as np

import settings


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--model", type=int, required=True, help="model number 0..74")
    p.add_argument("--run-dir", required=True)
    p.add_argument("--minutes", type=float, default=20.0, help="training time budget")
    p.add_argument("--lr0", type=float, default=1e-2)
    p.add_argument("--lr1", type=float, default=2e-4)
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--batch", type=int, default=32)
    p.add_argument("--chunk", type=int, default=512)
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--start", help="model file to start from (default: a fresh initialisation)")
    p.add_argument("--input-scale", type=float, default=10.0, help="factor on PyTorch's initial input weights")
    p.add_argument("--level-units", type=int, default=0,
                   help="units whose input weights spread over --level-range (model.initialise)")
    p.add_argument("--level-range", type=float, nargs=2, default=settings.LEVEL_RANGE)
    p.add_argument("--release-weight", type=float, default=0.0,
                   help="extra weight of the envelope term in the frames that follow a drop of the "
                        "input's level (release_frames)")
    p.add_argument("--spectral-weight", type=float, default=0.0,
                   help="weight of the multi-resolution log-spectral distance (spectral_distance)")
    p.add_argument("--average", type=float, default=0.998,
                   help="per-step decay of the running average of the weights that is validated "
                        "and kept as the best network (0: validate the trained weights themselves)")
    p.add_argument("--input-lr-scale", type=float, default=1.0,
                   help="factor on the learning rate of the input weights")
    p.add_argument("--checkpoint-s", type=float, default=120.0)
    return p.parse_args(argv)


def pre_emphasis(t):
    return t[:, 1:] - 0.85 * t[:, :-1]


ENV_FLOOR = 1e-8

# spectral_distance: window sizes and the floor of each bin's magnitude, in
# the units of a sine's amplitude (-100 dBFS). The ESR and the envelope
# term are both blind to errors 40 dB below the signal: a compressing
# network with 2 % THD at -52 dBFS adds 0.0004 to an ESR of 0.01 to 0.02 at
# those levels, and its frame powers differ by 0.02 %. On a log-magnitude
# scale the same harmonics stand 40 dB above the reference's bins.
SPECTRAL_SIZES = (128, 256, 512)
SPECTRAL_FLOOR = 1e-5


FRAME = 64

# release_frames: a frame belongs to a release when its input power is this
# far below the loudest frame of the window before it
RELEASE_DROP_DB = 12.0
RELEASE_WINDOW_S = 1.5


def frame_power(x, frame=FRAME):
    """Mean power of each whole frame of the rows of x, as (batch, frames)."""
    n = (x.shape[1] // frame) * frame
    return (np.asarray(x[:, :n], np.float64) ** 2).reshape(x.shape[0], -1, frame).mean(axis=2)


def loudest_before(level, rate, seconds, frame=FRAME):
    """For frame levels (batch, frames), the loudest level of the seconds of
    frames before each frame (the first frame's own level for the first)."""
    import scipy.ndimage as ndi
    width = max(1, int(seconds * rate / frame))
    # the window ends at the frame itself: origin shifts the centred filter
    loudest = ndi.maximum_filter1d(level, size=width, axis=1, origin=(width - 1) // 2, mode="nearest")
    return np.concatenate([level[:, :1], loudest[:, :-1]], axis=1)


def release_frames(x, rate, frame=FRAME):
    """For rows of input x (batch, samples), 1.0 for each frame whose power
    lies RELEASE_DROP_DB or more below the loudest frame of the
    RELEASE_WINDOW_S before it, else 0.0, as (batch, frames) float32.

    Those are the frames where the gain recovers from a loud passage. Over
    the whole material they are a small share of the envelope term, and a
    network can deepen the dip after a burst and slow the recovery without
    the score seeing it."""
    level = 10.0 * np.log10(frame_power(x, frame) + ENV_FLOOR)
    return (loudest_before(level, rate, RELEASE_WINDOW_S, frame) - level >= RELEASE_DROP_DB).astype(np.float32)


def losses(torch, y, t, frame=FRAME, emphasis=None):
    """Pre-emphasised ESR, the L1 distance of log10 short-time power (the
    floor, -80 dB, keeps silent frames from dominating it) and the error of
    each row's mean relative to the target's power, which the pre-emphasis
    cannot see. emphasis (batch, frames), for example a release_frames mask
    times a weight, adds each frame's envelope distance that many times
    more: the envelope distance is the gain's, since model and teacher
    have the same input."""
    ye, te = pre_emphasis(y), pre_emphasis(t)
    esr = ((ye - te) ** 2).sum() / ((te ** 2).sum() + 1e-10)
    n = (y.shape[1] // frame) * frame
    py = (y[:, :n] ** 2).reshape(y.shape[0], -1, frame).mean(dim=2)
    pt = (t[:, :n] ** 2).reshape(t.shape[0], -1, frame).mean(dim=2)
    distance = (torch.log10(py + ENV_FLOOR) - torch.log10(pt + ENV_FLOOR)).abs()
    env = distance.mean()
    if emphasis is not None:
        env = env + (distance * emphasis).mean()
    dc = ((y - t).mean(dim=1) ** 2).sum() / ((t ** 2).mean(dim=1).sum() + 1e-10)
    return esr, env, dc


def spectral_distance(torch, y, t, sizes=SPECTRAL_SIZES):
    """Mean L1 distance of log10 magnitude spectra of y and t (batch,
    samples) over Hann windows of each size that fits, hop a quarter of
    the size, averaged over the sizes: harmonics, the top octave and
    anything the network adds where the reference is silent count as much
    as the loud bins."""
    terms = []
    for size in sizes:
        if y.shape[1] < size:
            continue
        window = torch.hann_window(size, dtype=y.dtype)
        scale = 2.0 / window.sum()

        def log_magnitude(v):
            spectrum = torch.stft(v, size, hop_length=size // 4, window=window, center=False,
                                  return_complex=True)
            return torch.log10(spectrum.abs() * scale + SPECTRAL_FLOOR)
        terms.append((log_magnitude(y) - log_magnitude(t)).abs().mean())
    return sum(terms) / len(terms)


def held_out_losses(torch, net, rate, x_val, y_val):
    """The validation's ESR, envelope, DC and spectral terms of net for the
    held-out material x_val and the teacher's output y_val, after trimming
    net's silence offset (which changes net)."""
    import material
    import model as model_mod
    warm = int(material.WARMUP_SECONDS * rate)
    model_mod.trim_silence_offset(net, rate)
    yv = torch.from_numpy(model_mod.run_kernel(net, x_val)[:, warm:])
    tv = torch.from_numpy(np.ascontiguousarray(y_val[:, warm:]))
    with torch.no_grad():
        esr, env, dc = losses(torch, yv, tv)
        spectral = np.mean([float(spectral_distance(torch, yv[i:i + 1], tv[i:i + 1])) for i in range(len(yv))])
    return float(esr), float(env), float(dc), float(spectral)


def main(argv=None):
    import recipe
    args = parse_args(argv)
    return run(args, recipe.build_material(settings.info(args.model).rate, recipe.load_settings()))


def run(args, material_arrays):
    """Trains as args say on material_arrays, the training and the held-out
    sequences (rows at the model's rate)."""
    os.environ.setdefault("OMP_NUM_THREADS", str(args.threads))
    import torch
    import ckernels
    import export_reference
    import material
    import model as model_mod
    import teacher

    torch.set_num_threads(args.threads)
    torch.set_flush_denormal(True)
    info = settings.info(args.model)
    rate = info.rate
    os.makedirs(args.run_dir, exist_ok=True)
    ckpt_path = os.path.join(args.run_dir, "checkpoint.pt")
    best_path = os.path.join(args.run_dir, "best.pt")
    status_path = os.path.join(args.run_dir, "status.json")
    history_path = os.path.join(args.run_dir, "history.jsonl")
    budget = args.minutes * 60.0

    def write_status(**kw):
        st = {"model": info.index, "name": info.name, "pid": os.getpid(), "budget_s": budget,
              "updated": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        st.update(kw)
        with open(status_path + ".part", "w") as f:
            json.dump(st, f, indent=1)
        os.replace(status_path + ".part", status_path)

    x_train, x_val = material_arrays
    x_val = np.array(x_val)
    y_train = teacher.run_batch(info, x_train)
    y_val = teacher.run_batch(info, x_val)
    warm = int(material.WARMUP_SECONDS * rate)
    warm_chunks = max(1, -(-warm // args.chunk))

    net = model_mod.Net()
    meta = {"elapsed_s": 0.0, "step": 0, "epoch": 0, "batch": 0, "best_val": None}
    # Adam moves every weight by about the learning rate a step, whatever
    # its size; the input weights of a level detector must grow from about
    # 1 to hundreds before a gate bends at the knee's levels.
    inputs = [net.rec.weight_ih_l0]
    others = [p for p in net.parameters() if p is not net.rec.weight_ih_l0]
    opt = torch.optim.Adam([{"params": inputs, "scale": args.input_lr_scale},
                            {"params": others, "scale": 1.0}], lr=args.lr0)

    def validate(candidate):
        esr, env, dc, spectral = held_out_losses(torch, candidate, rate, x_val, y_val)
        return esr, env, dc, args.spectral_weight * spectral

    # Between two validations Adam's last steps move the held-out score by
    # 10 to 20 %; a running average of the weights smooths that walk out,
    # so it is what gets validated and kept.
    averaged = None
    if os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
        net.load_state_dict(ck["net"])
        opt.load_state_dict(ck["opt"])
        meta = ck["meta"]
        if args.average > 0:
            averaged = copy.deepcopy(net)
            if "averaged" in ck:
                averaged.load_state_dict(ck["averaged"])
    elif args.start:
        net.load_state_dict(model_mod.read_model_file(args.start).state_dict())
    else:
        longest = 2.0 if info.ratio else 0.1
        model_mod.initialise(net, rate, longest, seed=1000 + info.index + args.seed,
                             input_scale=args.input_scale, level_units=args.level_units,
                             level_range=tuple(args.level_range))

    if args.average > 0 and averaged is None:
        averaged = copy.deepcopy(net)
    kept = averaged if averaged is not None else net

    if meta["elapsed_s"] >= budget and os.path.exists(best_path):
        write_status(state="done", **meta)
        return 0

    reference = export_reference.reference_input()

    def keep_if_best(val_esr, val_env, val_dc, val_spectral):
        score = val_esr + val_env + val_dc + val_spectral
        if meta["best_val"] is not None and score >= meta["best_val"]["score"]:
            return
        # only a network that float32 reproduces can become the model file
        if model_mod.precision_loss(kept, reference) <= model_mod.PRECISION_LIMIT:
            meta["best_val"] = {"score": score, "esr": val_esr, "env_log10": val_env,
                                "dc": val_dc, "spectral": val_spectral, "step": meta["step"]}
            torch.save(kept.state_dict(), best_path + ".part")
            os.replace(best_path + ".part", best_path)

    def save_checkpoint():
        ck = {"net": net.state_dict(), "opt": opt.state_dict(), "meta": meta}
        if averaged is not None:
            ck["averaged"] = averaged.state_dict()
        torch.save(ck, ckpt_path + ".part")
        os.replace(ckpt_path + ".part", ckpt_path)

    if args.release_weight > 0 and args.chunk % FRAME:
        sys.exit("--release-weight needs a chunk of whole %d-sample frames" % FRAME)
    n_seq = len(x_train)
    batch = min(args.batch, n_seq)
    kernel = ckernels.ChunkTrainer(batch, args.chunk)

    def kernel_params():
        sd = net.state_dict()
        return {"wih": np.ascontiguousarray(sd["rec.weight_ih_l0"].numpy()[:, 0]),
                "whh": np.ascontiguousarray(sd["rec.weight_hh_l0"].numpy()),
                "bias": np.ascontiguousarray((sd["rec.bias_ih_l0"] + sd["rec.bias_hh_l0"]).numpy()),
                "wlin": np.ascontiguousarray(sd["lin.weight"].numpy()[0]),
                "blin": np.ascontiguousarray(sd["lin.bias"].numpy())}

    def set_grads(g):
        # both bias vectors get the gradient of their sum, as in PyTorch
        net.rec.weight_ih_l0.grad = torch.from_numpy(g["wih"][:, None].copy())
        net.rec.weight_hh_l0.grad = torch.from_numpy(g["whh"])
        net.rec.bias_ih_l0.grad = torch.from_numpy(g["bias"].copy())
        net.rec.bias_hh_l0.grad = torch.from_numpy(g["bias"].copy())
        net.lin.weight.grad = torch.from_numpy(g["wlin"][None, :].copy())
        net.lin.bias.grad = torch.from_numpy(g["blin"])

    if args.start and meta["step"] == 0 and meta["best_val"] is None:
        # scored before the first step: a fine-tune never keeps a network
        # worse than the one it started from
        keep_if_best(*validate(kept))
        save_checkpoint()

    n_batches = n_seq // batch
    seq_len = x_train.shape[1]
    last_ckpt = time.time()
    t_start = time.time() - meta["elapsed_s"]
    train_loss = float("nan")
    write_status(state="training", **meta)
    while True:
        elapsed = time.time() - t_start
        if elapsed >= budget:
            break
        perm = np.random.default_rng([args.seed, meta["epoch"]]).permutation(n_seq)
        idx = np.sort(perm[meta["batch"] * batch:(meta["batch"] + 1) * batch])
        xb_np = np.array(x_train[idx])
        tb = torch.from_numpy(y_train[idx])
        emphasis = (torch.from_numpy(args.release_weight * release_frames(xb_np, rate))
                    if args.release_weight > 0 else None)
        h_c = (np.zeros((batch, settings.HIDDEN), np.float32), np.zeros((batch, settings.HIDDEN), np.float32))
        acc, count = 0.0, 0
        for c in range(0, seq_len - args.chunk + 1, args.chunk):
            if c // args.chunk < warm_chunks:
                kernel.forward(kernel_params(), xb_np[:, c:c + args.chunk], *h_c)
                continue
            frac = (time.time() - t_start) / budget
            if frac >= 1.0:
                break
            lr = args.lr0 * (args.lr1 / args.lr0) ** frac
            for group in opt.param_groups:
                group["lr"] = lr * group["scale"]
            opt.zero_grad()
            frames = slice(c // FRAME, (c + args.chunk) // FRAME)
            y = torch.from_numpy(kernel.forward(kernel_params(), xb_np[:, c:c + args.chunk], *h_c))
            y.requires_grad_()
            target = tb[:, c:c + args.chunk]
            esr, env, dc = losses(torch, y, target, emphasis=None if emphasis is None else emphasis[:, frames])
            loss = esr + env + dc
            if args.spectral_weight > 0:
                loss = loss + args.spectral_weight * spectral_distance(torch, y, target)
            loss.backward()
            set_grads(kernel.backward(y.grad.numpy()))
            torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
            opt.step()
            if averaged is not None:
                with torch.no_grad():
                    for a, p in zip(averaged.parameters(), net.parameters()):
                        a.mul_(args.average).add_(p, alpha=1.0 - args.average)
            meta["step"] += 1
            acc += float(loss)
            count += 1
        train_loss = acc / max(count, 1)
        meta["batch"] += 1
        if meta["batch"] >= n_batches:
            meta["batch"] = 0
            meta["epoch"] += 1
        meta["elapsed_s"] = time.time() - t_start
        if time.time() - last_ckpt >= args.checkpoint_s or meta["elapsed_s"] >= budget:
            val_esr, val_env, val_dc, val_spectral = validate(kept)
            if not all(math.isfinite(v) for v in (val_esr, val_env, val_dc, val_spectral)):
                write_status(state="diverged", **meta)
                return 2
            keep_if_best(val_esr, val_env, val_dc, val_spectral)
            meta["elapsed_s"] = time.time() - t_start
            with open(history_path, "a") as f:
                f.write(json.dumps({"elapsed_s": meta["elapsed_s"], "step": meta["step"],
                                    "lr": lr, "train_loss": train_loss, "val_esr": val_esr,
                                    "val_env_db": 10.0 * val_env, "val_dc": val_dc,
                                    "val_spectral": val_spectral,
                                    "score": val_esr + val_env + val_dc + val_spectral}) + "\n")
            save_checkpoint()
            last_ckpt = time.time()
            write_status(state="training", train_loss=train_loss, val_esr=val_esr,
                         val_env_db=10.0 * val_env, **meta)
    if not os.path.exists(best_path):
        torch.save(kept.state_dict(), best_path)
    save_checkpoint()
    write_status(state="done", train_loss=train_loss, **meta)
    return 0


if __name__ == "__main__":
    sys.exit(main())
