"""The network exactly as the plug-in runs it, its initialisation and the
model-file writer and reader."""

import copy
import json
import math
import os

import numpy as np
import torch

import settings

HEADER = {"model": "SimpleRNN", "input_size": 1, "skip": 1, "output_size": 1,
          "unit_type": "LSTM", "num_layers": 1, "hidden_size": settings.HIDDEN, "bias_fl": True}
KEYS = ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0",
        "lin.weight", "lin.bias")


class Net(torch.nn.Module):
    """y[n] = Linear(LSTM(x[n])) + x[n], state carried from sample to sample."""

    def __init__(self):
        super().__init__()
        self.rec = torch.nn.LSTM(1, settings.HIDDEN, batch_first=True)
        self.lin = torch.nn.Linear(settings.HIDDEN, 1)

    def forward(self, x, state=None):
        out, state = self.rec(x, state)
        return self.lin(out) + x, state


def initialise(net, rate, max_memory_s, seed, input_scale=10.0, chrono_units=20,
               level_units=0, level_range=settings.LEVEL_RANGE):
    """The model's input is quiet (often -40 dBFS and below), so the input
    weights start about ten times larger than PyTorch's default. Half the
    units get chrono initialisation (forget bias ln(T - 1), input bias
    -ln(T - 1), T log-uniform from 64 samples to the longest memory needed);
    the others get forget bias 2. Every weight comes from seed: the draws
    PyTorch makes when it builds the layers use its global generator, which
    this torch seeds at random in each process."""
    h = settings.HIDDEN
    g = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        # PyTorch's own initialisation of both layers: uniform within 1/sqrt(40)
        bound = 1.0 / math.sqrt(h)
        for p in net.parameters():
            p.copy_((torch.rand(p.shape, generator=g) * 2.0 - 1.0) * bound)
        net.rec.weight_ih_l0.mul_(input_scale)
        net.rec.bias_ih_l0.zero_()
        net.rec.bias_hh_l0.zero_()
        bi = net.rec.bias_ih_l0
        bi[h:2 * h] = 2.0
        t_max = max(max_memory_s * rate, 256.0)
        u = torch.rand(chrono_units, generator=g, dtype=torch.float64)
        t = torch.exp(math.log(64.0) + u * (math.log(t_max) - math.log(64.0)))
        lt = torch.log(t - 1.0).float()
        idx = torch.randperm(h, generator=g)[:chrono_units]
        bi[h + idx] = lt
        bi[idx] = -lt
        if level_units:
            # A compressor must tell -50 from -30 dBFS, where tanh and the
            # sigmoid of a default-sized input weight are still linear: these
            # units get input weights whose sizes spread log-uniformly over
            # the levels the knee spans, so that some of them already bend
            # there, each at its own level.
            units = torch.randperm(h, generator=g)[:level_units]
            for gate in range(4):
                net.rec.weight_ih_l0[gate * h + units, 0] = _level_weights(level_units, level_range, g)


def _level_weights(count, level_range, generator):
    """Input weights of random sign whose sizes spread log-uniformly over
    level_range."""
    lo, hi = level_range
    u = torch.rand(count, generator=generator, dtype=torch.float64)
    size = torch.exp(math.log(lo) + u * (math.log(hi) - math.log(lo)))
    sign = torch.where(torch.rand(count, generator=generator) < 0.5, -1.0, 1.0)
    return (size * sign).float()


def _float_text(v):
    s = str(np.float32(v))
    if s in ("nan", "inf", "-inf"):
        raise ValueError("non-finite weight")
    if s.endswith(".0"):
        s = s[:-2]
    return s


def _array_text(a):
    a = np.asarray(a, dtype=np.float32)
    if a.ndim == 1:
        return "[" + ",".join(_float_text(v) for v in a) + "]"
    return "[" + ",".join(_array_text(row) for row in a) + "]"


def to_json_text(state_dict):
    """One line, "model_data" first, then "state_dict"; every number parses
    back to the exact float32 it came from."""
    parts = []
    for k in KEYS:
        v = state_dict[k].detach().cpu().numpy() if torch.is_tensor(state_dict[k]) else state_dict[k]
        parts.append(json.dumps(k) + ":" + _array_text(v))
    return ('{"model_data":' + json.dumps(HEADER, separators=(",", ":")) +
            ',"state_dict":{' + ",".join(parts) + "}}")


def write_model_file(path, net):
    text = to_json_text(net.state_dict())
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def read_model_file(path):
    with open(path) as f:
        doc = json.load(f)
    sd = doc["state_dict"]
    net = Net()
    tensors = {k: torch.tensor(np.asarray(sd[k], dtype=np.float32)) for k in KEYS}
    net.load_state_dict(tensors)
    return net


def kernel_weights(net):
    """Weights in the layout of ckernels.lstm_run."""
    sd = {k: v.detach().numpy().astype(np.float32) for k, v in net.state_dict().items()}
    return {
        "wih": np.ascontiguousarray(sd["rec.weight_ih_l0"][:, 0]),
        "whh": np.ascontiguousarray(sd["rec.weight_hh_l0"]),
        "bias": np.ascontiguousarray(sd["rec.bias_ih_l0"] + sd["rec.bias_hh_l0"]),
        "wlin": np.ascontiguousarray(sd["lin.weight"][0]),
        "blin": float(sd["lin.bias"][0]),
    }


def run_batch(net, xs, chunk=8192):
    """Float32 outputs of independent streams (rows of xs) from zero state.
    Runs in chunks: PyTorch's LSTM holds the input products of a whole call."""
    xs = np.asarray(xs, np.float32)
    out = np.empty_like(xs)
    state = None
    with torch.no_grad():
        for c in range(0, xs.shape[1], chunk):
            xc = torch.from_numpy(np.ascontiguousarray(xs[:, c:c + chunk])).unsqueeze(-1)
            y, state = net(xc, state)
            out[:, c:c + chunk] = y.squeeze(-1).numpy()
    return out


