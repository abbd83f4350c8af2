"""Film strips of the knobs and rotary switches.

Light always falls from the upper left, so each knob's body (turned metal
skirt, bakelite cap, their highlights) is rendered once and only the parts
that turn with the shaft - pointer lines, the chicken-head switch bodies, the
lit arcs - change from frame to frame.
"""

import math

import cairo
import numpy as np

import draw
import layout

ALUMINIUM = np.array([0.80, 0.80, 0.79])
BAKELITE = np.array([0.075, 0.072, 0.07])
AMBER = (1.0, 0.60, 0.14)


def knob_angle(t):
    return -layout.SWEEP + 2.0 * layout.SWEEP * t


def frame_t(strip, i):
    """Normalised value that frame i of a strip shows."""
    if strip in ("small", "low_pass", "large"):
        return min(i, 58) / 58.0
    if strip == "shelf_gain":
        return max(i - 1, 0) / 58.0
    if strip == "shelf_freq":
        return i / 59.0
    if strip == "trim":
        if i in (0, 65):
            return 0.5
        if i < 65:
            return (64 - i) / 128.0
        return min(i, 128) / 128.0
    raise ValueError(strip)


def spun_skirt(w, h, cx, cy, skirt_r, inner_r):
    """Spun aluminium disc: anisotropic highlights from the turning marks,
    a conical slope from inner_r outwards and a chamfered rim."""
    x, y = draw.grid(w, h, cx, cy)
    r = np.hypot(x, y)
    th = np.arctan2(x, -y)
    light = math.radians(-40.0)
    skirt = draw.disc(w, h, cx, cy, skirt_r)
    rings = np.interp(r, np.arange(0, skirt_r + 2, 0.5), draw.noise(1, int((skirt_r + 2) * 2), 11, 0.6)[0])
    spun = 0.66 + 0.16 * np.cos(2 * (th - light - 0.35)) + 0.05 * np.cos(4 * (th - light))
    cone = 0.10 * np.cos(th - light) * np.clip((r - inner_r) / max(skirt_r - inner_r, 1), 0, 1)
    lum = spun + cone + 0.025 * rings
    metal = ALUMINIUM[None, None, :] * lum[..., None]
    metal = draw.shade(metal, draw.emboss(skirt, 1.6), 0.5, 0.55)
    chamfer = np.clip((r - (skirt_r - 4.0)) / 4.0, 0, 1) * skirt
    metal = metal * (1 + chamfer[..., None] * (0.28 * np.cos(th - light) - 0.12)[..., None])
    return np.clip(metal, 0, 1), skirt


def turned_body(w, h, cx, cy, skirt_r, cap_r):
    """Static part of a skirted knob: spun aluminium skirt and a black cap."""
    x, y = draw.grid(w, h, cx, cy)
    r = np.hypot(x, y)
    th = np.arctan2(x, -y)
    light = math.radians(-40.0)
    metal, skirt = spun_skirt(w, h, cx, cy, skirt_r, cap_r)
    cap = draw.disc(w, h, cx, cy, cap_r)
    cap_shadow = np.roll(np.roll(draw.ndimage.gaussian_filter(cap, cap_r * 0.12), 4, 0), 3, 1)
    metal *= (1.0 - 0.55 * cap_shadow)[..., None]
    out = draw.layer(metal, skirt)

    # cap: a side wall with fine knurls, then a slightly domed top
    top_r = cap_r * 0.86
    wall = np.clip((r - top_r) / (cap_r - top_r), 0, 1)
    knurl = 0.5 + 0.5 * np.cos(th * 48)
    wall_lum = 0.10 + 0.10 * np.cos(th - light) + 0.05 * knurl * (wall > 0)
    top = draw.disc(w, h, cx, cy, top_r)
    hx, hy = -0.38 * top_r, -0.42 * top_r
    specular = np.exp(-((x - hx) ** 2 + (y - hy) ** 2) / (2 * (0.33 * top_r) ** 2))
    top_lum = 0.085 + 0.03 * (-(x * 0.55 + y * 0.75) / top_r) + 0.20 * specular
    lum = np.where(top > 0.5, top_lum, wall_lum)
    col = np.repeat(np.clip(lum, 0, 1)[..., None], 3, axis=2) * (BAKELITE / BAKELITE.mean())[None, None, :] * 0.9
    col = draw.shade(col, draw.emboss(cap, 1.4), 0.35, 0.5)
    col = draw.shade(col, draw.emboss(top, 1.0) * 0.6, 0.3, 0.3)
    return draw.compose(out, draw.layer(col, cap))


