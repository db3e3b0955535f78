#!/usr/bin/python3
"""Draws Tarnwick's artwork and writes it into static/ and resources/.

Needs Debian's python3-pil and the URW base fonts (fonts-urw-base35); run it
with the system interpreter from the repository root:

    /usr/bin/python3 scripts/make-artwork.py

Everything is drawn oversampled and averaged down, so edges are smooth without
relying on any renderer's anti-aliasing. The outputs are committed; the build
never runs this script.
"""

import io
import math
import struct
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = Path(__file__).resolve().parent.parent
SERIF_BOLD = "/usr/share/fonts/opentype/urw-base35/P052-Bold.otf"

LAKE_TOP = (74, 163, 240)
LAKE_BOTTOM = (18, 82, 184)
WATER_TOP = (64, 196, 238)
WATER_BOTTOM = (26, 140, 214)
PAPER = (255, 255, 255)
FOLD = (190, 214, 244)
FOLD_SMALL = (140, 180, 232)  # a few pixels need more contrast to read as a fold
INK_HEAD = (31, 111, 235)
INK_TEXT = (180, 196, 216)


def downsample(img, factor):
    # Average in premultiplied form: a straight average smears the colour of
    # transparent pixels into the edge and leaves a dark fringe.
    return img.convert("RGBa").reduce(factor).convert("RGBA")


def gradient(size, top, bottom, diagonal=False):
    """An opaque RGBA gradient from top to bottom (or top-left to bottom-right)."""
    w, h = size
    if diagonal:
        ramp = Image.new("L", (256, 256))
        ramp.putdata([(x + y) // 2 for y in range(256) for x in range(256)])
    else:
        ramp = Image.linear_gradient("L")  # 256x256, black at the top
    ramp = ramp.resize((w, h), Image.BICUBIC)
    return Image.composite(
        Image.new("RGBA", (w, h), bottom + (255,)),
        Image.new("RGBA", (w, h), top + (255,)),
        ramp,
    )


def overlay(img, draw_fn):
    """Draws translucent shapes blended over img; ImageDraw alone would replace
    the pixels' alpha instead of blending with them."""
    layer = Image.new("RGBA", img.size, (0, 0, 0, 0))
    draw_fn(ImageDraw.Draw(layer))
    img.alpha_composite(layer)


def wave_polygon(x0, x1, y, amplitude, wavelength, phase, bottom):
    pts = []
    steps = 96
    for i in range(steps + 1):
        x = x0 + (x1 - x0) * i / steps
        pts.append((x, y + amplitude * math.sin(2 * math.pi * (x - x0) / wavelength + phase)))
    pts += [(x1, bottom), (x0, bottom)]
    return pts


def mark(size):
    """The app mark: a sheet of paper whose lower part is a mountain lake.

    The small sizes drop the text lines and keep the shapes on whole pixels, so
    the 16 and 32 pixel icons stay sharp instead of turning into a blur.
    """
    small = size <= 32
    f = 16 if size <= 64 else 8
    big = size * f
    u = big / 64.0  # the design is laid out on a 64-unit grid

    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))

    # Tile: a rounded square with a diagonal lake-blue gradient.
    inset = 0 if small else round(size / 64) * f
    tile_box = (inset, inset, big - inset, big - inset)
    tile_mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(tile_mask).rounded_rectangle(tile_box, radius=13 * u, fill=255)
    img.paste(gradient((big, big), LAKE_TOP, LAKE_BOTTOM, diagonal=True), (0, 0), tile_mask)

    # Sheet, with the top-right corner folded down.
    def whole(v):
        # The nearest edge between two pixels of the final icon.
        return round(v / f) * f

    if small:
        # Whole pixels at 16 (a unit is 1/4 px there), 24 and 32.
        left, top, right, bottom, fold = (whole(v * u) for v in (16, 8, 48, 56, 12))
    else:
        left, top, right, bottom, fold = 17 * u, 10 * u, 47 * u, 54 * u, 11 * u
    sheet = [(left, top), (right - fold, top), (right, top + fold), (right, bottom), (left, bottom)]

    if not small:
        shadow = Image.new("L", (big, big), 0)
        ImageDraw.Draw(shadow).polygon([(x + 1.2 * u, y + 1.8 * u) for x, y in sheet], fill=110)
        shadow = shadow.filter(ImageFilter.GaussianBlur(1.6 * u))
        shade = Image.new("RGBA", (big, big), (8, 40, 100, 255))
        img.paste(shade, (0, 0), Image.composite(shadow, Image.new("L", (big, big), 0), tile_mask))

    sheet_mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(sheet_mask).polygon(sheet, fill=255)
    img.paste(Image.new("RGBA", (big, big), PAPER + (255,)), (0, 0), sheet_mask)

    # The lake fills the lower part of the sheet; its surface is one gentle wave.
    # Up to 24 px a wave only blurs the edge, so the surface is flat on a pixel row.
    water_top = (40 if size <= 24 else 37 if small else 36) * u
    amp = (0 if size <= 24 else 2 if small else 1.8) * u
    water_mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(water_mask).polygon(
        wave_polygon(left, right, water_top, amp, (right - left) * 0.95, 0.3, bottom), fill=255
    )
    water_mask = Image.composite(water_mask, Image.new("L", (big, big), 0), sheet_mask)
    img.paste(gradient((big, big), WATER_TOP, WATER_BOTTOM), (0, 0), water_mask)

    d = ImageDraw.Draw(img)
    if not small:
        # A ripple on the water and the lines of text above it.
        ripple = wave_polygon(left + 5 * u, right - 5 * u, 45 * u, 1.2 * u, 9 * u, 0.0, 0)[:-2]
        overlay(img, lambda o: o.line(ripple, fill=(255, 255, 255, 150), width=round(1.6 * u), joint="curve"))
        d.rounded_rectangle((21 * u, 15 * u, 36 * u, 19 * u), radius=2 * u, fill=INK_HEAD + (255,))
        for y, x_end in ((23.5, 43), (28.5, 39)):
            d.rounded_rectangle((21 * u, y * u, x_end * u, (y + 2.6) * u), radius=1.3 * u, fill=INK_TEXT + (255,))
    else:
        # One heading bar is all that stays legible at these sizes.
        d.rectangle(tuple(whole(v * u) for v in (20, 16, 36, 24)), fill=INK_HEAD + (255,))

    # The folded corner sits on top of everything else on the sheet.
    fold_colour = FOLD_SMALL if small else FOLD
    d.polygon([(right - fold, top), (right - fold, top + fold), (right, top + fold)], fill=fold_colour + (255,))

    return downsample(img, f)


