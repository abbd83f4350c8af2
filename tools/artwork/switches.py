"""Two-frame pictures: lamp push buttons, bat-handle toggles, the preset
buttons; and the meter's bar strip, clip lamp and the needle strip."""

import math

import cairo
import numpy as np

import draw
import layout

CHROME = np.array([0.84, 0.85, 0.86])

LENS = {
    # name: unlit colour, lit colour
    "green": ((0.10, 0.20, 0.12), (0.45, 1.0, 0.45)),
    "amber": ((0.26, 0.15, 0.05), (1.0, 0.68, 0.18)),
    "red": ((0.26, 0.06, 0.05), (1.0, 0.26, 0.16)),
}


def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def chrome(mask, w, h, blur=2.0):
    x, y = draw.grid(w, h, w / 2.0, h / 2.0)
    lum = 0.62 + 0.22 * np.tanh(-(x * 0.45 + y * 0.9) / (0.35 * h))
    col = CHROME[None, None, :] * lum[..., None]
    return draw.shade(col, draw.emboss(mask, blur), 0.6, 0.6)


LENS_SIZE = (62.0, 52.0)  # glass of the lamp buttons, centred in their pictures
LENS_BEZEL = 7.0  # chrome around the glass


def lens(w, h, cx, cy, lw, lh, colour, lit):
    """A square frosted lens in a chrome bezel, lit or dark."""
    unlit, glow = (np.array(c) for c in LENS[colour])
    bezel = draw.mask_of(w, h, lambda c: (rounded_rect(c, cx - lw / 2 - LENS_BEZEL, cy - lh / 2 - LENS_BEZEL, lw + 2 * LENS_BEZEL, lh + 2 * LENS_BEZEL, 9), c.fill()))
    glass = draw.mask_of(w, h, lambda c: (rounded_rect(c, cx - lw / 2, cy - lh / 2, lw, lh, 5), c.fill()))
    x, y = draw.grid(w, h, cx, cy)
    u = np.clip(np.hypot(x / (lw * 0.62), y / (lh * 0.62)), 0, 1.5)
    # the diffuser's fine grid catches a little light
    grid = 0.5 + 0.25 * (np.cos(x * 2 * math.pi / 6.0) + np.cos(y * 2 * math.pi / 6.0))
    if lit:
        hot = np.exp(-(u / 0.65) ** 2)
        col = glow[None, None, :] * (0.80 + 0.20 * hot[..., None]) + (0.28 * hot ** 3)[..., None]
        col = col * (0.96 + 0.04 * grid[..., None])
    else:
        col = unlit[None, None, :] * (0.8 + 0.4 * np.clip(-(y / lh), -0.5, 0.5) + 0.1 * grid)[..., None]
    rim = draw.ndimage.gaussian_filter(1.0 - glass, 3.0)
    rim = np.roll(np.roll(rim, 3, 0), 2, 1)
    col = col * (1.0 - (0.35 if lit else 0.6) * rim[..., None])
    streak = np.exp(-(((x + y * 0.6) / (lw * 0.1)) ** 2)) * np.clip(-y / (lh * 0.25), 0, 1) * 0.16
    col = np.clip(col + streak[..., None], 0, 1)
    metal = chrome(bezel, w, h)
    if lit:
        # light spilling onto the inner edge of the bezel
        spill = draw.ndimage.gaussian_filter(glass, 4.0) * (1 - glass)
        metal = np.clip(metal + glow[None, None, :] * spill[..., None] * 0.9, 0, 1)
    out = draw.layer(metal, bezel)
    return draw.compose(out, draw.layer(col, glass))


def lamp_button(w, h, colour):
    frames = [draw.to_rgba(draw.from_float(lens(w, h, w / 2, h / 2, *LENS_SIZE, colour, lit))) for lit in (False, True)]
    return np.concatenate(frames, axis=0)


WASHER = 1.32  # washer radius over nut radius
POWER_LAMP = (113.0, 42.0, 25.0)  # centre and glass radius in the power picture
POWER_LEVER = (113.0, 158.0, 60.0, 28.0)  # pivot, lever length, nut radius
HMODE_LEVER = (54.0, 24.0)  # centred in its picture
PREPOST_LEVER = (50.0, 20.0)