def run_kernel(net, xs):
    """Like run_batch, through the C kernel: much faster for long streams,
    within 1e-5 of PyTorch."""
    import ckernels
    return ckernels.lstm_run_streams(kernel_weights(net), np.asarray(xs, np.float32))


def run_torch(net, x):
    """Float32 output of one stream from zero state."""
    return run_batch(net, np.asarray(x, np.float32)[None])[0]


def trim_silence_offset(net, rate, seconds=2.0):
    """Moves the output bias so that silence from zero state comes out at
    zero on average over its first seconds (after the warm-up the training
    loss skips). Every Adam step moves the output's offset by about the
    learning rate, far more than the quiet passages' own level, so an
    untrimmed checkpoint's envelope error on them jitters from one
    validation to the next. Returns the offset removed."""
    import material
    silence = np.zeros((1, int(seconds * rate)), np.float32)
    offset = float(np.mean(run_kernel(net, silence)[0, int(material.WARMUP_SECONDS * rate):]))
    with torch.no_grad():
        net.lin.bias -= offset
    return offset


# The plug-in's runtime must reproduce every shipped model within 1e-5 of
# PyTorch; its own float32 rounding differs from PyTorch's, so a model is only
# shipped when rounding alone moves its output far less than that. Its kernels
# also store the gate weights pre-scaled (rounded once more) and approximate
# the activations, so the check also moves every weight by one float32
# rounding step: one model with 1.9e-6 from float32 alone moved 1.7e-5 that
# way and differed from PyTorch by 1.02e-5 in the runtime, while the shipped
# models move at most 1.6e-6 in float32 and 3e-7 with the weights moved.
PRECISION_LIMIT = 2e-6


def _output64(net64, x64):
    with torch.no_grad():
        return net64(x64)[0][0, :, 0].numpy()


def _rounding_step(shape, generator):
    """Factors that move values of the given shape by one float32 rounding
    step each, of random sign."""
    sign = torch.where(torch.rand(shape, generator=generator) < 0.5, -1.0, 1.0).double()
    return 1.0 + sign * 2.0 ** -24


def precision_loss(net, x, trials=3):
    """How far rounding moves the network's output for x from zero state: the
    larger of the float32 run's and of runs with every weight moved by one
    float32 rounding step of random sign, each against the exact float64
    output. Training can leave cells so close to instability that they
    amplify rounding: such a model sounds no different, but no two float32
    implementations agree on it."""
    x64 = torch.from_numpy(np.asarray(x, np.float64))[None, :, None]
    net64 = copy.deepcopy(net).double()
    y64 = _output64(net64, x64)
    worst = float(np.max(np.abs(run_torch(net, x).astype(np.float64) - y64)))
    g = torch.Generator().manual_seed(0)
    for _ in range(trials):
        moved = copy.deepcopy(net64)
        with torch.no_grad():
            for p in moved.parameters():
                p.mul_(_rounding_step(p.shape, g))
        worst = max(worst, float(np.max(np.abs(_output64(moved, x64) - y64))))
    return worst


def rounding_sensitive_units(net, x):
    """The units ranked by how far one float32 rounding step of random sign on
    every one of their own gate weights and biases moves the output for x,
    most sensitive first, as (change, unit)."""
    h = settings.HIDDEN
    x64 = torch.from_numpy(np.asarray(x, np.float64))[None, :, None]
    net64 = copy.deepcopy(net).double()
    y64 = _output64(net64, x64)
    g = torch.Generator().manual_seed(0)
    ranked = []
    for u in range(h):
        moved = copy.deepcopy(net64)
        rows = torch.tensor([u, h + u, 2 * h + u, 3 * h + u])
        with torch.no_grad():
            for p in (moved.rec.weight_ih_l0, moved.rec.weight_hh_l0, moved.rec.bias_ih_l0, moved.rec.bias_hh_l0):
                p[rows] *= _rounding_step(p[rows].shape, g)
        ranked.append((float(np.max(np.abs(_output64(moved, x64) - y64))), u))
    return sorted(ranked, reverse=True)


# Tried in this order: the smallest change first, in both directions, as the
# edge can lie on either side. On model 2's file (unit 22), 2 % more feedback
# took the rounding loss from 2.5e-6 to 1.6e-7 with the held-out ESR unchanged
# (0.0161), while 2 % less raised it to 2.7e-4; the rejected network of the
# test fixture needed 10 % more.
STEADYING_FACTORS = (1.02, 0.98, 1.05, 0.95, 1.1, 0.9)


def steadied(net, x):
    """A copy of net that float32 reproduces (precision_loss within
    PRECISION_LIMIT), or None.

    The networks that fail the check have so far failed through one cell
    balanced on the edge of instability, which amplifies every rounding
    difference; moving that unit's feedback to itself (its four gates' weights
    on its own output) a little moves it off the edge. The copy differs from
    net in those four weights alone, scaled by the first of STEADYING_FACTORS
    that passes; the caller must judge whether the copy is still as good."""
    if precision_loss(net, x) <= PRECISION_LIMIT:
        return copy.deepcopy(net)
    h = settings.HIDDEN
    unit = rounding_sensitive_units(net, x)[0][1]
    for factor in STEADYING_FACTORS:
        candidate = copy.deepcopy(net)
        with torch.no_grad():
            for gate in range(4):
                candidate.rec.weight_hh_l0[gate * h + unit, unit] *= factor
        if precision_loss(candidate, x) <= PRECISION_LIMIT:
            return candidate
    return None
