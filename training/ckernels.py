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

LSTM_STREAMS_SRC = r"""
#include <string.h>

#define H 40
#define G (4 * H)
#define B 8
#define RB 10

typedef float vec __attribute__((vector_size(B * sizeof(float))));
typedef int ivec __attribute__((vector_size(B * sizeof(int))));

static inline vec splat(float v) { return (vec){} + v; }
static inline vec pick(ivec m, vec a, vec b) { return (vec) (((ivec) a & m) | ((ivec) b & ~m)); }

/* e^x for |x| <= 40: 2^n e^r with |r| <= ln2 / 2 through Cephes' polynomial
   (relative error about 1e-7). Built without fast maths, which would fold
   the rounding constant away. */
static inline vec vexp(vec x)
{
    const vec big = splat(12582912.0f);
    const vec fn = (x * 1.44269504088896341f + big) - big;
    const vec r = (x - fn * 0.693359375f) - fn * -2.12194440e-4f;
    vec p = splat(1.9875691500e-4f);
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    return (vec) ((ivec) p + (__builtin_convertvector(fn, ivec) << 23));
}

static inline vec vsigmoid(vec v)
{
    v = pick(v < -40.0f, splat(-40.0f), v);
    v = pick(v > 40.0f, splat(40.0f), v);
    return 1.0f / (1.0f + vexp(-v));
}

/* The network of lstm_run on B independent streams from zero state, one per
   vector lane, x and y interleaved (x[t * B + b]): each weight is read once
   per step for all of them, the gate sums of RB rows stay in registers over
   the whole pass, and the activations vectorise. whh is PyTorch's 160 x 40
   layout. */
void lstm_run_streams(const float* wih, const float* whh, const float* bias,
                      const float* wlin, float blin, const float* x, float* y, long n)
{
    vec h[H], c[H], act[G];
    memset(h, 0, sizeof h);
    memset(c, 0, sizeof c);
    for (long t = 0; t < n; ++t) {
        vec xt;
        memcpy(&xt, x + t * B, sizeof xt);
        for (int rb = 0; rb < G; rb += RB) {
            vec acc[RB];
            for (int j = 0; j < RB; ++j)
                acc[j] = bias[rb + j] + wih[rb + j] * xt;
            for (int k = 0; k < H; ++k) {
                const vec hk = h[k];
                for (int j = 0; j < RB; ++j)
                    acc[j] += whh[(rb + j) * H + k] * hk;
            }
            for (int j = 0; j < RB; ++j)
                act[rb + j] = vsigmoid(rb + j >= 2 * H && rb + j < 3 * H ? 2.0f * acc[j] : acc[j]);
        }
        vec out = splat(blin);
        for (int k = 0; k < H; ++k) {
            const vec ck = act[H + k] * c[k] + act[k] * (2.0f * act[2 * H + k] - 1.0f);
            c[k] = ck;
            h[k] = act[3 * H + k] * (2.0f * vsigmoid(2.0f * ck) - 1.0f);
            out += wlin[k] * h[k];
        }
        out += xt;
        memcpy(y + t * B, &out, sizeof out);
    }
}
"""

STREAM_LANES = 8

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
    Built with fast maths, whose exponential drifts the cells of a trained
    network from PyTorch's by up to about 1e-4 over seconds of audio: good
    for a bound, not for a score (lstm_run_streams is within 1e-6).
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


def lstm_run_streams(weights, xs):
    """lstm_run of each row of xs from zero state, STREAM_LANES rows at a
    time: about twice as fast per sample as one stream at a time."""
    lib = _build("lstm_streams", LSTM_STREAMS_SRC, ("-O3", "-march=native"))
    xs = np.asarray(xs, np.float32)
    out = np.empty_like(xs)
    f = ctypes.c_float
    for first in range(0, len(xs), STREAM_LANES):
        rows = xs[first:first + STREAM_LANES]
        block = np.zeros((xs.shape[1], STREAM_LANES), np.float32)
        block[:, :len(rows)] = rows.T
        y = np.empty_like(block)
        lib.lstm_run_streams(_ptr(weights["wih"], f), _ptr(weights["whh"], f), _ptr(weights["bias"], f),
                             _ptr(weights["wlin"], f), f(float(weights["blin"])), _ptr(block, f), _ptr(y, f),
                             ctypes.c_long(xs.shape[1]))
        out[first:first + len(rows)] = y[:, :len(rows)].T
    return out