def bat_toggle(w, h, cx, cy, direction, length, nut_r):
    """A chrome bat-handle toggle on a hex nut; direction in degrees,
    clockwise from up."""
    x, y = draw.grid(w, h, cx, cy)
    th = np.arctan2(x, -y)
    light = math.radians(-40.0)
    washer = draw.disc(w, h, cx, cy, nut_r * WASHER)
    spun = 0.50 + 0.18 * np.cos(2 * (th - light - 0.3)) + 0.06 * np.cos(th - light)
    out = draw.layer(draw.shade(CHROME[None, None, :] * spun[..., None], draw.emboss(washer, 1.4), 0.5, 0.5), washer)
    nut = draw.mask_of(w, h, lambda c: (hexagon(c, cx, cy, nut_r), c.fill()))
    face = np.floor((np.degrees(th) + 360.0) / 60.0) * 60.0 + 30.0
    facet = 0.52 + 0.34 * np.cos(np.radians(face) - light)
    crown = draw.disc(w, h, cx, cy, nut_r * 0.74)
    lum = facet * (1 - crown) + (0.70 + 0.12 * np.cos(th - light)) * crown
    col = draw.shade(CHROME[None, None, :] * lum[..., None], draw.emboss(nut, 1.6), 0.55, 0.55)
    out = draw.compose(out, draw.layer(col, nut))
    bush = draw.disc(w, h, cx, cy, nut_r * 0.52)
    bl = 0.30 + 0.35 * np.clip(-(x * 0.55 + y * 0.8) / (nut_r * 0.52), -1, 1)
    out = draw.compose(out, draw.layer(draw.shade(CHROME[None, None, :] * bl[..., None], draw.emboss(bush, 1.2), 0.4, 0.5), bush))
    a = math.radians(direction)
    dx, dy = math.sin(a), -math.cos(a)
    tip = (cx + dx * length, cy + dy * length)
    r0, r1, rb = nut_r * 0.30, nut_r * 0.20, nut_r * 0.36

    def lever(c):
        px, py = -dy, dx
        c.move_to(cx + px * r0, cy + py * r0)
        c.line_to(tip[0] + px * r1, tip[1] + py * r1)
        c.line_to(tip[0] - px * r1, tip[1] - py * r1)
        c.line_to(cx - px * r0, cy - py * r0)
        c.close_path()
        c.fill()
        c.arc(tip[0], tip[1], rb, 0, 2 * math.pi)
        c.fill()
        c.arc(cx, cy, r0 * 1.15, 0, 2 * math.pi)
        c.fill()

    m = draw.mask_of(w, h, lever)
    # a polished cylinder: a bright streak left of the axis, dark edges
    along = x * dx + y * dy
    half = r1 + (r0 - r1) * np.clip(1 - along / length, 0, 1)
    across = (x * -dy + y * dx) / np.maximum(half, 1e-3)
    if dy > 0.5:
        across = -across
    lum = 0.35 + 0.62 * np.exp(-((across + 0.35) / 0.28) ** 2) + 0.18 * np.exp(-((across - 0.55) / 0.25) ** 2)
    lum = lum - 0.25 * np.clip(np.abs(across) - 0.75, 0, 1) * 4
    ball = np.hypot(x - dx * length, y - dy * length) < rb
    bx, by = x - dx * length, y - dy * length
    ball_lum = 0.4 + 0.6 * np.exp(-(((bx + rb * 0.35) ** 2 + (by + rb * 0.4) ** 2) / (2 * (rb * 0.3) ** 2)))
    lum = np.where(ball, ball_lum, lum)
    col = CHROME[None, None, :] * np.clip(lum, 0, 1.1)[..., None]
    col = draw.shade(col, draw.emboss(m, 1.2) * 0.5, 0.3, 0.4)
    shadow = np.roll(np.roll(draw.ndimage.gaussian_filter(m, 3.0), 7, 0), 5, 1)
    out[..., :3] *= (1.0 - 0.5 * shadow * out[..., 3])[..., None]
    out = draw.compose(draw.layer((0, 0, 0), shadow * 0.45 * (1 - out[..., 3])), out)
    return draw.compose(out, draw.layer(np.clip(col, 0, 1), m))


def hexagon(ctx, cx, cy, r):
    for k in range(6):
        a = math.radians(30 + 60 * k)
        p = (cx + r * math.cos(a), cy + r * math.sin(a))
        if k == 0:
            ctx.move_to(*p)
        else:
            ctx.line_to(*p)
    ctx.close_path()


def jewel(w, h, cx, cy, r, lit):
    """Red jewel pilot lamp in a chrome bezel."""
    bezel = draw.disc(w, h, cx, cy, r + 8)
    glass = draw.disc(w, h, cx, cy, r)
    x, y = draw.grid(w, h, cx, cy)
    th = np.arctan2(y, x)
    rr = np.hypot(x, y) / r
    facets = 0.5 + 0.5 * np.cos(th * 8) * np.clip(rr, 0, 1)
    if lit:
        col = np.array([1.0, 0.22, 0.12])[None, None, :] * (1.05 - 0.45 * rr[..., None] ** 2)
        col = col + (0.55 * np.exp(-(rr / 0.3) ** 2))[..., None] + 0.08 * facets[..., None]
    else:
        col = np.array([0.30, 0.05, 0.04])[None, None, :] * (0.75 + 0.35 * facets[..., None])
    specular = np.exp(-(((x + 0.35 * r) ** 2 + (y + 0.4 * r) ** 2) / (2 * (0.16 * r) ** 2)))
    col = np.clip(col + 0.7 * specular[..., None], 0, 1)
    out = draw.layer(chrome(bezel, w, h, 2.0), bezel)
    return draw.compose(out, draw.layer(col, glass))


