"""The faceplate: enamel panel, engraved captions and scales, the meter
face, the level meter window and the preset display, all placed around the
control bounds of the editor layout."""

import math

import cairo
import numpy as np

import draw
import knobs
import layout
import switches

W, H = layout.DESIGN_W, layout.DESIGN_H
ENAMEL = np.array([0.385, 0.445, 0.415])
CAPTION = 44
SCALE = 30


def enamel():
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    mottle = draw.noise(H // 8 + 1, W // 8 + 1, 1, 5.0)
    mottle = np.kron(mottle, np.ones((8, 8)))[:H, :W]
    mottle = draw.ndimage.gaussian_filter(mottle, 6.0)
    fine = draw.noise(H, W, 2, 1.2)
    light = 1.04 - 0.08 * (y / H) - 0.03 * (x / W)
    lum = light * (1.0 + 0.018 * mottle + 0.008 * fine)
    col = ENAMEL[None, None, :] * lum[..., None]
    edge = np.zeros((H, W))
    edge[6:-6, 6:-6] = 1.0
    col = draw.shade(col, draw.emboss(edge, 3.0), 0.35, 0.5)
    return draw.layer(col, np.ones((H, W)))


def soft_shadow(img, paint, blur, offset=(5, 8), alpha=0.5):
    m = draw.mask_of(W, H, paint)
    m = np.roll(np.roll(draw.ndimage.gaussian_filter(m, blur), offset[1], 0), offset[0], 1)
    img[..., :3] *= (1.0 - alpha * m)[..., None]


def circle(cx, cy, r):
    return lambda c: (c.arc(cx, cy, r, 0, 2 * math.pi), c.fill())


def rect(x, y, w, h, r):
    return lambda c: (switches.rounded_rect(c, x, y, w, h, r), c.fill())


def engraved_line(ctx, path, width=2.0):
    for dx, dy, rgba, lw in ((-0.8, -0.8, (0, 0, 0, 0.45), width + 0.6), (0.8, 0.8, (1, 1, 1, 0.16), width), (0, 0, draw.CREAM + (0.85,), width)):
        ctx.save()
        ctx.translate(dx, dy)
        ctx.new_path()
        path(ctx)
        ctx.set_source_rgba(*rgba)
        ctx.set_line_width(lw)
        ctx.stroke()
        ctx.restore()


def tick(ctx, cx, cy, r0, r1, deg, width):
    def p(c):
        c.move_to(*draw.polar(cx, cy, r0, deg))
        c.line_to(*draw.polar(cx, cy, r1, deg))

    engraved_line(ctx, p, width)


def dot(ctx, x, y, r):
    for dx, dy, rgba in ((-0.7, -0.7, (0, 0, 0, 0.5)), (0.7, 0.7, (1, 1, 1, 0.15)), (0, 0, draw.CREAM)):
        ctx.new_path()
        ctx.arc(x + dx, y + dy, r, 0, 2 * math.pi)
        ctx.set_source_rgba(*(rgba if len(rgba) == 4 else rgba + (1.0,)))
        ctx.fill()


def radial_label(ctx, cx, cy, r, deg, label, size):
    """A scale label on radius r; wide labels at the sides move out so that
    they clear the ticks."""
    half = draw.text_width(ctx, label, size) / 2.0
    r += max(half - size * 0.45, 0.0) * abs(math.sin(math.radians(deg)))
    x, y = draw.polar(cx, cy, r, deg)
    draw.engraved_text(ctx, label, x, y, size)


def knob_scale(ctx, control, marks, minor, r_tick, r_text, size=SCALE, major_len=16, minor_len=9):
    """Ticks and numbers around a knob; marks are (value, label) pairs."""
    strip, lo, hi, _ = layout.KNOBS[control]
    cx, cy = layout.centre(control)
    for v in minor:
        tick(ctx, cx, cy, r_tick, r_tick + minor_len, knobs.knob_angle((v - lo) / (hi - lo)), 2.2)
    for v, label in marks:
        deg = knobs.knob_angle((v - lo) / (hi - lo))
        tick(ctx, cx, cy, r_tick, r_tick + major_len, deg, 3.2)
        if label:
            radial_label(ctx, cx, cy, r_text, deg, label, size)


def screw(img_ctx, x, y, r=13, slot_deg=30):
    ctx = img_ctx
    g = cairo.RadialGradient(x - r * 0.35, y - r * 0.4, r * 0.1, x, y, r)
    g.add_color_stop_rgb(0, 0.92, 0.92, 0.9)
    g.add_color_stop_rgb(0.6, 0.62, 0.63, 0.62)
    g.add_color_stop_rgb(1, 0.36, 0.37, 0.36)
    ctx.new_path()
    ctx.arc(x + 1.5, y + 2.5, r + 1.5, 0, 2 * math.pi)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.fill()
    ctx.arc(x, y, r, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    a = math.radians(slot_deg)
    dx, dy = math.cos(a) * r * 0.82, math.sin(a) * r * 0.82
    ctx.set_line_width(r * 0.26)
    ctx.set_source_rgb(0.15, 0.15, 0.15)
    ctx.move_to(x - dx, y - dy)
    ctx.line_to(x + dx, y + dy)
    ctx.stroke()
    ctx.set_line_width(1.0)
    ctx.set_source_rgba(1, 1, 1, 0.35)
    ctx.move_to(x - dx + 1, y - dy + 2)
    ctx.line_to(x + dx + 1, y + dy + 2)
    ctx.stroke()


def meter_face(ctx):
    """Cream VU face behind the needle, with its bezel."""
    nx, ny, nw, nh = layout.BOUNDS["needle"]
    bx, by, bw, bh = nx - 34, ny - 32, nw + 68, nh + 62
    # bezel
    g = cairo.LinearGradient(0, by, 0, by + bh)
    g.add_color_stop_rgb(0, 0.20, 0.20, 0.19)
    g.add_color_stop_rgb(1, 0.07, 0.07, 0.07)
    switches.rounded_rect(ctx, bx, by, bw, bh, 22)
    ctx.set_source(g)
    ctx.fill()
    g = cairo.LinearGradient(0, by, 0, by + bh)
    g.add_color_stop_rgb(0, 0.85, 0.85, 0.84)
    g.add_color_stop_rgb(0.5, 0.45, 0.45, 0.45)
    g.add_color_stop_rgb(1, 0.80, 0.80, 0.79)
    switches.rounded_rect(ctx, nx - 8, ny - 8, nw + 16, nh + 14, 12)
    ctx.set_source(g)
    ctx.fill()
    for sx in (bx + 15, bx + bw - 15):
        for sy in (by + 15, by + bh - 15):
            screw(ctx, sx, sy, r=6.5, slot_deg=(sx + sy) % 180)
    # face
    fx, fy, fw, fh = nx - 2, ny - 2, nw + 4, nh + 4
    g = cairo.RadialGradient(nx + nw * 0.45, ny + nh * 0.2, 20, nx + nw * 0.5, ny + nh * 0.5, nw * 0.7)
    g.add_color_stop_rgb(0, 0.97, 0.92, 0.76)
    g.add_color_stop_rgb(1, 0.88, 0.80, 0.60)
    switches.rounded_rect(ctx, fx, fy, fw, fh, 6)
    ctx.set_source(g)
    ctx.fill()

    px, py = layout.NEEDLE_PIVOT
    r_scale = layout.NEEDLE_TIP_R - 30

    def ang(p):
        return -layout.NEEDLE_SWEEP + 2 * layout.NEEDLE_SWEEP * p

    ink = (0.12, 0.10, 0.08)
    red = (0.78, 0.12, 0.08)
    # scale arc: black up to 0 VU, a red band beyond
    p0 = layout.vu_position(0.0)
    ctx.set_line_width(3.0)
    ctx.set_source_rgb(*ink)
    ctx.new_path()
    ctx.arc(px, py, r_scale, math.radians(ang(0) - 90), math.radians(ang(p0) - 90))
    ctx.stroke()
    ctx.set_source_rgb(*red)
    ctx.set_line_width(14.0)
    ctx.new_path()
    ctx.arc(px, py, r_scale + 7, math.radians(ang(p0) - 90), math.radians(ang(1) - 90))
    ctx.stroke()
    ctx.set_line_width(3.0)
    ctx.new_path()
    ctx.arc(px, py, r_scale, math.radians(ang(p0) - 90), math.radians(ang(1) - 90))
    ctx.stroke()
    labels = {-20: "20", -10: "10", -7: "7", -5: "5", -3: "3", -2: "2", -1: "1", 0: "0", 1: "1", 2: "2", 3: "3"}
    minor = [-15, -8, -6, -4, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5]
    for db in minor:
        deg = ang(layout.vu_position(db))
        ctx.set_source_rgb(*(red if db > 0 else ink))
        ctx.set_line_width(2.4)
        ctx.move_to(*draw.polar(px, py, r_scale, deg))
        ctx.line_to(*draw.polar(px, py, r_scale + 14, deg))
        ctx.stroke()
    for db, label in labels.items():
        deg = ang(layout.vu_position(db))
        colour = red if db > 0 else ink
        ctx.set_source_rgb(*colour)
        ctx.set_line_width(3.4)
        ctx.move_to(*draw.polar(px, py, r_scale, deg))
        ctx.line_to(*draw.polar(px, py, r_scale + 24, deg))
        ctx.stroke()
        x, y = draw.polar(px, py, r_scale + 46, deg)
        draw.printed_text(ctx, label, x, y, 32, colour)
    # sign legends at the ends of the scale
    x, y = draw.polar(px, py, r_scale + 46, ang(0) - 6)
    draw.printed_text(ctx, "\u2212", x - 4, y, 32, ink)
    x, y = draw.polar(px, py, r_scale + 46, ang(1) + 5)
    draw.printed_text(ctx, "+", x, y, 32, red)
    # percentage scale inside the arc
    ctx.set_source_rgb(*ink)
    ctx.set_line_width(2.0)
    ctx.new_path()
    ctx.arc(px, py, r_scale - 12, math.radians(ang(0) - 90), math.radians(ang(p0) - 90))
    ctx.stroke()
    for pct in (0, 20, 40, 60, 80, 100):
        p = layout.vu_position(20 * math.log10(max(pct, 1e-3) / 100.0)) if pct else 0.0
        deg = ang(p)
        ctx.move_to(*draw.polar(px, py, r_scale - 12, deg))
        ctx.line_to(*draw.polar(px, py, r_scale - 24, deg))
        ctx.stroke()
        if pct:
            x, y = draw.polar(px, py, r_scale - 42, deg)
            draw.printed_text(ctx, str(pct), x, y, 20, ink)
    draw.printed_text(ctx, "VU", px, ny + nh * 0.62, 58, ink, tracking=4)
    # the cover over the needle's pivot
    ctx.save()
    switches.rounded_rect(ctx, fx, fy, fw, fh, 6)
    ctx.clip()
    ctx.new_path()
    ctx.arc(px, py, layout.NEEDLE_HIDDEN_R + 4, 0, 2 * math.pi)
    g = cairo.LinearGradient(0, py - layout.NEEDLE_HIDDEN_R, 0, ny + nh)
    g.add_color_stop_rgb(0, 0.17, 0.16, 0.15)
    g.add_color_stop_rgb(1, 0.05, 0.05, 0.05)
    ctx.set_source(g)
    ctx.fill_preserve()
    ctx.set_source_rgba(0.9, 0.85, 0.7, 0.5)
    ctx.set_line_width(1.5)
    ctx.stroke()
    ctx.restore()
    # a faint reflection on the glass
    g = cairo.LinearGradient(nx, ny, nx + nw * 0.6, ny + nh)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.16)
    g.add_color_stop_rgba(0.45, 1, 1, 1, 0.0)
    switches.rounded_rect(ctx, fx, fy, fw, fh, 6)
    ctx.set_source(g)
    ctx.fill()


def level_window(ctx):
    lx, ly, lw, lh = layout.BOUNDS["meter_left"]
    rx = layout.BOUNDS["meter_right"][0]
    wx, wy, ww, wh = 52, 1282, 232, 520
    switches.rounded_rect(ctx, wx - 10, wy - 10, ww + 20, wh + 20, 16)
    ctx.set_source_rgb(0.07, 0.07, 0.07)
    ctx.fill()
    g = cairo.LinearGradient(0, wy, 0, wy + wh)
    g.add_color_stop_rgb(0, 0.10, 0.10, 0.09)
    g.add_color_stop_rgb(1, 0.04, 0.04, 0.04)
    switches.rounded_rect(ctx, wx, wy, ww, wh, 8)
    ctx.set_source(g)
    ctx.fill()
    top = layout.meter_bar_top(1.0)
    bottom = ly + 139 * lh / 140.0
    for x in (lx, rx):
        ctx.rectangle(x, top, lw, bottom - top)
        ctx.set_source_rgb(0.17, 0.10, 0.05)
        ctx.fill()
        # unlit clip lamp, where the lamp image appears
        ctx.rectangle(x + 2, ly + 528.5, lw - 2, 23)
        ctx.set_source_rgb(0.25, 0.06, 0.05)
        ctx.fill()
    marks = [(-8, "8"), (-10, "10"), (-12, "12"), (-15, "15"), (-20, "20"), (-30, "30")]
    for db, label in marks:
        y = layout.meter_bar_top(10 ** (db / 20.0))
        for x0, x1 in ((lx + lw + 3, rx - 3),):
            ctx.move_to(x0, y)
            ctx.line_to(x1, y)
            ctx.set_source_rgb(*draw.CREAM)
            ctx.set_line_width(2.4)
            ctx.stroke()
        draw.printed_text(ctx, label, lx - 8, y, 24, draw.CREAM, align="r")
        draw.printed_text(ctx, label, rx + lw + 8, y, 24, draw.CREAM, align="l")
    draw.printed_text(ctx, "dB", lx - 8, bottom + 2, 20, draw.CREAM, align="r")
    draw.printed_text(ctx, "CLIP", (lx + rx + lw) / 2.0, ly + 505, 22, (0.95, 0.4, 0.3), tracking=2)
    draw.engraved_text(ctx, "L", lx + lw / 2, wy + wh + 40, 34)
    draw.engraved_text(ctx, "R", rx + lw / 2, wy + wh + 40, 34)


def preset_display(ctx):
    x, y, w, h = 405, 14, 388, 86
    switches.rounded_rect(ctx, x - 8, y - 8, w + 16, h + 16, 14)
    ctx.set_source_rgb(0.06, 0.06, 0.06)
    ctx.fill()
    g = cairo.LinearGradient(0, y, 0, y + h)
    g.add_color_stop_rgb(0, 0.16, 0.19, 0.17)
    g.add_color_stop_rgb(1, 0.08, 0.10, 0.09)
    switches.rounded_rect(ctx, x, y, w, h, 8)
    ctx.set_source(g)
    ctx.fill()
    # the bezel's shadow inside the glass, and a reflection across it
    ctx.save()
    switches.rounded_rect(ctx, x, y, w, h, 8)
    ctx.clip()
    g = cairo.LinearGradient(0, y, 0, y + 14)
    g.add_color_stop_rgba(0, 0, 0, 0, 0.6)
    g.add_color_stop_rgba(1, 0, 0, 0, 0.0)
    ctx.rectangle(x, y, w, 14)
    ctx.set_source(g)
    ctx.fill()
    g = cairo.LinearGradient(x, y, x + w * 0.5, y + h)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.07)
    g.add_color_stop_rgba(0.5, 1, 1, 1, 0.0)
    ctx.rectangle(x, y, w, h)
    ctx.set_source(g)
    ctx.fill()
    ctx.restore()
    # slot for the four preset buttons
    switches.rounded_rect(ctx, 827, 20, 242, 74, 12)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.fill()


