"""Geometry of the editor face: control bounds, strip formats and defaults.

Everything the renderer and the contact sheet place is derived from these
tables, so the background's scales line up with the controls the editor puts
on top of it. Coordinates are in the 1701 x 1889 design space. Parameter ranges and
defaults come from resources/parameters.json, the plug-in's parameter table.
"""

import json
import math
import os

DESIGN_W, DESIGN_H = 1701, 1889

# name: (x, y, w, h)
BOUNDS = {
    "drive": (401, 1000, 237, 232),
    "output": (831, 999, 237, 232),
    "decay": (400, 1333, 232, 221),
    "ratio": (841, 1337, 229, 229),
    "lf_gain": (1326, 1438, 202, 213),
    "hf_gain": (1326, 753, 202, 213),
    "lf_freq": (1308, 1108, 226, 245),
    "hf_freq": (1308, 427, 226, 245),
    "in_trim": (1293, 21, 75, 75),
    "out_trim": (1373, 21, 75, 75),
    "dry_mix": (1454, 21, 75, 75),
    "low_pass": (1185, 21, 75, 75),
    "high_pass": (1099, 21, 75, 75),
    "hf_button": (1468, 316, 100, 87),
    "lf_button": (1468, 997, 100, 87),
    "ag_button": (706, 959, 100, 87),
    "ultra_button": (1268, 200, 100, 87),
    "hmode_button": (73, 682, 179, 146),
    "power_button": (50, 173, 226, 234),
    "prepost_button": (1355, 1731, 168, 73),
    "preset_box": (399, -4, 400, 120),
    "save": (960, 25, 66, 133),
    "delete": (1016, 25, 66, 133),
    "previous": (838, 27, 60, 120),
    "next": (876, 27, 60, 120),
    "needle": (427, 263, 649, 324),
    "meter_left": (107, 800, 46, 980),
    "meter_right": (181, 800, 46, 980),
}


def centre(name):
    x, y, w, h = BOUNDS[name]
    return x + w / 2.0, y + h / 2.0


# Knob strips: file, frame size, frame count, the index formula the editor
# applies to the normalised value t, and the parameter range and default.
def _ceil_index(mult, offset=0):
    return lambda t: int(math.ceil(mult * t)) + offset


def _trim_index(t):
    f = int(math.ceil(128 * t))
    return f if f >= 65 else 64 - f


KNOB_STRIPS = {
    "trim": dict(file="trim_knob_strip.png", frame=(64, 64), frames=130, index=_trim_index),
    "low_pass": dict(file="lowpass_knob_strip.png", frame=(64, 64), frames=60, index=_ceil_index(58)),
    "small": dict(file="small_knob_strip.png", frame=(64, 64), frames=60, index=_ceil_index(58)),
    "shelf_gain": dict(file="shelf_gain_knob_strip.png", frame=(202, 213), frames=60, index=_ceil_index(58, 1)),
    "large": dict(file="large_knob_strip.png", frame=(237, 232), frames=60, index=_ceil_index(58)),
    "decay": dict(file="decay_switch_strip.png", frame=(232, 221), frames=6, index=_ceil_index(5)),
    "ratio": dict(file="ratio_switch_strip.png", frame=(229, 229), frames=5, index=_ceil_index(4)),
    "shelf_freq": dict(file="shelf_freq_knob_strip.png", frame=(226, 245), frames=60, index=_ceil_index(59)),
}

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(_ROOT, "resources", "parameters.json")) as _f:
    PARAMETERS = {p["id"]: p for p in json.load(_f)["parameters"]}

