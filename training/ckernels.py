"""Per-sample loops in C, compiled on first use and called through ctypes.

The teacher is a feedback loop and the LSTM check runs one sample at a time;
both are far too slow as Python loops. The sources live here so that the
shared objects can always be rebuilt from the repository."""

import ctypes
import hashlib
import os
import subprocess
import tempfile

import numpy as np

import settings

TEACHER_SRC = r"""
#include <math.h>

enum { P_RATIO, P_THRESH, P_KNEE, P_ATT, P_REL, P_PROG, P_CHARGE, P_SLOW,
       P_GAIN, P_TUBE_K, P_TUBE_B, P_LF_COEF, P_LF_LEVEL, P_DC_COEF, P_COUNT };
enum { S_GRF, S_GRS, S_GAIN, S_LF, S_DC, S_COUNT };

static double knee(double u, double w)
{
    if (u <= -0.5 * w) return 0.0;
    if (u >= 0.5 * w) return u;
    double t = u + 0.5 * w;
    return t * t / (2.0 * w);
}

void teacher_run(const double* p, double* s, const float* x, float* y, long n,
                 float* gr_out)
{
    const double ratio = p[P_RATIO];
    const double tk = p[P_TUBE_K], tb = tanh(p[P_TUBE_K] * p[P_TUBE_B]);
    const double tnorm = 1.0 / (tk * (1.0 - tb * tb));
    double grf = s[S_GRF], grs = s[S_GRS], g = s[S_GAIN], lf = s[S_LF], dc = s[S_DC];
    for (long i = 0; i < n; ++i) {
        const double v = (double) x[i] * g;
        double gr = 0.0;
        if (ratio > 1.0) {
            const double level = 20.0 * log10(fabs(v) + 1e-10);
            const double target = -(ratio - 1.0) * knee(level - p[P_THRESH], p[P_KNEE]);
            const double a = target < grf ? p[P_ATT] : p[P_REL];
            grf = target + a * (grf - target);
            gr = grf;
            if (p[P_PROG] > 0.0) {
                const double b = grf < grs ? p[P_CHARGE] : p[P_SLOW];
                grs = grf + b * (grs - grf);
                if (grs < gr) gr = grs;
            }
            g = pow(10.0, gr / 20.0);
        }
        const double tube = (tanh(tk * (v + p[P_TUBE_B])) - tb) * tnorm;
        lf += p[P_LF_COEF] * (tube - lf);
        const double lfl = p[P_LF_LEVEL];
        const double tr = tube - lf + lfl * tanh(lf / lfl);
        dc += p[P_DC_COEF] * (tr - dc);
        y[i] = (float) (p[P_GAIN] * (tr - dc));
        if (gr_out) gr_out[i] = (float) gr;
    }
    s[S_GRF] = grf; s[S_GRS] = grs; s[S_GAIN] = g; s[S_LF] = lf; s[S_DC] = dc;
}
"""

LSTM_SRC = r"""
#include <math.h>

#define H 40
#define G (4 * H)

/* PyTorch's LSTM(1, 40) + Linear(40, 1) with the input added back, float32.
   whh_t is the recurrent matrix transposed (40 x 160, row k holds the weights
   of h[k] for all 160 gate rows) so that the gate loop vectorises; bias is
   bias_ih + bias_hh. */
void lstm_run(const float* wih, const float* whh_t, const float* bias,
              const float* wlin, float blin, float* h, float* c,
              const float* x, float* y, long n)
{
    float gates[G];
    float act[G];
    for (long t = 0; t < n; ++t) {
        const float xt = x[t];
        for (int r = 0; r < G; ++r) gates[r] = bias[r] + wih[r] * xt;
        for (int k = 0; k < H; ++k) {
            const float hk = h[k];
            const float* w = whh_t + k * G;
            for (int r = 0; r < G; ++r) gates[r] += w[r] * hk;
        }
        for (int r = 0; r < G; ++r) {
            float v = (r >= 2 * H && r < 3 * H) ? 2.0f * gates[r] : gates[r];
            /* fast maths gives no inf handling: keep expf finite */
            v = v < -40.0f ? -40.0f : (v > 40.0f ? 40.0f : v);
            act[r] = 1.0f / (1.0f + expf(-v));
        }
        for (int k = 0; k < H; ++k) {
            const float gg = 2.0f * act[2 * H + k] - 1.0f;
            c[k] = act[H + k] * c[k] + act[k] * gg;
        }
        for (int k = 0; k < H; ++k) {
            float v = 2.0f * c[k];
            v = v < -40.0f ? -40.0f : (v > 40.0f ? 40.0f : v);
            const float e = 1.0f / (1.0f + expf(-v));
            h[k] = act[3 * H + k] * (2.0f * e - 1.0f);
        }
        float out = blin;
        for (int k = 0; k < H; ++k) out += wlin[k] * h[k];
        y[t] = out + xt;
    }
}
"""

_libs = {}


def _build(name, src, flags=("-O2",)):
    if name in _libs:
        return _libs[name]
    digest = hashlib.sha1((src + " ".join(flags)).encode()).hexdigest()[:12]
    out_dir = os.path.join(settings.work_dir(), "build")
    os.makedirs(out_dir, exist_ok=True)
    so = os.path.join(out_dir, "%s_%s.so" % (name, digest))
    if not os.path.exists(so):
        with tempfile.TemporaryDirectory() as tmp:
            c_file = os.path.join(tmp, name + ".c")
            with open(c_file, "w") as f:
                f.write(src)
            partial = "%s.%d.part" % (so, os.getpid())
            subprocess.check_call(["gcc", *flags, "-fPIC", "-shared", "-o", partial, c_file, "-lm"])
            os.replace(partial, so)
    lib = ctypes.CDLL(so)
    _libs[name] = lib
    return lib


def _ptr(a, ctype):
    return a.ctypes.data_as(ctypes.POINTER(ctype))


def teacher_run(params, state, x, want_gain=False):
    lib = _build("teacher", TEACHER_SRC)
    x = np.ascontiguousarray(x, dtype=np.float32)
    y = np.empty_like(x)
    gr = np.empty_like(x) if want_gain else None
    p = np.ascontiguousarray(params, dtype=np.float64)
    lib.teacher_run(_ptr(p, ctypes.c_double), _ptr(state, ctypes.c_double),
                    _ptr(x, ctypes.c_float), _ptr(y, ctypes.c_float), ctypes.c_long(len(x)),
                    _ptr(gr, ctypes.c_float) if want_gain else None)
    return (y, gr) if want_gain else y


def lstm_run(weights, x, state=None):
    """weights: dict of float32 arrays wih(160) whh(160x40) bias(160) wlin(40) blin.
    Built with fast maths: within 1e-5 of PyTorch, not bit-exact.
    state: optional (h, c) float32 arrays, updated in place."""
    lib = _build("lstm", LSTM_SRC, ("-O3", "-march=native", "-ffast-math"))
    x = np.ascontiguousarray(x, dtype=np.float32)
    y = np.empty_like(x)
    if state is None:
        state = (np.zeros(40, np.float32), np.zeros(40, np.float32))
    h, c = state
    f = ctypes.c_float
    lib.lstm_run(_ptr(weights["wih"], f), _ptr(np.ascontiguousarray(weights["whh"].T), f), _ptr(weights["bias"], f),
                 _ptr(weights["wlin"], f), f(float(weights["blin"])), _ptr(h, f), _ptr(c, f),
                 _ptr(x, f), _ptr(y, f), ctypes.c_long(len(x)))
    return y