def pointer_lines(ctx, cx, cy, deg, cap_r, skirt_r, width):
    """Cream index line on the cap and a black one on the skirt."""
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    x0, y0 = draw.polar(cx, cy, cap_r * 0.30, deg)
    x1, y1 = draw.polar(cx, cy, cap_r * 0.80, deg)
    ctx.set_line_width(width + 1.6)
    ctx.set_source_rgba(0, 0, 0, 0.7)
    ctx.move_to(x0, y0)
    ctx.line_to(x1, y1)
    ctx.stroke()
    ctx.set_line_width(width)
    ctx.set_source_rgb(0.95, 0.92, 0.84)
    ctx.move_to(x0, y0)
    ctx.line_to(x1, y1)
    ctx.stroke()
    if skirt_r > cap_r:
        x0, y0 = draw.polar(cx, cy, cap_r + 3.0, deg)
        x1, y1 = draw.polar(cx, cy, skirt_r - 3.5, deg)
        ctx.set_line_cap(cairo.LINE_CAP_BUTT)
        ctx.set_line_width(width * 0.9)
        ctx.set_source_rgb(0.06, 0.06, 0.06)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()


KNOB_SHAPES = {
    # strip: skirt radius, cap radius, pointer width; the centre is the frame's
    "large": (92.0, 64.0, 6.0),
    "shelf_freq": (80.0, 56.0, 5.0),
    "shelf_gain": (70.0, 48.0, 4.6),
}


def knob_geometry(strip):
    fw, fh = layout.KNOB_STRIPS[strip]["frame"]
    skirt, cap, width = KNOB_SHAPES[strip]
    return fw / 2.0, fh / 2.0, skirt, cap, width


def render_skirted(strip):
    strip_info = layout.KNOB_STRIPS[strip]
    fw, fh = strip_info["frame"]
    cx, cy, skirt_r, cap_r, width = knob_geometry(strip)
    body = draw.from_float(turned_body(fw, fh, cx, cy, skirt_r, cap_r))
    frames = []
    for i in range(strip_info["frames"]):
        s = draw.surface(fw, fh)
        ctx = cairo.Context(s)
        ctx.set_source_surface(body, 0, 0)
        ctx.paint()
        pointer_lines(ctx, cx, cy, knob_angle(frame_t(strip, i)), cap_r, skirt_r, width)
        frames.append(draw.to_rgba(s))
    return np.concatenate(frames, axis=0)


# Rotary switches: chicken-head knobs on a round base.
SWITCH_SHAPE = dict(base_r=54.0, body_r=40.0, nose_r=88.0, tip_r=11.0, tail_r=50.0)


def chicken_head(ctx, cx, cy, deg, s=SWITCH_SHAPE):
    ctx.save()
    ctx.translate(cx, cy)
    ctx.rotate(math.radians(deg))
    ctx.arc(0, 0, s["body_r"], 0, 2 * math.pi)
    ctx.fill()
    ctx.move_to(-s["body_r"] * 0.78, -s["body_r"] * 0.55)
    ctx.line_to(-s["tip_r"], -s["nose_r"] + s["tip_r"])
    ctx.arc(0, -s["nose_r"] + s["tip_r"], s["tip_r"], math.pi, 2 * math.pi)
    ctx.line_to(s["body_r"] * 0.78, -s["body_r"] * 0.55)
    ctx.close_path()
    ctx.fill()
    ctx.move_to(-s["body_r"] * 0.70, s["body_r"] * 0.6)
    ctx.curve_to(-s["body_r"] * 0.5, s["tail_r"], s["body_r"] * 0.5, s["tail_r"], s["body_r"] * 0.70, s["body_r"] * 0.6)
    ctx.close_path()
    ctx.fill()
    ctx.restore()