def product_logo(width, height):
    """The about dialog's banner: the mark over a mountain lake.

    It is an opaque card (the dialog rounds its corners and gives it a
    shadow), so it reads the same on the light and the dark theme.
    """
    f = 2
    w, h = width * f, height * f
    img = gradient((w, h), (86, 160, 232), (214, 234, 252))

    d = ImageDraw.Draw(img)
    horizon = 0.72 * h
    # Two mountain ranges; the far one paler.
    far = [(0, horizon), (0.10 * w, 0.52 * h), (0.22 * w, 0.60 * h), (0.34 * w, 0.44 * h),
           (0.50 * w, 0.58 * h), (0.66 * w, 0.42 * h), (0.80 * w, 0.56 * h), (0.92 * w, 0.48 * h),
           (w, 0.55 * h), (w, horizon)]
    d.polygon(far, fill=(150, 186, 224, 255))
    near = [(0, horizon), (0, 0.62 * h), (0.14 * w, 0.55 * h), (0.28 * w, 0.66 * h),
            (0.42 * w, 0.60 * h), (0.58 * w, 0.68 * h), (0.74 * w, 0.57 * h), (0.88 * w, 0.64 * h),
            (w, 0.59 * h), (w, horizon)]
    d.polygon(near, fill=(96, 140, 196, 255))

    lake = gradient((w, h - int(horizon)), (62, 130, 210), (24, 78, 160))
    img.paste(lake, (0, int(horizon)))

    def ripples(o):
        for i, (y, x0, x1) in enumerate(((0.79, 0.12, 0.30), (0.86, 0.62, 0.86), (0.93, 0.22, 0.46))):
            o.rounded_rectangle((x0 * w, y * h, x1 * w, y * h + 3 * f), radius=1.5 * f, fill=(255, 255, 255, 90 - 15 * i))

    overlay(img, ripples)

    side = int(0.62 * h)
    icon = mark(side)
    x, y = (w - side) // 2, int(0.46 * h - side / 2)
    shadow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    shadow.paste((10, 30, 70, 120), (x, y + 6 * f), icon.getchannel("A"))
    shadow = shadow.filter(ImageFilter.GaussianBlur(8 * f))
    img = Image.alpha_composite(img, shadow)
    img.alpha_composite(icon, (x, y))

    return img.resize((width, height), Image.LANCZOS).convert("RGB")


