"""Renders every editor picture into resources/images, copies the display
typeface into resources/fonts and writes the contact sheets.

Usage: render.py <repo-root>   (run through render_all.sh, which pins the
fonts that cairo may see)
"""

import os
import re
import shutil
import sys

import numpy as np
from PIL import Image

import background
import draw
import knobs
import layout
import switches

FONT_SOURCE = "/usr/share/fonts/truetype/karmilla/Karmilla-Bold.ttf"
FONT_COPYRIGHT = "/usr/share/doc/fonts-karmilla/copyright"

# The large strips, stored with a 256-colour palette.
PALETTE = {"large_knob_strip.png", "shelf_freq_knob_strip.png", "shelf_gain_knob_strip.png", "needle_strip.png"}


def licence_text():
    """The font's OFL stanza from its Debian copyright file, unfolded."""
    with open(FONT_COPYRIGHT, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^License: OFL-1\.1\n((?: .*\n?)+)", text, re.M)
    if not m:
        raise RuntimeError("no OFL stanza in " + FONT_COPYRIGHT)
    lines = []
    for line in m.group(1).splitlines():
        line = line[1:]
        lines.append("" if line == "." else line)
    return "\n".join(lines).rstrip() + "\n"


def copy_font(root):
    fonts = os.path.join(root, "resources", "fonts")
    os.makedirs(fonts, exist_ok=True)
    shutil.copyfile(FONT_SOURCE, os.path.join(fonts, "display_font.ttf"))
    with open(os.path.join(fonts, "display_font_LICENSE.txt"), "w", encoding="utf-8") as f:
        f.write("display_font.ttf is Karmilla Bold, unmodified, from Debian's fonts-karmilla package.\n\n")
        f.write(licence_text())


def frame(strip_array, index, frame_h):
    return strip_array[index * frame_h : (index + 1) * frame_h]


def place(canvas, img, x, y, w, h):
    """Alpha-composites img stretched to (x, y, w, h), as the editor draws it."""
    if img.shape[1] != w or img.shape[0] != h:
        img = np.asarray(Image.fromarray(img, "RGBA").resize((w, h), Image.BILINEAR))
    x0, y0 = max(x, 0), max(y, 0)
    x1, y1 = min(x + w, canvas.shape[1]), min(y + h, canvas.shape[0])
    src = img[y0 - y : y1 - y, x0 - x : x1 - x].astype(np.float64)
    dst = canvas[y0:y1, x0:x1].astype(np.float64)
    a = src[..., 3:4] / 255.0
    dst[..., :3] = src[..., :3] * a + dst[..., :3] * (1 - a)
    canvas[y0:y1, x0:x1] = np.rint(dst).astype(np.uint8)


def contact_sheet(images, font_path):
    """The face with every control at its default, meters empty."""
    sheet = images["background.png"].copy()
    for control in layout.KNOBS:
        strip = layout.KNOB_STRIPS[layout.KNOBS[control][0]]
        fh = strip["frame"][1]
        place(sheet, frame(images[strip["file"]], layout.knob_frame(control), fh), *layout.BOUNDS[control])
    for control, (file, (fw, fh), on) in layout.TOGGLES.items():
        place(sheet, frame(images[file], 1 if on else 0, fh), *layout.BOUNDS[control])
    for name, file in layout.PRESET_BUTTONS.items():
        x, y, w, h = layout.BOUNDS[name]
        place(sheet, frame(images[file], 0, layout.PRESET_BUTTON_FRAME[1]), x, y, w, h // 2)
    place(sheet, frame(images[layout.NEEDLE_FILE], layout.NEEDLE_REST_FRAME, layout.NEEDLE_FRAME[1]), *layout.BOUNDS["needle"])
    preset_name(sheet, font_path)
    return sheet


def preset_name(sheet, font_path):
    """What the editor's preset box draws over the background: the current
    preset's name at height 36 in the display face, and the box's arrow."""
    from PIL import ImageDraw, ImageFont

    x, y, w, h = layout.BOUNDS["preset_box"]
    im = Image.fromarray(sheet, "RGBA")
    d = ImageDraw.Draw(im)
    f = ImageFont.truetype(font_path, 36)
    d.text((x + 14, y + h / 2), "Default", font=f, fill=(255, 255, 255, 255), anchor="lm")
    ax, ay = x + w - 26, y + h / 2
    d.polygon([(ax - 9, ay - 5), (ax + 9, ay - 5), (ax, ay + 6)], fill=(220, 220, 220, 255))
    sheet[:] = np.asarray(im)


def main(root):
    out = os.path.join(root, "resources", "images")
    os.makedirs(out, exist_ok=True)
    images = {}

    def save(array, name, opaque=False):
        images[name] = draw.save_png(array, os.path.join(out, name), opaque, palette=name in PALETTE)

    knobs.render_all(save)
    switches.render_all(save)
    save(background.render(), "background.png", opaque=True)
    copy_font(root)

    sheet = contact_sheet(images, os.path.join(root, "resources", "fonts", "display_font.ttf"))
    tools = os.path.join(root, "tools", "artwork")
    draw.save_png(sheet, os.path.join(tools, "contact_sheet.png"), opaque=True)
    small = Image.fromarray(sheet[..., :3], "RGB").resize((510, 566), Image.LANCZOS)
    small.save(os.path.join(tools, "contact_sheet_small.png"), optimize=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]))