def louvres(ctx, x, y, w, n, pitch, slot):
    """Stamped vent slots; the hood over each one catches the light."""
    for k in range(n):
        yy = y + k * pitch
        g = cairo.LinearGradient(0, yy - 12, 0, yy + slot / 2)
        g.add_color_stop_rgba(0, 1, 1, 1, 0.0)
        g.add_color_stop_rgba(0.7, 1, 1, 1, 0.16)
        g.add_color_stop_rgba(1, 1, 1, 1, 0.0)
        switches.rounded_rect(ctx, x - 6, yy - 12, w + 12, slot + 12, (slot + 12) / 2)
        ctx.set_source(g)
        ctx.fill()
        switches.rounded_rect(ctx, x, yy, w, slot, slot / 2)
        g = cairo.LinearGradient(0, yy, 0, yy + slot)
        g.add_color_stop_rgb(0, 0.03, 0.03, 0.03)
        g.add_color_stop_rgb(0.7, 0.10, 0.10, 0.10)
        g.add_color_stop_rgb(1, 0.55, 0.60, 0.57)
        ctx.set_source(g)
        ctx.fill()
        g = cairo.LinearGradient(0, yy + slot, 0, yy + slot + 8)
        g.add_color_stop_rgba(0, 0, 0, 0, 0.25)
        g.add_color_stop_rgba(1, 0, 0, 0, 0.0)
        ctx.rectangle(x + slot / 2, yy + slot, w - slot, 8)
        ctx.set_source(g)
        ctx.fill()