def render_switch(strip, angles):
    strip_info = layout.KNOB_STRIPS[strip]
    fw, fh = strip_info["frame"]
    cx, cy = fw / 2.0, fh / 2.0
    s = SWITCH_SHAPE
    x, y = draw.grid(fw, fh, cx, cy)
    base_col, base = spun_skirt(fw, fh, cx, cy, s["base_r"], s["body_r"] * 0.8)
    frames = []
    for deg in angles:
        m = draw.mask_of(fw, fh, lambda c: (c.set_source_rgb(1, 1, 1), chicken_head(c, cx, cy, deg)))
        shadow = np.roll(np.roll(draw.ndimage.gaussian_filter(m, 4.0), 6, 0), 4, 1)
        under = draw.layer(base_col * (1.0 - 0.6 * shadow)[..., None], base)
        term = draw.emboss(m, 6.0)
        glint = np.clip(term, 0, 1) ** 2
        col = np.repeat((0.075 + 0.02 * (-(x * 0.5 + y * 0.7) / s["nose_r"]))[..., None], 3, axis=2)
        col = draw.shade(col, term, 0.42, 0.7) + 0.25 * glint[..., None]
        body = draw.compose(under, draw.layer(np.clip(col, 0, 1), m))
        surf = draw.from_float(body)
        ctx = cairo.Context(surf)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        x0, y0 = draw.polar(cx, cy, 14.0, deg)
        x1, y1 = draw.polar(cx, cy, s["nose_r"] - 13.0, deg)
        ctx.set_line_width(7.0)
        ctx.set_source_rgba(0, 0, 0, 0.7)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()
        ctx.set_line_width(5.0)
        ctx.set_source_rgb(0.95, 0.92, 0.84)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()
        frames.append(draw.to_rgba(surf))
    return np.concatenate(frames, axis=0)


# Small knobs with a lit arc around them (64 x 64, shown at 75 x 75).
SMALL = dict(cap_r=17.5, ring_r=20.5, arc_r=26.5, arc_w=4.6)


def small_body():
    return turned_body(64, 64, 32.0, 32.0, SMALL["ring_r"], SMALL["cap_r"])


def arc(ctx, cx, cy, r, t0, t1):
    a0 = math.radians(knob_angle(t0) - 90.0)
    a1 = math.radians(knob_angle(t1) - 90.0)
    ctx.new_path()
    ctx.arc(cx, cy, r, a0, a1)


def render_small(strip):
    strip_info = layout.KNOB_STRIPS[strip]
    body = draw.from_float(small_body())
    c = 32.0
    frames = []
    for i in range(strip_info["frames"]):
        t = frame_t(strip, i)
        if strip == "small":
            lit = (0.0, t)
        elif strip == "low_pass":
            lit = (t, 1.0)
        else:
            lit = (min(t, 0.5), max(t, 0.5))
        s = draw.surface(64, 64)
        ctx = cairo.Context(s)
        ctx.set_line_cap(cairo.LINE_CAP_BUTT)
        arc(ctx, c, c, SMALL["arc_r"], 0.0, 1.0)
        ctx.set_line_width(SMALL["arc_w"] + 1.6)
        ctx.set_source_rgb(0.05, 0.045, 0.04)
        ctx.stroke()
        arc(ctx, c, c, SMALL["arc_r"], 0.0, 1.0)
        ctx.set_line_width(SMALL["arc_w"] - 1.0)
        ctx.set_source_rgb(0.22, 0.13, 0.06)
        ctx.stroke()
        if lit[1] - lit[0] > 1e-6:
            arc(ctx, c, c, SMALL["arc_r"], lit[0], lit[1])
            ctx.set_line_width(SMALL["arc_w"] - 0.6)
            ctx.set_source_rgb(*AMBER)
            ctx.stroke()
            arc(ctx, c, c, SMALL["arc_r"], lit[0], lit[1])
            ctx.set_line_width(1.4)
            ctx.set_source_rgb(1.0, 0.9, 0.65)
            ctx.stroke()
        ctx.set_source_surface(body, 0, 0)
        ctx.paint()
        pointer_lines(ctx, c, c, knob_angle(t), SMALL["cap_r"] * 1.15, 0.0, 2.6)
        frames.append(draw.to_rgba(s))
    return np.concatenate(frames, axis=0)


def render_all(save):
    for strip in ("large", "shelf_freq", "shelf_gain"):
        save(render_skirted(strip), layout.KNOB_STRIPS[strip]["file"])
    save(render_switch("decay", layout.DECAY_ANGLES), layout.KNOB_STRIPS["decay"]["file"])
    save(render_switch("ratio", layout.RATIO_ANGLES), layout.KNOB_STRIPS["ratio"]["file"])
    for strip in ("small", "low_pass", "trim"):
        save(render_small(strip), layout.KNOB_STRIPS[strip]["file"])
