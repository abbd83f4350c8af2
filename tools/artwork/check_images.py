#!/usr/bin/python3
"""Checks the editor's embedded pictures and typeface.

Usage: /usr/bin/python3 tools/artwork/check_images.py <repo-root>

Every picture must have the exact size and frame layout the editor's drawing
code assumes; a few content rules that the code also relies on are checked
too (the meter strip's rows, distinct toggle frames, the needle's direction).
Prints one line per file and exits non-zero if anything is wrong.

The table here is written out on its own, not imported from the renderer, so
that a mistake in the renderer's layout cannot hide itself.
"""

import os
import sys

import numpy as np
from PIL import Image

# file: (width, height, frames, frame width, frame height)
IMAGES = {
    "background.png": (1701, 1889, 1, 1701, 1889),
    "needle_strip.png": (567, 18360, 60, 567, 306),
    "trim_knob_strip.png": (64, 8320, 130, 64, 64),
    "lowpass_knob_strip.png": (64, 3840, 60, 64, 64),
    "small_knob_strip.png": (64, 3840, 60, 64, 64),
    "shelf_gain_knob_strip.png": (202, 12780, 60, 202, 213),
    "large_knob_strip.png": (237, 13920, 60, 237, 232),
    "decay_switch_strip.png": (232, 1326, 6, 232, 221),
    "ratio_switch_strip.png": (229, 1145, 5, 229, 229),
    "shelf_freq_knob_strip.png": (226, 14700, 60, 226, 245),
    "eq_toggle.png": (100, 174, 2, 100, 87),
    "autogain_toggle.png": (100, 174, 2, 100, 87),
    "ultra_toggle.png": (100, 174, 2, 100, 87),
    "hmode_toggle.png": (179, 292, 2, 179, 146),
    "power_toggle.png": (226, 468, 2, 226, 234),
    "prepost_toggle.png": (168, 146, 2, 168, 73),
    "save_button.png": (60, 120, 2, 60, 60),
    "delete_button.png": (60, 120, 2, 60, 60),
    "previous_button.png": (60, 120, 2, 60, 60),
    "next_button.png": (60, 120, 2, 60, 60),
    "meter_strip.png": (4, 19740, 141, 4, 140),
    "meter_clip.png": (4, 2, 1, 4, 2),
}

# The range of frames each knob look can show: (first, last).
USED_FRAMES = {
    "trim_knob_strip.png": (0, 128),
    "lowpass_knob_strip.png": (0, 58),
    "small_knob_strip.png": (0, 58),
    "shelf_gain_knob_strip.png": (1, 59),
    "large_knob_strip.png": (0, 58),
    "decay_switch_strip.png": (0, 5),
    "ratio_switch_strip.png": (0, 4),
    "shelf_freq_knob_strip.png": (0, 59),
}


def frames_of(rgba, n, fh):
    return [rgba[k * fh : (k + 1) * fh] for k in range(n)]


def check_meter(rgba):
    alpha = rgba[..., 3].reshape(141, 140, 4)
    for k in range(141):
        lit_rows = np.flatnonzero(alpha[k].max(axis=1) > 0)
        want = np.arange(140 - k, 139) if k >= 2 else np.array([], dtype=np.int64)
        if not np.array_equal(lit_rows, want):
            return f"frame {k} lights rows {lit_rows[:1]}..{lit_rows[-1:]} instead of {140 - k}..138"
        if k >= 2 and (alpha[k][want].min(axis=1) == 0).any():
            return f"frame {k} has a gap in a lit row"
        if k >= 3 and (alpha[k][140 - k : 138] != 255).any():
            return f"frame {k} has translucent pixels above its bottom row"
    return None


def check_content(name, rgba, n, fh):
    frames = frames_of(rgba, n, fh)
    if name == "background.png":
        if (rgba[..., 3] != 255).any():
            return "background has transparent pixels"
    elif name == "meter_strip.png":
        return check_meter(rgba)
    elif name == "meter_clip.png":
        if (rgba[..., 3] != 255).any() or not (rgba[..., 0] > rgba[..., 1] + 60).all():
            return "clip lamp is not an opaque red"
    elif n == 2:
        if np.array_equal(frames[0], frames[1]):
            return "both frames are the same"
    elif name == "needle_strip.png":
        def centroid(f):
            a = f[..., 3].astype(np.float64)
            if a.sum() == 0:
                return None
            return (a.sum(axis=0) * np.arange(f.shape[1])).sum() / a.sum()
        xs = [centroid(f) for f in frames]
        if any(x is None for x in xs):
            return "a needle frame is empty"
        if not all(a > b for a, b in zip(xs, xs[1:])):
            return "needle does not step from the right end (frame 0) to the left end (frame 59)"
    if name in USED_FRAMES:
        first, last = USED_FRAMES[name]
        for k in range(first, last):
            if np.array_equal(frames[k], frames[k + 1]):
                return f"frames {k} and {k + 1} are the same"
        if name == "trim_knob_strip.png" and not np.array_equal(frames[0], frames[65]):
            return "frames 0 and 65 (both the centre) differ"
    return None


def check_image(path, geometry):
    w, h, n, fw, fh = geometry
    try:
        with Image.open(path) as im:
            if im.format != "PNG":
                return f"not a PNG ({im.format})"
            size = im.size
            rgba = np.asarray(im.convert("RGBA"))
    except (OSError, ValueError) as e:
        return f"unreadable: {e}"
    if size != (w, h):
        return f"size {size[0]} x {size[1]}, want {w} x {h}"
    if fw != w or fh * n != h:
        return f"table error: {n} frames of {fw} x {fh} do not fill {w} x {h}"
    return check_content(os.path.basename(path), rgba, n, fh)


def check_font(fonts):
    path = os.path.join(fonts, "display_font.ttf")
    try:
        with open(path, "rb") as f:
            head = f.read(4)
    except OSError as e:
        return f"unreadable: {e}"
    if head not in (b"\x00\x01\x00\x00", b"true"):
        return "not a TrueType font"
    licences = [f for f in os.listdir(fonts) if f.startswith("display_font") and "LICEN" in f.upper()]
    if not licences or all(os.path.getsize(os.path.join(fonts, f)) == 0 for f in licences):
        return "no licence file beside it"
    return None


def main(root):
    images = os.path.join(root, "resources", "images")
    failed = 0
    for name, geometry in IMAGES.items():
        error = check_image(os.path.join(images, name), geometry)
        w, h, n, fw, fh = geometry
        if error:
            failed += 1
            print(f"FAIL {name}: {error}")
        else:
            print(f"ok   {name}: {w} x {h}, {n} frame{'s' if n > 1 else ''} of {fw} x {fh}")
    error = check_font(os.path.join(root, "resources", "fonts"))
    if error:
        failed += 1
        print(f"FAIL display_font.ttf: {error}")
    else:
        print("ok   display_font.ttf: TrueType, licence beside it")
    print(f"{len(IMAGES) + 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
