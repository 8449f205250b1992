"""Screenshots of the device simulator.

A screen is drawn from its elements, the same input giving the same PNG
bytes: widget boxes, readable text in a real font, and for image widgets a
pattern of shapes derived from the widget's `image` name, so that keypoint
matching and OCR have real pixels to work on and an unchanged image looks
the same in two app versions.

A job asks for the same screen again and again (before every step, and on
every replay), so the PNG of each screen state is kept: the same screen
gives the same bytes without drawing or compressing it again. The PNG is
compressed at zlib's fastest level: drawing and compressing a screen, not
the module, would otherwise be what a job on the simulator waits for.
"""

import collections
import hashlib
import io
import os
import random
import threading

from PIL import Image, ImageDraw, ImageFont

FONT_PATH = os.environ.get("BRANNIC_SIM_FONT",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
DEFAULT_FONT_SIZE = 40
TEXT_COLOR = (33, 33, 33)
HINT_COLOR = (150, 150, 150)
# zlib level 1: several times faster than the default, with files about a
# third larger on these flat screens.
PNG_COMPRESS_LEVEL = 1
# Screen states whose PNG is kept (the least recently used one goes first).
CACHE_SIZE = 128

_cache = collections.OrderedDict()
_cache_lock = threading.Lock()

_fonts = {}


def _font(size):
    font = _fonts.get(size)
    if font is None:
        try:
            font = ImageFont.truetype(FONT_PATH, size)
        except OSError:
            font = ImageFont.load_default()
        _fonts[size] = font
    return font


def _rgb(text, default):
    if not text:
        return default
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def _kind(cls):
    short = cls.rsplit(".", 1)[-1]
    if short in ("CheckBox", "Switch", "RadioButton", "ToggleButton", "CheckedTextView"):
        return "check"
    if short == "ImageButton":
        return "imagebutton"
    if short.endswith("Button"):
        return "button"
    if short.endswith("EditText"):
        return "edit"
    if short.endswith("ImageView"):
        return "image"
    return "plain"


def _seed(text):
    return int.from_bytes(hashlib.sha256(text.encode("utf-8")).digest()[:8], "big")


def _draw_pattern(draw, box, name):
    """A deterministic picture for an image widget: shapes seeded by `name`."""
    l, t, r, b = box
    w, h = r - l, b - t
    if w < 4 or h < 4:
        return
    rnd = random.Random(_seed(name))
    draw.rectangle(box, fill=(rnd.randrange(160, 240), rnd.randrange(160, 240),
                              rnd.randrange(160, 240)))
    for _ in range(14):
        x0, x1 = sorted(rnd.randrange(l, r) for _ in range(2))
        y0, y1 = sorted(rnd.randrange(t, b) for _ in range(2))
        x1, y1 = max(x1, x0 + 3), max(y1, y0 + 3)
        colour = (rnd.randrange(0, 200), rnd.randrange(0, 200), rnd.randrange(0, 200))
        shape = rnd.randrange(3)
        if shape == 0:
            draw.ellipse((x0, y0, x1, y1), fill=colour)
        elif shape == 1:
            draw.rectangle((x0, y0, x1, y1), fill=colour)
        else:
            points = [(rnd.randrange(l, r), rnd.randrange(t, b)) for _ in range(3)]
            draw.polygon(points, fill=colour)
    draw.rectangle(box, outline=(60, 60, 60), width=2)


def _fit_text(draw, text, font, max_width):
    """The text cut with an ellipsis so that it fits into `max_width`."""
    if max_width <= 0 or not text:
        return ""
    if draw.textlength(text, font=font) <= max_width:
        return text
    while text and draw.textlength(text + "…", font=font) > max_width:
        text = text[:-1]
    return text + "…" if text else ""


def _draw_text(draw, box, text, size, colour, align):
    l, t, r, b = box
    font = _font(size)
    text = _fit_text(draw, text.replace("\n", " "), font, r - l - 24)
    if not text:
        return
    width = draw.textlength(text, font=font)
    if align == "center":
        x = l + (r - l - width) / 2
    elif align == "right":
        x = r - 12 - width
    else:
        x = l + 12
    ascent, descent = font.getmetrics()
    y = t + (b - t - (ascent + descent)) / 2
    draw.text((round(x), round(y)), text, font=font, fill=colour)


def _item_key(el, text, checked):
    """Everything of an element that its drawing reads."""
    return (el.cls, tuple(el.bounds), el.color, el.text_color, el.font_size, el.image, el.align,
            el.resource_id, el.content_desc, bool(el.flags.get("password")), text, bool(checked))


def render_screen(width, height, background, items):
    """PNG bytes of a screen.

    items: the drawn elements in drawing order (parents before children),
    each a tuple (element, text, checked) with the element's live text and
    checked state.
    """
    key = (width, height, background, tuple(_item_key(*item) for item in items))
    with _cache_lock:
        png = _cache.get(key)
        if png is not None:
            _cache.move_to_end(key)
            return png
    png = _draw(width, height, background, items)
    with _cache_lock:
        _cache[key] = png
        _cache.move_to_end(key)
        while len(_cache) > CACHE_SIZE:
            _cache.popitem(last=False)
    return png


def _draw(width, height, background, items):
    image = Image.new("RGB", (width, height), _rgb(background, (255, 255, 255)))
    draw = ImageDraw.Draw(image)
    for el, text, checked in items:
        l, t, r, b = el.bounds
        if r <= l or b <= t:
            continue
        box = (l, t, r - 1, b - 1)
        kind = _kind(el.cls)
        size = el.font_size or DEFAULT_FONT_SIZE
        colour = _rgb(el.text_color, TEXT_COLOR)
        if el.color:
            draw.rectangle(box, fill=_rgb(el.color, (255, 255, 255)))
        if kind == "button":
            if not el.color:
                draw.rounded_rectangle(box, radius=12, fill=(224, 224, 224),
                                       outline=(140, 140, 140), width=2)
            _draw_text(draw, box, text, size, colour, el.align or "center")
        elif kind in ("image", "imagebutton"):
            _draw_pattern(draw, box, el.image or el.resource_id or el.content_desc or el.cls)
            if text:
                _draw_text(draw, box, text, size, colour, el.align or "center")
        elif kind == "edit":
            draw.rectangle((l + 8, b - 6, r - 9, b - 3), fill=(63, 81, 181))
            shown = "•" * len(text) if el.flags.get("password") else text
            if shown:
                _draw_text(draw, box, shown, size, colour, el.align or "left")
            elif el.content_desc:
                _draw_text(draw, box, el.content_desc, size, HINT_COLOR, el.align or "left")
        elif kind == "check":
            side = min(b - t - 16, 56)
            if side >= 8:
                top = t + (b - t - side) // 2
                square = (l + 12, top, l + 12 + side, top + side)
                draw.rectangle(square, outline=(60, 60, 60), width=4)
                if checked:
                    draw.rectangle((square[0] + 10, square[1] + 10, square[2] - 10,
                                    square[3] - 10), fill=(0, 137, 123))
                text_box = (square[2] + 8, t, r, b)
            else:
                text_box = box
            _draw_text(draw, text_box, text, size, colour, el.align or "left")
        else:
            _draw_text(draw, box, text, size, colour, el.align or "left")
    out = io.BytesIO()
    image.save(out, format="PNG", compress_level=PNG_COMPRESS_LEVEL)
    return out.getvalue()