def logo(ctx):
    x, y, w, h = 46, 24, 330, 122
    switches.rounded_rect(ctx, x + 3, y + 5, w, h, 10)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.fill()
    g = cairo.LinearGradient(0, y, 0, y + h)
    g.add_color_stop_rgb(0, 0.16, 0.16, 0.15)
    g.add_color_stop_rgb(1, 0.05, 0.05, 0.05)
    switches.rounded_rect(ctx, x, y, w, h, 10)
    ctx.set_source(g)
    ctx.fill()
    switches.rounded_rect(ctx, x + 5, y + 5, w - 10, h - 10, 7)
    ctx.set_source_rgba(0.8, 0.75, 0.6, 0.8)
    ctx.set_line_width(2.0)
    ctx.stroke()
    ctx.new_path()
    draw.text_path(ctx, "ZANDEK", x + w / 2, y + 52, 64, tracking=7)
    g = cairo.LinearGradient(0, y + 25, 0, y + 80)
    g.add_color_stop_rgb(0, 1.0, 0.96, 0.84)
    g.add_color_stop_rgb(1, 0.80, 0.70, 0.50)
    ctx.set_source(g)
    ctx.fill()
    draw.printed_text(ctx, "TUBE COMPRESSOR", x + w / 2, y + 98, 20, (0.80, 0.74, 0.60), tracking=5)