def maker_logo(height):
    """Brenholt's mark: three firs in a ring and the name, on a forest-green plate.

    A mid-tone plate stands apart from both the white and the near-black dialog.
    """
    f = 4
    h = height * f
    font = ImageFont.truetype(SERIF_BOLD, int(0.46 * h))
    name = "Brenholt"
    tracking = 0.035 * h
    widths = [font.getlength(c) for c in name]
    text_w = sum(widths) + tracking * (len(name) - 1)

    pad = 0.24 * h
    ring = 0.64 * h
    gap = 0.18 * h
    w = int(pad + ring + gap + text_w + pad)
    img = gradient((w, h), (56, 138, 90), (36, 104, 64))
    d = ImageDraw.Draw(img)
    cream = (246, 238, 218, 255)

    cx, cy, r = pad + ring / 2, h / 2, ring / 2
    d.ellipse((cx - r, cy - r, cx + r, cy + r), outline=cream, width=int(0.045 * h))
    ground = cy + 0.52 * r
    for dx, scale in ((-0.42, 0.72), (0.42, 0.78), (0.0, 1.0)):
        tx, th, tw = cx + dx * r, 1.18 * r * scale, 0.62 * r * scale
        d.rectangle((tx - 0.05 * r, ground - 0.05 * r, tx + 0.05 * r, ground + 0.10 * r), fill=cream)
        for tier in range(3):
            bottom = ground - tier * th * 0.26
            half = tw / 2 * (1 - tier * 0.22)
            d.polygon([(tx - half, bottom), (tx + half, bottom), (tx, bottom - th * 0.48)], fill=cream)
    d.line((cx - 0.8 * r, ground + 0.10 * r, cx + 0.8 * r, ground + 0.10 * r), fill=cream, width=int(0.03 * h))

    x = pad + ring + gap
    ascent, descent = font.getmetrics()
    y = (h - (ascent + descent)) / 2 + 0.02 * h
    for c, cw in zip(name, widths):
        d.text((x, y), c, font=font, fill=cream)
        x += cw + tracking

    return img.reduce(f).convert("RGB")


def save_png(img, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    img.save(path, optimize=True)
    print(f"{path.relative_to(ROOT)}: {img.width}x{img.height}, {path.stat().st_size} bytes")


def bmp_entry(img):
    """One 32-bit BGRA icon image: a DIB of twice the height plus its AND mask."""
    w, h = img.size
    px = img.load()
    rows = []
    mask_rows = []
    mask_stride = ((w + 31) // 32) * 4
    for y in range(h - 1, -1, -1):  # DIBs are stored bottom-up
        row = bytearray()
        bits = bytearray(mask_stride)
        for x in range(w):
            r, g, b, a = px[x, y]
            row += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(bits))
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, w * h * 4, 0, 0, 0, 0)
    return header + b"".join(rows) + b"".join(mask_rows)


def write_ico(images, path):
    # The 256-pixel image is stored as PNG, as Windows expects for that size;
    # the others as plain 32-bit DIBs, which every icon reader understands.
    blobs = []
    for img in images:
        if img.width >= 256:
            buf = io.BytesIO()
            img.save(buf, format="PNG", optimize=True)
            blobs.append(buf.getvalue())
        else:
            blobs.append(bmp_entry(img))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for img, blob in zip(images, blobs):
        side = img.width if img.width < 256 else 0
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(bytes(out))
    print(f"{path.relative_to(ROOT)}: {len(images)} images, {path.stat().st_size} bytes")


def main():
    icons = {s: mark(s) for s in (256, 128, 64, 48, 32, 24, 16)}
    save_png(icons[64], ROOT / "static/favicon.png")
    save_png(icons[256], ROOT / "resources/tarnwick-256.png")
    write_ico([icons[s] for s in (256, 64, 48, 32, 16)], ROOT / "resources/tarnwick.ico")
    # The Linux desktop's icon theme picks the size each place needs.
    for size, icon in icons.items():
        save_png(icon, ROOT / f"resources/linux/icons/{size}.png")
    # The about dialog shows the banner 312 px wide and the maker's mark 56 px
    # high; both are drawn at three times that, so they stay sharp up to 300 %
    # display scaling.
    save_png(product_logo(936, 468), ROOT / "static/logo_tarnwick.png")
    save_png(maker_logo(168), ROOT / "static/logo_brenholt_hd.png")


if __name__ == "__main__":
    main()