# control: (strip, parameter ID)
_KNOB_PARAMETERS = {
    "drive": ("large", "driveKnob"),
    "output": ("large", "outPKnob"),
    "decay": ("decay", "DecayKnob"),
    "ratio": ("ratio", "RatioKnob"),
    "lf_gain": ("shelf_gain", "LFKnob"),
    "hf_gain": ("shelf_gain", "HFKnob"),
    "lf_freq": ("shelf_freq", "LFFreqKnob"),
    "hf_freq": ("shelf_freq", "HFFreqKnob"),
    "in_trim": ("trim", "intrimKnob"),
    "out_trim": ("trim", "outtrimKnob"),
    "dry_mix": ("small", "drymixKnob"),
    "low_pass": ("low_pass", "lpKnob"),
    "high_pass": ("small", "hpKnob"),
}

# control: (strip, parameter minimum, maximum, default)
KNOBS = {
    control: (strip, PARAMETERS[pid]["minimum"], PARAMETERS[pid]["maximum"], PARAMETERS[pid]["default"])
    for control, (strip, pid) in _KNOB_PARAMETERS.items()
}


def knob_frame(control, value=None):
    strip, lo, hi, default = KNOBS[control]
    v = default if value is None else value
    return KNOB_STRIPS[strip]["index"]((v - lo) / (hi - lo))


# Two-frame images: file, frame size, the control that shows it, its default
# state (upper frame = off / normal, lower = on / pressed).
TOGGLES = {
    control: (file, frame, PARAMETERS[pid]["default"])
    for control, (file, frame, pid) in {
        "hf_button": ("eq_toggle.png", (100, 87), "HFButton"),
        "lf_button": ("eq_toggle.png", (100, 87), "LFButton"),
        "ag_button": ("autogain_toggle.png", (100, 87), "AGButton"),
        "ultra_button": ("ultra_toggle.png", (100, 87), "ultraButton"),
        "hmode_button": ("hmode_toggle.png", (179, 146), "HModeButton"),
        "power_button": ("power_toggle.png", (226, 234), "powerButton"),
        "prepost_button": ("prepost_toggle.png", (168, 73), "PREPOSTButton"),
    }.items()
}

PRESET_BUTTONS = {
    "save": "save_button.png",
    "delete": "delete_button.png",
    "previous": "previous_button.png",
    "next": "next_button.png",
}
PRESET_BUTTON_FRAME = (60, 60)

NEEDLE_FILE = "needle_strip.png"
NEEDLE_FRAME = (567, 306)
NEEDLE_FRAMES = 60
NEEDLE_REST_FRAME = 59

METER_FILE = "meter_strip.png"
METER_FRAME = (4, 140)
METER_FRAMES = 141
METER_CLIP_FILE = "meter_clip.png"

# Knob sweeps, in degrees clockwise from twelve o'clock.
SWEEP = 150.0
RATIO_ANGLES = [-60.0, -30.0, 0.0, 30.0, 60.0]
DECAY_ANGLES = [-75.0, -45.0, -15.0, 15.0, 45.0, 75.0]

# The needle turns about a pivot hidden below the meter face; coordinates in
# the design space.
NEEDLE_PIVOT = (751.5, 668.0)
NEEDLE_SWEEP = 47.0
NEEDLE_TIP_R = 350.0
NEEDLE_HIDDEN_R = 122.0


def needle_angle(frame):
    """Frame 0 rests at the right end, frame 59 at the left end."""
    p = 1.0 - frame / (NEEDLE_FRAMES - 1.0)
    return -NEEDLE_SWEEP + 2.0 * NEEDLE_SWEEP * p


def vu_position(db):
    """Position along the needle scale (0 left, 1 right) of a VU mark."""
    a = 10.0 ** (db / 20.0)
    lo, hi = 10.0 ** (-20 / 20.0), 10.0 ** (3 / 20.0)
    return (a - lo) / (hi - lo)


def meter_bar_top(amplitude):
    """Design-space y of the top of the level bar for a linear amplitude."""
    x, y, w, h = BOUNDS["meter_left"]
    k = min(amplitude * METER_FRAMES, 60.0)
    return y + (METER_FRAME[1] - k) * h / METER_FRAME[1]