# Engraved outlines that group the controls: the compressor's knobs and
# switches, and the tone section.
SECTIONS = [(352, 812, 786, 1010, "COMPRESSOR"), (1268, 302, 376, 1520, "TONE")]


def engraved_frame(ctx, x, y, w, h, title, r=18):
    """Outline with its title set into a gap of the top edge."""
    size = 28
    gap = draw.text_width(ctx, title, size, tracking=4) / 2.0 + 14
    cx = x + w / 2.0

    def outline(c):
        c.move_to(cx + gap, y)
        c.arc(x + w - r, y + r, r, -math.pi / 2, 0)
        c.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
        c.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
        c.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
        c.line_to(cx - gap, y)

    engraved_line(ctx, outline, 2.4)
    draw.engraved_text(ctx, title, cx, y, size, tracking=4)


def fuse_holder(ctx, cx, cy):
    """Bayonet fuse holder: knurled black cap in a chrome collar."""
    for r, stops in ((40, ((0, 0.9), (0.6, 0.55), (1, 0.35))), (31, ((0, 0.25), (1, 0.04)))):
        g = cairo.RadialGradient(cx - r * 0.3, cy - r * 0.4, r * 0.1, cx, cy, r)
        for o, v in stops:
            g.add_color_stop_rgb(o, v, v, v * 0.98)
        ctx.new_path()
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source(g)
        ctx.fill()
    ctx.set_line_width(2.0)
    for k in range(24):
        a = 2 * math.pi * k / 24
        ctx.move_to(cx + 27 * math.cos(a), cy + 27 * math.sin(a))
        ctx.line_to(cx + 31 * math.cos(a), cy + 31 * math.sin(a))
    ctx.set_source_rgba(0.4, 0.4, 0.4, 0.8)
    ctx.stroke()
    ctx.set_line_width(5.0)
    ctx.move_to(cx - 14, cy)
    ctx.line_to(cx + 14, cy)
    ctx.set_source_rgb(0.0, 0.0, 0.0)
    ctx.stroke()


