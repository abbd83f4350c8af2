"""Writes PyTorch's output for every shipped model file on one fixed input, so
that the C++ runtime can be checked against it.

    /usr/bin/python3 training/export_reference.py [--out tests/data/shipped_model_outputs.bin]

Format, little-endian:
    8 bytes   "ZNDKREF1"
    uint32    model count M (75)
    uint32    sample count N
    float32   input[N]
    float32   output[M][N]   model m (file model_mm_*.json) from zero state
Run it again whenever resources/models/ changes."""

import argparse
import os
import struct
import sys

import numpy as np

import settings

MAGIC = b"ZNDKREF1"
SAMPLES = 4096


def reference_input(n=SAMPLES):
    """Rising sweep whose level climbs from -60 to 0 dBFS, a full-scale burst
    of square wave, then silence: quiet, loud and decaying states."""
    t = np.arange(n, dtype=np.float64)
    a = int(n * 0.6)
    b = int(n * 0.8)
    x = np.zeros(n)
    ph = np.cumsum(np.geomspace(50.0, 8000.0, a) / 44100.0)
    x[:a] = np.sin(2 * np.pi * ph) * 10 ** (np.linspace(-60, 0, a) / 20)
    x[a:b] = np.sign(np.sin(2 * np.pi * 220.0 * t[a:b] / 44100.0)) * 0.9
    return x.astype(np.float32)


def compute(model_paths, x):
    import torch
    import model as model_mod
    torch.set_num_threads(1)
    return np.stack([model_mod.run_torch(model_mod.read_model_file(p), x) for p in model_paths])


def write(path, x, outputs):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".part", "wb") as f:
        f.write(MAGIC + struct.pack("<II", outputs.shape[0], len(x)))
        f.write(np.asarray(x, "<f4").tobytes())
        f.write(np.asarray(outputs, "<f4").tobytes())
    os.replace(path + ".part", path)


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != MAGIC:
        raise ValueError("not a reference output file")
    m, n = struct.unpack("<II", data[8:16])
    arr = np.frombuffer(data[16:], "<f4")
    if arr.size != n * (m + 1):
        raise ValueError("truncated reference output file")
    return arr[:n], arr[n:].reshape(m, n)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--out", default=os.path.join(settings.repo_dir(), "tests", "data",
                                                 "shipped_model_outputs.bin"))
    p.add_argument("--models-dir", default=settings.models_dir(),
                   help="where the model files are (e.g. a checkout of the staged files, "
                        "while training keeps replacing the ones in the work tree)")
    args = p.parse_args(argv)
    paths = [os.path.join(args.models_dir, s.file_name) for s in settings.all_models()]
    missing = [q for q in paths if not os.path.exists(q)]
    if missing:
        sys.exit("missing model files: " + ", ".join(os.path.basename(q) for q in missing))
    x = reference_input()
    write(args.out, x, compute(paths, x))
    print("wrote", args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
