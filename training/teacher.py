"""The reference compressor every model is trained to imitate.

See training/README.md for the equations. The loop runs in C (ckernels);
`reference_run` is the same loop in plain Python, kept to check the C code."""

import math

import numpy as np

import ckernels
import settings

TUBE_K = 0.9
TUBE_B = 0.2
LF_HZ = 60.0
LF_LEVEL = 0.6
DC_HZ = 5.0
STATE_SIZE = 5


def _pole(seconds, rate):
    return math.exp(-1.0 / (seconds * rate))


def params(model_info, rate=None):
    """Parameter vector of the C loop for one model, at its own rate unless given."""
    rate = rate or model_info.rate
    ratio = 0.0
    att = rel = charge = slow = 0.0
    prog = 0.0
    if model_info.ratio > 0:
        ratio = settings.RATIOS[model_info.ratio - 1]
        att = _pole(settings.ATTACK_S[model_info.ratio - 1], rate)
        rel = _pole(settings.RELEASE_S[model_info.decay], rate)
        if model_info.program_dependent:
            prog = 1.0
            charge = _pole(settings.SLOW_CHARGE_S, rate)
            slow = _pole(settings.SLOW_RELEASE_S, rate)
    return np.array([
        ratio, settings.THRESHOLD_DB, settings.KNEE_DB, att, rel, prog, charge, slow,
        10.0 ** (model_info.gain_db / 20.0), TUBE_K, TUBE_B,
        1.0 - math.exp(-2.0 * math.pi * LF_HZ / rate), LF_LEVEL,
        1.0 - math.exp(-2.0 * math.pi * DC_HZ / rate),
    ], dtype=np.float64)


def initial_state():
    return np.array([0.0, 0.0, 1.0, 0.0, 0.0], dtype=np.float64)


def run(model_info, x, rate=None, state=None, want_gain=False):
    """Teacher output for x (1-D). A given state array is carried on in place."""
    if state is None:
        state = initial_state()
    return ckernels.teacher_run(params(model_info, rate), state, x, want_gain)


def run_batch(model_info, xs, rate=None):
    return np.stack([run(model_info, x, rate) for x in xs])


def reference_run(p, x):
    """Plain-Python transcription of the C loop; slow, for checking only."""
    ratio, thresh, knee_w, att, rel, prog, charge, slow, gain, tk, tb_, lfc, lfl, dcc = p
    tb = math.tanh(tk * tb_)
    tnorm = 1.0 / (tk * (1.0 - tb * tb))
    grf = grs = 0.0
    g = 1.0
    lf = dc = 0.0
    out = np.empty(len(x), np.float32)
    for i, xi in enumerate(np.asarray(x, np.float32)):
        v = float(xi) * g
        if ratio > 1.0:
            u = 20.0 * math.log10(abs(v) + 1e-10) - thresh
            if u <= -knee_w / 2:
                over = 0.0
            elif u >= knee_w / 2:
                over = u
            else:
                over = (u + knee_w / 2) ** 2 / (2 * knee_w)
            target = -(ratio - 1.0) * over
            a = att if target < grf else rel
            grf = target + a * (grf - target)
            gr = grf
            if prog > 0:
                b = charge if grf < grs else slow
                grs = grf + b * (grs - grf)
                gr = min(gr, grs)
            g = 10.0 ** (gr / 20.0)
        tube = (math.tanh(tk * (v + tb_)) - tb) * tnorm
        lf += lfc * (tube - lf)
        tr = tube - lf + lfl * math.tanh(lf / lfl)
        dc += dcc * (tr - dc)
        out[i] = gain * (tr - dc)
    return out