def id_plate(ctx, cx, cy):
    """Brushed aluminium name plate with its two rivets."""
    w, h = 470, 96
    x, y = cx - w / 2, cy - h / 2
    switches.rounded_rect(ctx, x + 3, y + 5, w, h, 8)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.fill()
    g = cairo.LinearGradient(x, y, x + w, y + h)
    for o, v in ((0, 0.86), (0.35, 0.72), (0.55, 0.80), (1, 0.66)):
        g.add_color_stop_rgb(o, v, v, v * 0.98)
    switches.rounded_rect(ctx, x, y, w, h, 8)
    ctx.set_source(g)
    ctx.fill()
    ctx.set_line_width(1.0)
    for k in range(0, h, 3):
        ctx.move_to(x + 4, y + k + 0.5)
        ctx.line_to(x + w - 4, y + k + 0.5)
        ctx.set_source_rgba(1, 1, 1, 0.05 if k % 2 else 0.0)
        ctx.stroke()
    for rx in (x + 22, x + w - 22):
        g = cairo.RadialGradient(rx - 2, cy - 3, 1, rx, cy, 8)
        g.add_color_stop_rgb(0, 0.95, 0.95, 0.95)
        g.add_color_stop_rgb(1, 0.45, 0.45, 0.45)
        ctx.new_path()
        ctx.arc(rx, cy, 8, 0, 2 * math.pi)
        ctx.set_source(g)
        ctx.fill()
    ink = (0.12, 0.12, 0.12)
    draw.printed_text(ctx, "ZANDEK", cx, cy - 16, 38, ink, tracking=8)
    draw.printed_text(ctx, "NEURAL TUBE COMPRESSOR  \u00b7  MODEL Z-75", cx, cy + 25, 18, ink, tracking=2)