def power_toggle():
    w, h = 226, 234
    frames = []
    for on in (False, True):
        lx, ly, lr = POWER_LAMP
        px, py, length, nut_r = POWER_LEVER
        img = jewel(w, h, lx, ly, lr, on)
        img = draw.compose(img, bat_toggle(w, h, px, py, 0.0 if on else 180.0, length, nut_r))
        frames.append(draw.to_rgba(draw.from_float(img)))
    return np.concatenate(frames, axis=0)


def hmode_toggle():
    w, h = 179, 146
    frames = []
    for on in (False, True):
        img = bat_toggle(w, h, w / 2, h / 2, 0.0 if on else 180.0, *HMODE_LEVER)
        frames.append(draw.to_rgba(draw.from_float(img)))
    return np.concatenate(frames, axis=0)


def prepost_toggle():
    w, h = 168, 73
    frames = []
    for on in (False, True):
        img = bat_toggle(w, h, w / 2, h / 2, 90.0 if on else 270.0, *PREPOST_LEVER)
        frames.append(draw.to_rgba(draw.from_float(img)))
    return np.concatenate(frames, axis=0)


# Preset buttons. Each picture is 60 x 60 but the editor shows previous and
# next at 60 x 60 and save and delete at 66 x 66, and neighbours overlap; the
# visible cap is placed (in on-screen units) so that the four stay apart.
BUTTON_CAPS = {
    # name: cap rectangle in on-screen units relative to the button origin
    "previous": (0.0, 4.0, 40.0, 52.0),
    "next": (20.0, 4.0, 40.0, 52.0),
    "save": (0.0, 6.0, 40.0, 52.0),
    "delete": (2.0, 6.0, 40.0, 52.0),
}


def icon(ctx, name, cx, cy, s):
    if name == "previous":
        ctx.move_to(cx + 0.45 * s, cy - 0.55 * s)
        ctx.line_to(cx - 0.55 * s, cy)
        ctx.line_to(cx + 0.45 * s, cy + 0.55 * s)
        ctx.close_path()
        ctx.fill()
    elif name == "next":
        ctx.move_to(cx - 0.45 * s, cy - 0.55 * s)
        ctx.line_to(cx + 0.55 * s, cy)
        ctx.line_to(cx - 0.45 * s, cy + 0.55 * s)
        ctx.close_path()
        ctx.fill()
    elif name == "save":
        ctx.set_line_width(0.16 * s)
        ctx.move_to(cx, cy - 0.75 * s)
        ctx.line_to(cx, cy + 0.15 * s)
        ctx.stroke()
        ctx.move_to(cx - 0.42 * s, cy - 0.12 * s)
        ctx.line_to(cx, cy + 0.36 * s)
        ctx.line_to(cx + 0.42 * s, cy - 0.12 * s)
        ctx.close_path()
        ctx.fill()
        ctx.rectangle(cx - 0.62 * s, cy + 0.55 * s, 1.24 * s, 0.16 * s)
        ctx.fill()
    elif name == "delete":
        ctx.set_line_width(0.2 * s)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        for a, b in ((-1, -1), (1, -1)):
            ctx.move_to(cx + a * 0.5 * s, cy + b * 0.5 * s)
            ctx.line_to(cx - a * 0.5 * s, cy - b * 0.5 * s)
            ctx.stroke()


def preset_button(name):
    bx, by, bw, bh = layout.BOUNDS[name]
    shown = bw  # the picture is drawn bw x bw on screen
    scale = layout.PRESET_BUTTON_FRAME[0] / shown
    cx0, cy0, cw, ch = (v * scale for v in BUTTON_CAPS[name])
    w, h = layout.PRESET_BUTTON_FRAME
    frames = []
    for pressed in (False, True):
        cap = draw.mask_of(w, h, lambda c: (rounded_rect(c, cx0, cy0, cw, ch, 5), c.fill()))
        rim = draw.mask_of(w, h, lambda c: (rounded_rect(c, cx0 - 1, cy0 - 1, cw + 2, ch + 2, 6), c.fill()))
        x, y = draw.grid(w, h, cx0 + cw / 2, cy0 + ch / 2)
        lum = (0.16 if not pressed else 0.10) + 0.05 * np.tanh(-y / ch * 2)
        col = np.repeat(lum[..., None], 3, axis=2)
        col = draw.shade(col, draw.emboss(cap, 2.2) * (-0.6 if pressed else 1.0), 0.35, 0.6)
        img = draw.compose(draw.layer((0.02, 0.02, 0.02), rim), draw.layer(col, cap))
        surf = draw.from_float(img)
        ctx = cairo.Context(surf)
        ctx.set_source_rgb(*((1.0, 0.66, 0.2) if pressed else (0.93, 0.90, 0.82)))
        icon(ctx, name, cx0 + cw / 2 + (0.5 if pressed else 0), cy0 + ch / 2 + (0.5 if pressed else 0), 0.34 * min(cw, ch) * 1.2)
        frames.append(draw.to_rgba(surf))
    return np.concatenate(frames, axis=0)


