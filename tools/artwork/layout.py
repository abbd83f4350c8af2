"""Geometry of the editor face: control bounds, strip formats and defaults.

The face comes from resources/face_layout.json, which the editor embeds and
its tests check against, and the parameter ranges and defaults from
resources/parameters.json, the plug-in's parameter table: the background's
scales line up with the controls the editor puts on top of it. Coordinates
are in the 1701 x 1889 design space.
"""

import json
import math
import os

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _load(name):
    with open(os.path.join(_ROOT, "resources", name)) as f:
        return json.load(f)


PARAMETERS = {p["id"]: p for p in _load("parameters.json")["parameters"]}
FACE = _load("face_layout.json")

DESIGN_W, DESIGN_H = FACE["design"]

# name: (x, y, w, h)
BOUNDS = {c["control"]: tuple(c["bounds"]) for c in FACE["knobs"] + FACE["toggles"] + FACE["presetButtons"]}
BOUNDS.update({
    "preset_box": tuple(FACE["presetBox"]["bounds"]),
    "needle": tuple(FACE["needle"]["bounds"]),
    "meter_left": tuple(FACE["meters"]["left"]),
    "meter_right": tuple(FACE["meters"]["right"]),
})


def centre(name):
    x, y, w, h = BOUNDS[name]
    return x + w / 2.0, y + h / 2.0


# Knob strips: file, frame size, frame count and the index the editor draws
# for the normalised value t: ceil(steps t) + offset, or centre-out, where the
# lower half counts back from the centre frame.
def _strip_index(strip):
    steps, offset = strip["steps"], strip.get("offset", 0)
    if strip.get("centreOut"):
        centre = steps // 2

        def index(t):
            f = int(math.ceil(steps * t))
            return f if f > centre else centre - f
        return index
    return lambda t: int(math.ceil(steps * t)) + offset


KNOB_STRIPS = {
    name: dict(file=s["image"], frame=tuple(s["frame"]), frames=s["frames"], index=_strip_index(s))
    for name, s in FACE["strips"].items()
}

# control: (strip, parameter minimum, maximum, default)
KNOBS = {
    k["control"]: (k["strip"],) + tuple(PARAMETERS[k["parameter"]][f] for f in ("minimum", "maximum", "default"))
    for k in FACE["knobs"]
}


def knob_frame(control, value=None):
    strip, lo, hi, default = KNOBS[control]
    v = default if value is None else value
    return KNOB_STRIPS[strip]["index"]((v - lo) / (hi - lo))


# Two-frame images: file, frame size, the control that shows it, its default
# state (upper frame = off / normal, lower = on / pressed).
TOGGLES = {
    t["control"]: (t["image"], tuple(t["frame"]), PARAMETERS[t["parameter"]]["default"]) for t in FACE["toggles"]
}

PRESET_BUTTONS = {b["control"]: b["image"] for b in FACE["presetButtons"]}
PRESET_BUTTON_FRAME = tuple(FACE["presetButtonFrame"])

NEEDLE_FILE = FACE["needle"]["image"]
NEEDLE_FRAME = tuple(FACE["needle"]["frame"])
NEEDLE_FRAMES = FACE["needle"]["frames"]
NEEDLE_REST_FRAME = FACE["needle"]["restFrame"]

METER_FILE = FACE["meters"]["image"]
METER_FRAME = tuple(FACE["meters"]["frame"])
METER_FRAMES = FACE["meters"]["frames"]
METER_CLIP_FILE = FACE["meters"]["clip"]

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
