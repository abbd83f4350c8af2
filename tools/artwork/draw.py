"""Drawing helpers shared by the artwork renderers: PNG output, engraved
text, and numpy shading of embossed shapes and turned metal."""

import math

import cairo
import numpy as np
from PIL import Image
from scipy import ndimage

FONT = "Karmilla"
CREAM = (0.94, 0.91, 0.82)
INK = (0.10, 0.09, 0.08)


def surface(w, h):
    return cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)


def to_rgba(surf):
    """Straight (not premultiplied) RGBA array of a cairo ARGB32 surface."""
    surf.flush()
    h, w, stride = surf.get_height(), surf.get_width(), surf.get_stride()
    buf = np.frombuffer(surf.get_data(), dtype=np.uint8).reshape(h, stride)[:, : w * 4]
    bgra = buf.reshape(h, w, 4).astype(np.float64)
    a = bgra[..., 3:4]
    rgb = np.where(a > 0, bgra[..., 2::-1] * 255.0 / np.maximum(a, 1), 0)
    out = np.concatenate([rgb, a], axis=2)
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def from_float(rgba):
    """cairo surface from a float RGBA array (straight alpha, 0..1)."""
    h, w = rgba.shape[:2]
    a = np.clip(rgba[..., 3], 0, 1)
    rgb = np.clip(rgba[..., :3], 0, 1) * a[..., None]
    bgra = np.empty((h, w, 4), np.uint8)
    bgra[..., 0] = np.rint(rgb[..., 2] * 255)
    bgra[..., 1] = np.rint(rgb[..., 1] * 255)
    bgra[..., 2] = np.rint(rgb[..., 0] * 255)
    bgra[..., 3] = np.rint(a * 255)
    stride = cairo.ImageSurface.format_stride_for_width(cairo.FORMAT_ARGB32, w)
    data = np.zeros((h, stride), np.uint8)
    data[:, : w * 4] = bgra.reshape(h, w * 4)
    return cairo.ImageSurface.create_for_data(bytearray(data.tobytes()), cairo.FORMAT_ARGB32, w, h, stride)


def save_png(array, path, opaque=False, palette=False):
    """Writes an RGBA uint8 array and returns the pixels as written.
    Fully transparent pixels are zeroed so that their colour costs no space.
    With palette, the picture is reduced to 256 colours (with alpha) by
    libimagequant, which halves the big knob strips at no visible cost."""
    arr = array.copy()
    if opaque:
        Image.fromarray(arr[..., :3], "RGB").save(path, optimize=True)
        return arr
    arr[arr[..., 3] == 0] = 0
    im = Image.fromarray(arr, "RGBA")
    if palette:
        im = quantize(arr)
    im.save(path, optimize=True)
    return np.asarray(im.convert("RGBA")) if palette else arr


def premultiplied(rgba):
    a = rgba[..., 3:4].astype(np.float64)
    return np.concatenate([rgba[..., :3] * a / 255.0, a], axis=-1)


def quantize(arr, tolerance=10.0):
    """256-colour palette image of arr. The quantiser's dithering now and
    then lands a pixel on an entry far from its colour; such pixels are put
    on their nearest entry instead."""
    im = Image.fromarray(arr, "RGBA").quantize(256, method=Image.Quantize.LIBIMAGEQUANT)
    pal = np.array(im.getpalette("RGBA"), np.float64).reshape(-1, 4)
    idx = np.array(im, np.uint8)
    want = premultiplied(arr)
    got = premultiplied(pal)[idx]
    bad = np.abs(want - got).max(axis=-1) > tolerance
    if bad.any():
        d = np.abs(want[bad][:, None, :] - premultiplied(pal)[None, :, :]).max(axis=-1)
        idx[bad] = d.argmin(axis=1)
        im = Image.fromarray(idx, "P")
        im.putpalette(pal.astype(np.uint8).reshape(-1).tolist(), "RGBA")
    return im


def mask_of(w, h, paint):
    """Coverage (float 0..1) of whatever paint(ctx) fills, antialiased."""
    s = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    ctx = cairo.Context(s)
    paint(ctx)
    s.flush()
    stride = s.get_stride()
    m = np.frombuffer(s.get_data(), np.uint8).reshape(h, stride)[:, :w]
    return m.astype(np.float64) / 255.0


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def grid(w, h, cx=0.0, cy=0.0):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    return x + 0.5 - cx, y + 0.5 - cy