# Meter bar strip: frame k lights rows 140 - k .. 138; row 139 stays dark.
METER_COLUMNS = np.array([[0.86, 0.40, 0.05], [1.0, 0.62, 0.16], [1.0, 0.60, 0.14], [0.80, 0.36, 0.04]])


def meter_strip():
    fw, fh = layout.METER_FRAME
    out = np.zeros((layout.METER_FRAMES * fh, fw, 4), np.uint8)
    for k in range(2, layout.METER_FRAMES):
        top = k * fh + (fh - k)
        bottom = k * fh + fh - 2
        out[top : bottom + 1, :, :3] = np.rint(METER_COLUMNS * 255).astype(np.uint8)[None, :, :]
        out[top:bottom, :, 3] = 255
        out[bottom, :, 3] = 96
    return out


def meter_clip():
    """Four reds: a brighter core row over a deeper one, darker at the sides."""
    edge_top, core_top = (168, 22, 16, 255), (246, 58, 40, 255)
    edge_bottom, core_bottom = (128, 12, 9, 255), (210, 30, 22, 255)
    return np.array([[edge_top, core_top, core_top, edge_top], [edge_bottom, core_bottom, core_bottom, edge_bottom]], np.uint8)


def needle_strip():
    fw, fh = layout.NEEDLE_FRAME
    nx, ny, nw, nh = layout.BOUNDS["needle"]
    sx, sy = fw / nw, fh / nh
    px, py = layout.NEEDLE_PIVOT
    frames = []
    for f in range(layout.NEEDLE_FRAMES):
        s = draw.surface(fw, fh)
        ctx = cairo.Context(s)
        # draw in design units; the editor stretches the strip back to them
        ctx.scale(sx, sy)
        ctx.translate(-nx, -ny)
        deg = layout.needle_angle(f)
        x0, y0 = draw.polar(px, py, layout.NEEDLE_HIDDEN_R, deg)
        x1, y1 = draw.polar(px, py, layout.NEEDLE_TIP_R, deg)
        xs, ys = draw.polar(px + 3, py + 4, layout.NEEDLE_HIDDEN_R, deg)
        xe, ye = draw.polar(px + 3, py + 4, layout.NEEDLE_TIP_R - 6, deg)
        ctx.set_line_cap(cairo.LINE_CAP_BUTT)
        # Widths in design units: the editor opens at 0.3 scale, where the
        # needle must still read as a solid line.
        ctx.set_source_rgba(0.25, 0.18, 0.08, 0.18)
        ctx.set_line_width(8.0)
        ctx.move_to(xs, ys)
        ctx.line_to(xe, ye)
        ctx.stroke()
        ctx.set_source_rgb(0.07, 0.06, 0.06)
        ctx.set_line_width(7.0)
        ctx.move_to(x0, y0)
        ctx.line_to(*draw.polar(px, py, layout.NEEDLE_TIP_R - 90, deg))
        ctx.stroke()
        ctx.set_line_width(4.5)
        ctx.move_to(*draw.polar(px, py, layout.NEEDLE_TIP_R - 92, deg))
        ctx.line_to(x1, y1)
        ctx.stroke()
        frames.append(draw.to_rgba(s))
    return np.concatenate(frames, axis=0)


def render_all(save):
    save(lamp_button(100, 87, "green"), "eq_toggle.png")
    save(lamp_button(100, 87, "amber"), "autogain_toggle.png")
    save(lamp_button(100, 87, "red"), "ultra_toggle.png")
    save(hmode_toggle(), "hmode_toggle.png")
    save(power_toggle(), "power_toggle.png")
    save(prepost_toggle(), "prepost_toggle.png")
    for name, file in layout.PRESET_BUTTONS.items():
        save(preset_button(name), file)
    save(meter_strip(), layout.METER_FILE)
    save(meter_clip(), layout.METER_CLIP_FILE)
    save(needle_strip(), layout.NEEDLE_FILE)