TRAIN_SRC = r"""
#include <math.h>
#include <string.h>

#define H 40
#define G (4 * H)
#define CACHE (G + 4 * H)

static inline float sigm(float v)
{
    v = v < -40.0f ? -40.0f : (v > 40.0f ? 40.0f : v);
    return 1.0f / (1.0f + expf(-v));
}

/* One chunk of T samples for B sequences, forward, keeping what the backward
   pass needs. x, y: B x T. h, c: B x H, carried in and out. whh_t: H x G
   (transposed recurrent weights). cache: T x B x CACHE floats. */
void train_forward(int B, int T, const float* x, const float* wih, const float* whh_t,
                   const float* bias, const float* wlin, float blin, float* h, float* c,
                   float* y, float* cache)
{
    float z[G];
    for (int t = 0; t < T; ++t) {
        for (int b = 0; b < B; ++b) {
            float* hb = h + b * H;
            float* cb = c + b * H;
            float* k = cache + ((long) t * B + b) * CACHE;
            const float xt = x[(long) b * T + t];
            for (int r = 0; r < G; ++r) z[r] = bias[r] + wih[r] * xt;
            for (int j = 0; j < H; ++j) {
                const float hj = hb[j];
                const float* w = whh_t + j * G;
                for (int r = 0; r < G; ++r) z[r] += w[r] * hj;
            }
            float* act = k;            /* i f g o after activation */
            float* hprev = k + G;
            float* cprev = k + G + H;
            float* tc = k + G + 2 * H; /* tanh(c_t) */
            float* cnew = k + G + 3 * H;
            memcpy(hprev, hb, sizeof(float) * H);
            memcpy(cprev, cb, sizeof(float) * H);
            for (int r = 0; r < G; ++r) {
                const int gate = r / H;
                act[r] = gate == 2 ? 2.0f * sigm(2.0f * z[r]) - 1.0f : sigm(z[r]);
            }
            float out = blin;
            for (int j = 0; j < H; ++j) {
                const float cj = act[H + j] * cb[j] + act[j] * act[2 * H + j];
                const float t2 = 2.0f * sigm(2.0f * cj) - 1.0f;
                cb[j] = cj;
                cnew[j] = cj;
                tc[j] = t2;
                hb[j] = act[3 * H + j] * t2;
                out += wlin[j] * hb[j];
            }
            y[(long) b * T + t] = out + xt;
        }
    }
}

/* Gradients of the chunk for dL/dy (B x T), truncated at the chunk start.
   Accumulates into the g_* arrays (g_whh: G x H, like whh). */
void train_backward(int B, int T, const float* x, const float* whh, const float* wlin,
                    const float* cache, const float* dy, float* g_wih, float* g_whh,
                    float* g_bias, float* g_wlin, float* g_blin, float* work)
{
    float* dh_next = work;          /* B x H */
    float* dc_next = work + B * H;  /* B x H */
    memset(work, 0, sizeof(float) * 2 * B * H);
    float dz[G];
    float gb = 0.0f;
    for (int t = T - 1; t >= 0; --t) {
        for (int b = 0; b < B; ++b) {
            const float* k = cache + ((long) t * B + b) * CACHE;
            const float* act = k;
            const float* hprev = k + G;
            const float* cprev = k + G + H;
            const float* tc = k + G + 2 * H;
            const float d = dy[(long) b * T + t];
            const float xt = x[(long) b * T + t];
            float* dhn = dh_next + b * H;
            float* dcn = dc_next + b * H;
            gb += d;
            for (int j = 0; j < H; ++j) {
                const float hj = act[3 * H + j] * tc[j];
                g_wlin[j] += d * hj;
                const float dh = d * wlin[j] + dhn[j];
                const float o = act[3 * H + j], i = act[j], f = act[H + j], g = act[2 * H + j];
                const float dc = dh * o * (1.0f - tc[j] * tc[j]) + dcn[j];
                dz[j] = dc * g * i * (1.0f - i);
                dz[H + j] = dc * cprev[j] * f * (1.0f - f);
                dz[2 * H + j] = dc * i * (1.0f - g * g);
                dz[3 * H + j] = dh * tc[j] * o * (1.0f - o);
                dcn[j] = dc * f;
            }
            for (int j = 0; j < H; ++j) dhn[j] = 0.0f;
            for (int r = 0; r < G; ++r) {
                const float dr = dz[r];
                const float* w = whh + r * H;
                float* gw = g_whh + r * H;
                for (int j = 0; j < H; ++j) {
                    dhn[j] += dr * w[j];
                    gw[j] += dr * hprev[j];
                }
                g_wih[r] += dr * xt;
                g_bias[r] += dr;
            }
        }
    }
    *g_blin += gb;
}
"""


class ChunkTrainer:
    """Forward and backward of the network over chunks of a batch in C, for
    PyTorch's optimiser: about ten times PyTorch's own LSTM throughput here."""

    def __init__(self, batch, chunk):
        self.lib = _build("train", TRAIN_SRC, ("-O3", "-march=native", "-ffast-math"))
        self.B, self.T = batch, chunk
        self.cache = np.empty(chunk * batch * (160 + 160), np.float32)
        self.work = np.empty(2 * batch * 40, np.float32)

    def forward(self, params, x, h, c):
        """params: dict of float32 numpy arrays wih(160) whh(160x40) bias(160)
        wlin(40) blin(1). x: (B, T). h, c: (B, 40), updated in place."""
        f = ctypes.c_float
        x = np.ascontiguousarray(x, np.float32)
        y = np.empty_like(x)
        self.x = x
        self.params = params
        whh_t = np.ascontiguousarray(params["whh"].T)
        self.lib.train_forward(ctypes.c_int(x.shape[0]), ctypes.c_int(x.shape[1]), _ptr(x, f),
                               _ptr(params["wih"], f), _ptr(whh_t, f), _ptr(params["bias"], f),
                               _ptr(params["wlin"], f), f(float(params["blin"][0])),
                               _ptr(h, f), _ptr(c, f), _ptr(y, f), _ptr(self.cache, f))
        return y

    def backward(self, dy):
        f = ctypes.c_float
        dy = np.ascontiguousarray(dy, np.float32)
        g = {"wih": np.zeros(160, np.float32), "whh": np.zeros((160, 40), np.float32),
             "bias": np.zeros(160, np.float32), "wlin": np.zeros(40, np.float32),
             "blin": np.zeros(1, np.float32)}
        p = self.params
        self.lib.train_backward(ctypes.c_int(dy.shape[0]), ctypes.c_int(dy.shape[1]), _ptr(self.x, f),
                                _ptr(p["whh"], f), _ptr(p["wlin"], f), _ptr(self.cache, f), _ptr(dy, f),
                                _ptr(g["wih"], f), _ptr(g["whh"], f), _ptr(g["bias"], f),
                                _ptr(g["wlin"], f), _ptr(g["blin"], f), _ptr(self.work, f))
        return g