def disc(w, h, cx, cy, r):
    x, y = grid(w, h, cx, cy)
    return np.clip(r - np.hypot(x, y) + 0.5, 0.0, 1.0)


def emboss(mask, height_blur, light=(-0.55, -0.75)):
    """Shading term (-1..1) of a shape whose height is its blurred mask,
    lit from the upper left."""
    hgt = ndimage.gaussian_filter(mask, height_blur)
    gy, gx = np.gradient(hgt)
    lx, ly = light
    n = math.hypot(lx, ly)
    return np.clip(-(gx * lx + gy * ly) / n * height_blur * 2.2, -1.0, 1.0)


def shade(base, term, light_gain=0.45, dark_gain=0.6):
    """Applies a shading term to a base colour array (..., 3)."""
    t = term[..., None]
    lit = base + (1.0 - base) * np.clip(t, 0, 1) * light_gain
    return lit * (1.0 - np.clip(-t, 0, 1) * dark_gain)


def compose(dst, src):
    """Alpha-over of float RGBA arrays (straight alpha); returns a new array."""
    sa = src[..., 3:4]
    da = dst[..., 3:4]
    oa = sa + da * (1 - sa)
    rgb = np.where(oa > 0, (src[..., :3] * sa + dst[..., :3] * da * (1 - sa)) / np.maximum(oa, 1e-9), 0)
    return np.concatenate([rgb, oa], axis=2)


def layer(colour, alpha):
    """Float RGBA layer of one colour (or a colour array) with a coverage."""
    h, w = alpha.shape
    out = np.zeros((h, w, 4))
    out[..., :3] = colour
    out[..., 3] = alpha
    return out


def noise(h, w, seed, sigma):
    rng = np.random.default_rng(seed)
    n = ndimage.gaussian_filter(rng.standard_normal((h, w)), sigma, mode="wrap")
    return n / (n.std() + 1e-12)


def font(ctx, size, bold=True):
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)


def text_path(ctx, s, x, y, size, align="c", tracking=0.0, valign="middle"):
    """Adds the outline of s to the path. y is the vertical centre of the
    capitals (valign middle) or the baseline (valign baseline)."""
    font(ctx, size)
    widths = [ctx.text_extents(ch).x_advance for ch in s]
    total = sum(widths) + tracking * max(len(s) - 1, 0)
    if align == "c":
        x0 = x - total / 2.0
    elif align == "r":
        x0 = x - total
    else:
        x0 = x
    cap = ctx.text_extents("H").height
    base = y + cap / 2.0 if valign == "middle" else y
    cx = x0
    for ch, w in zip(s, widths):
        ctx.move_to(cx, base)
        ctx.text_path(ch)
        cx += w + tracking
    return total


def text_width(ctx, s, size, tracking=0.0):
    font(ctx, size)
    return sum(ctx.text_extents(ch).x_advance for ch in s) + tracking * max(len(s) - 1, 0)


def engraved_text(ctx, s, x, y, size, align="c", tracking=0.0, colour=CREAM, depth=1.6):
    """Paint-filled engraving: a dark lip on the upper left edge and a light
    one on the lower right make the letters sit below the panel surface."""
    for dx, dy, rgba in ((-depth * 0.6, -depth * 0.6, (0, 0, 0, 0.55)), (depth * 0.5, depth * 0.5, (1, 1, 1, 0.22))):
        ctx.save()
        ctx.new_path()
        ctx.translate(dx, dy)
        text_path(ctx, s, x, y, size, align, tracking)
        ctx.set_source_rgba(*rgba)
        ctx.fill()
        ctx.restore()
    ctx.new_path()
    text_path(ctx, s, x, y, size, align, tracking)
    ctx.set_source_rgb(*colour)
    ctx.fill()


def printed_text(ctx, s, x, y, size, colour=INK, align="c", tracking=0.0):
    ctx.new_path()
    text_path(ctx, s, x, y, size, align, tracking)
    ctx.set_source_rgb(*colour)
    ctx.fill()