def render():
    img = enamel()
    # shadows that knobs and switches cast on the panel
    for control in ("drive", "output", "lf_freq", "hf_freq", "lf_gain", "hf_gain"):
        strip = layout.KNOBS[control][0]
        cx, cy = layout.centre(control)
        soft_shadow(img, circle(cx, cy, knobs.KNOB_SHAPES[strip][0]), 7.0, (5, 9), 0.55)
    for control in ("decay", "ratio"):
        cx, cy = layout.centre(control)
        soft_shadow(img, circle(cx, cy, knobs.SWITCH_SHAPE["base_r"]), 6.0, (4, 8), 0.5)
    for control in ("in_trim", "out_trim", "dry_mix", "low_pass", "high_pass"):
        cx, cy = layout.centre(control)
        soft_shadow(img, circle(cx, cy, 24), 3.0, (2, 4), 0.4)
    for control in ("hf_button", "lf_button", "ag_button", "ultra_button"):
        cx, cy = layout.centre(control)
        bw, bh = (v + 2 * switches.LENS_BEZEL for v in switches.LENS_SIZE)
        soft_shadow(img, rect(cx - bw / 2, cy - bh / 2, bw, bh, 9), 3.5, (3, 5), 0.5)
    # toggle washers and the pilot lamp's bezel
    bx, by = layout.BOUNDS["power_button"][:2]
    lx, ly, lr = switches.POWER_LAMP
    px, py, _, nut_r = switches.POWER_LEVER
    soft_shadow(img, circle(bx + px, by + py, nut_r * switches.WASHER), 3.5, (3, 5), 0.5)
    soft_shadow(img, circle(bx + lx, by + ly, lr + 8), 3.5, (3, 5), 0.5)
    for control, (_, nut_r) in (("hmode_button", switches.HMODE_LEVER), ("prepost_button", switches.PREPOST_LEVER)):
        cx, cy = layout.centre(control)
        soft_shadow(img, circle(cx, cy, nut_r * switches.WASHER), 3.0, (3, 4), 0.5)
    surf = draw.from_float(img)
    ctx = cairo.Context(surf)

    for x, y in ((24, 24), (24, 1865), (1677, 24), (1677, 1865)):
        screw(ctx, x, y, r=12, slot_deg=(x * 7 + y) % 180)
    for x, y, w, h, title in SECTIONS:
        engraved_frame(ctx, x, y, w, h, title)
    fuse_holder(ctx, 163, 552)
    draw.engraved_text(ctx, "FUSE 1A", 163, 614, 24, tracking=2)
    id_plate(ctx, 745, 1728)
    logo(ctx)
    preset_display(ctx)
    meter_face(ctx)
    level_window(ctx)
    louvres(ctx, 66, 922, 200, 8, 43, 18)

    # small knobs along the top
    for control, lines in (("high_pass", ["HIGH", "PASS"]), ("low_pass", ["LOW", "PASS"]), ("in_trim", ["IN"]), ("out_trim", ["OUT"]), ("dry_mix", ["MIX"])):
        cx, cy = layout.centre(control)
        for k, line in enumerate(lines):
            draw.engraved_text(ctx, line, cx, 123 + 32 * k, 28)
        for t in (0.0, 1.0):
            x, y = draw.polar(cx, cy, 36.5, knobs.knob_angle(t))
            dot(ctx, x, y, 2.2)
    draw.engraved_text(ctx, "TRIM", (layout.centre("in_trim")[0] + layout.centre("out_trim")[0]) / 2, 155, 28, tracking=2)

    # drive and output
    for control, lo, hi in (("drive", 0.01, 0.5), ("output", 0.0, 2.0)):
        marks = [(lo + (hi - lo) * k / 10.0, str(k)) for k in range(11)]
        minor = [lo + (hi - lo) * (k + 0.5) / 10.0 for k in range(10)]
        knob_scale(ctx, control, marks, minor, 100, 134, size=32)
    draw.engraved_text(ctx, "DRIVE", layout.centre("drive")[0], 915, CAPTION, tracking=3)
    draw.engraved_text(ctx, "OUTPUT", layout.centre("output")[0], 915, CAPTION, tracking=3)
    agx, agy = layout.centre("ag_button")
    draw.engraved_text(ctx, "AUTO", agx, 890, 30, tracking=2)
    draw.engraved_text(ctx, "GAIN", agx, 926, 30, tracking=2)

    # rotary switches
    # decay: release times in seconds, the last one program-dependent
    for control, angles, labels, caption in (("decay", layout.DECAY_ANGLES, [".05", ".12", ".25", ".5", "1", "AUTO"], "DECAY"),
                                            ("ratio", layout.RATIO_ANGLES, ["OFF", "2:1", "4:1", "8:1", "LIM"], "RATIO")):
        cx, cy = layout.centre(control)
        for deg, label in zip(angles, labels):
            tick(ctx, cx, cy, 96, 110, deg, 3.2)
            radial_label(ctx, cx, cy, 128, deg, label, 30)
        draw.engraved_text(ctx, caption, cx, cy + 118, CAPTION, tracking=3)
    cx, cy = layout.centre("decay")
    draw.engraved_text(ctx, "SECONDS", cx, cy + 160, 20, tracking=3)

    # tone section
    draw.engraved_text(ctx, "HF PEAK", 1296, layout.centre("hf_button")[1], 38, align="l", tracking=2)
    draw.engraved_text(ctx, "LF SHELF", 1296, layout.centre("lf_button")[1], 38, align="l", tracking=2)
    for control in ("hf_gain", "lf_gain"):
        marks = [(-10, "\u221210"), (-5, "\u22125"), (0, "0"), (5, "+5"), (10, "+10")]
        knob_scale(ctx, control, marks, [v for v in range(-9, 10) if v % 5], 76, 104, size=26, major_len=14, minor_len=7)
        cx, cy = layout.centre(control)
        draw.engraved_text(ctx, "dB", cx, cy + 96, 26)
    knob_scale(ctx, "hf_freq", [(v * 1000, str(v)) for v in range(5, 13)], [v * 1000 + 500 for v in range(5, 12)], 86, 116, size=28, major_len=14, minor_len=7)
    cx, cy = layout.centre("hf_freq")
    draw.engraved_text(ctx, "kHz", cx, cy + 106, 26)
    knob_scale(ctx, "lf_freq", [(60, "60"), (100, "100"), (150, "150"), (200, "200"), (250, "250"), (320, "320")],
               [80, 125, 175, 225, 275, 300], 86, 118, size=26, major_len=14, minor_len=7)
    cx, cy = layout.centre("lf_freq")
    draw.engraved_text(ctx, "Hz", cx, cy + 106, 26)
    px, py = layout.centre("prepost_button")
    draw.engraved_text(ctx, "EQ PRE/POST", px, 1690, 34, tracking=2)
    draw.engraved_text(ctx, "PRE", px - 94, py, 28, align="r")
    draw.engraved_text(ctx, "POST", px + 94, py, 28, align="l")

    # switches on the left and the ultra switch
    ux, uy = layout.centre("ultra_button")
    draw.engraved_text(ctx, "ULTRA", ux - 64, uy, CAPTION - 6, align="r", tracking=2)
    draw.engraved_text(ctx, "POWER", 163, 440, CAPTION, tracking=3)
    draw.engraved_text(ctx, "ON", 238, 290, 26)
    draw.engraved_text(ctx, "OFF", 238, 380, 26)
    draw.engraved_text(ctx, "HAMMER", 162.5, 862, CAPTION, tracking=3)
    draw.engraved_text(ctx, "ON", 226, 712, 24)
    draw.engraved_text(ctx, "OFF", 226, 800, 24)
    return draw.to_rgba(surf)
