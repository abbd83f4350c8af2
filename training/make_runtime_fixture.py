"""Writes the small fixture that checks the C++ LSTM runtime against PyTorch:
two models with random weights in the model-file format (one plain, one with
a conditioning input) and PyTorch's output for a fixed input.

    /usr/bin/python3 training/make_runtime_fixture.py [--out tests/data]

Files written:
    runtime_fixture_plain.json        model file, "input_size": 1
    runtime_fixture_conditioned.json  model file, "input_size": 2
    runtime_fixture_expected.json     {"plain": {"input", "output"},
                                       "conditioned": {"input", "blocks", "output"}}

"blocks" lists [sample count, conditioning value] per process call; within
a call the conditioning value ramps as the runtime ramps it (float32:
prev + (i + 1) * ((value - prev) / count)), starting from 0. Every output is
the network output plus the audio input, from zero state. The script is
deterministic: run it again only to change the fixture."""

import argparse
import json
import os

import numpy as np
import torch

HIDDEN = 40
SAMPLES = 3000


def random_network(inputs, seed):
    """PyTorch's LSTM with weights spread wider than its default, so that the
    gates reach well into saturation on both sides."""
    g = torch.Generator().manual_seed(seed)
    rec = torch.nn.LSTM(inputs, HIDDEN, batch_first=True)
    lin = torch.nn.Linear(HIDDEN, 1)

    def uniform(shape, scale):
        return (torch.rand(shape, generator=g) * 2.0 - 1.0) * scale

    with torch.no_grad():
        rec.weight_ih_l0.copy_(uniform(rec.weight_ih_l0.shape, 6.0))
        rec.weight_hh_l0.copy_(uniform(rec.weight_hh_l0.shape, 0.5))
        rec.bias_ih_l0.copy_(uniform(rec.bias_ih_l0.shape, 1.5))
        rec.bias_hh_l0.copy_(uniform(rec.bias_hh_l0.shape, 1.5))
        lin.weight.copy_(uniform(lin.weight.shape, 0.6))
        lin.bias.copy_(uniform(lin.bias.shape, 0.1))
    return rec, lin


def float_text(v):
    # numpy prints a float32 as the shortest text that parses back to it.
    return str(np.float32(v))


def array_text(a):
    a = np.asarray(a, dtype=np.float32)
    if a.ndim == 1:
        return "[" + ",".join(float_text(v) for v in a) + "]"
    return "[" + ",".join(array_text(row) for row in a) + "]"


def model_file_text(rec, lin, inputs):
    header = {"model": "SimpleRNN", "input_size": inputs, "skip": 1, "output_size": 1,
              "unit_type": "LSTM", "num_layers": 1, "hidden_size": HIDDEN, "bias_fl": True}
    arrays = {
        "rec.weight_ih_l0": rec.weight_ih_l0, "rec.weight_hh_l0": rec.weight_hh_l0,
        "rec.bias_ih_l0": rec.bias_ih_l0, "rec.bias_hh_l0": rec.bias_hh_l0,
        "lin.weight": lin.weight, "lin.bias": lin.bias,
    }
    body = ",".join(json.dumps(k) + ":" + array_text(v.detach().numpy()) for k, v in arrays.items())
    return '{"model_data":' + json.dumps(header, separators=(",", ":")) + ',"state_dict":{' + body + "}}"


def test_input(n, seed):
    """Quiet and loud passages: a decaying tone over noise, a full-scale
    burst, a step, silence."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) / 48000.0
    x = 0.02 * rng.standard_normal(n)
    x += np.sin(2 * np.pi * 440.0 * t) * np.exp(-t * 30.0) * 0.8
    a, b = n // 3, n // 2
    x[a:b] = np.sign(np.sin(2 * np.pi * 150.0 * t[a:b])) * 1.5
    x[b:b + n // 10] = 0.4
    x[-n // 10:] = 0.0
    return x.astype(np.float32)


def run(rec, lin, frames):
    with torch.no_grad():
        out, _ = rec(torch.from_numpy(frames[None]))
        return lin(out)[0, :, 0].numpy().astype(np.float32)


def conditioning_values(blocks):
    values, prev = [], np.float32(0.0)
    for count, value in blocks:
        value = np.float32(value)
        if value != prev:
            step = np.float32((value - prev) / np.float32(count))
            values += [np.float32(prev + np.float32(i + 1) * step) for i in range(count)]
        else:
            values += [value] * count
        prev = value
    return np.array(values, dtype=np.float32)


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--out", default=os.path.join(here, "..", "tests", "data"))
    args = p.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    torch.set_num_threads(1)

    x = test_input(SAMPLES, 7)
    expected = {}

    rec, lin = random_network(1, 1234)
    with open(os.path.join(args.out, "runtime_fixture_plain.json"), "w") as f:
        f.write(model_file_text(rec, lin, 1))
    y = run(rec, lin, x[:, None]) + x
    expected["plain"] = {"input": x, "output": y}

    # Blocks of uneven length; equal neighbours exercise the calls without a ramp.
    blocks, total, k = [], 0, 0
    pattern = [(64, 0.25), (64, 0.25), (100, 1.0), (7, -0.5), (256, -0.5), (1, 0.75), (300, 0.0)]
    while total < SAMPLES:
        count, value = pattern[k % len(pattern)]
        count = min(count, SAMPLES - total)
        blocks.append((count, value + 0.1 * (k // len(pattern))))
        total += count
        k += 1
    cond = conditioning_values(blocks)

    rec, lin = random_network(2, 4321)
    with open(os.path.join(args.out, "runtime_fixture_conditioned.json"), "w") as f:
        f.write(model_file_text(rec, lin, 2))
    y = run(rec, lin, np.stack([x, cond], axis=1)) + x
    expected["conditioned"] = {"input": x, "output": y,
                               "blocks": [[c, float(np.float32(v))] for c, v in blocks]}

    def section(d):
        parts = []
        for key, value in d.items():
            text = array_text(value) if isinstance(value, np.ndarray) else json.dumps(value)
            parts.append(json.dumps(key) + ":" + text)
        return "{" + ",".join(parts) + "}"

    with open(os.path.join(args.out, "runtime_fixture_expected.json"), "w") as f:
        f.write("{" + ",".join(json.dumps(k) + ":" + section(v) for k, v in expected.items()) + "}\n")
    print("wrote the runtime fixture to", os.path.abspath(args.out))


if __name__ == "__main__":
    main()
