#!/usr/bin/python3
"""Writes the seed corpus of the state and preset fuzzers: valid state blocks
in the framework's binary value-tree format, as the plug-in saves them, with
the parameter set read from plugin/Parameters.h.

usage: fuzz/make_seed_corpus.py   (writes fuzz/corpus/state and fuzz/corpus/preset)
"""
import pathlib
import random
import re
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent


def parameters():
    text = (ROOT / "plugin" / "Parameters.h").read_text()
    ids = dict(re.findall(r'inline constexpr const char\* (\w+) = "(\w+)";', text))
    floats = [(ids[m[0]], float(m[1]), float(m[2]), float(m[3]), float(m[4]))
              for m in re.findall(r'\{ ParameterIDs::(\w+), "[^"]*", ([-\d.]+)f, ([-\d.]+)f, ([-\d.]+)f, ([-\d.]+)f \}', text)]
    bools = [(ids[m[0]], m[1] == "true")
             for m in re.findall(r'\{ ParameterIDs::(\w+), "[^"]*", (true|false) \}', text)]
    assert len(floats) == 13 and len(bools) == 8, (len(floats), len(bools))
    return floats, bools


def compressed_int(value):
    magnitude = abs(value)
    data = b""
    while magnitude:
        data += bytes([magnitude & 0xFF])
        magnitude >>= 8
    return bytes([len(data) | (0x80 if value < 0 else 0)]) + data


def string(text):
    return text.encode("utf-8") + b"\0"


def var(value):
    if isinstance(value, bool):
        return compressed_int(1) + bytes([2 if value else 3])
    if isinstance(value, float):
        return compressed_int(9) + bytes([4]) + struct.pack("<d", value)
    encoded = value.encode("utf-8") + b"\0"
    return compressed_int(len(encoded) + 1) + bytes([5]) + encoded


def tree(type_name, properties, children):
    out = string(type_name) + compressed_int(len(properties))
    for name, value in properties:
        out += string(name) + var(value)
    out += compressed_int(len(children))
    for child in children:
        out += child
    return out


def param(pid, value):
    return tree("PARAM", [("id", pid), ("value", float(value))], [])


def state(values, preset="Default", modified=False, order=sorted, extra=(), repeated=()):
    children = [param(pid, v) for pid, v in order(values.items())] + [param(pid, v) for pid, v in repeated]
    return tree("ZANDEK", [("Current_Selected_Preset", preset), ("Preset_Has_Been_Modified", modified), *extra],
                children)


def on_grid(low, high, step, x):
    return min(high, low + round((x - low) / step) * step)


def main():
    floats, bools = parameters()
    defaults = {pid: default for pid, _, _, _, default in floats}
    defaults.update({pid: 1.0 if default else 0.0 for pid, default in bools})
    maxima = {pid: high for pid, _, high, _, _ in floats} | {pid: 1.0 for pid, _ in bools}
    minima = {pid: low for pid, low, _, _, _ in floats} | {pid: 0.0 for pid, _ in bools}

    rng = random.Random(9)
    randoms = []
    for _ in range(3):
        values = {pid: on_grid(low, high, step, rng.uniform(low, high)) for pid, low, high, step, _ in floats}
        values.update({pid: float(rng.randint(0, 1)) for pid, _ in bools})
        randoms.append(values)

    missing_one = dict(defaults)
    del missing_one["driveKnob"]

    seeds = {
        "defaults": state(defaults),
        "maxima": state(maxima, preset="Loud", modified=True),
        "minima": state(minima),
        "random-1": state(randoms[0], preset="Warm Drums"),
        "random-2": state(randoms[1], preset="Sub/Folder Bass", modified=True),
        "random-3": state(randoms[2]),
        "missing-drive": state(missing_one),
        "reversed-with-extra-property": state(defaults, order=lambda items: sorted(items, reverse=True),
                                              extra=[("SomethingNewer", "kept")]),
        # the framework applies the last of several nodes with one id
        "repeated-node": state(defaults, repeated=[("LFKnob", maxima["LFKnob"])]),
    }

    for folder, suffix in (("state", ".bin"), ("preset", ".rcp")):
        target = ROOT / "fuzz" / "corpus" / folder
        target.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (target / (name + suffix)).write_bytes(data)
    print(f"wrote {len(seeds)} seeds each to fuzz/corpus/state and fuzz/corpus/preset")


if __name__ == "__main__":
    main()
