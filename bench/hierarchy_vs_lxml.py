"""One page comparison against a parser's cost, in one run, interleaved.

For pages of about 100, 1,000 and 5,000 elements (the shop app's generated
screens of bench/generated_pages.h, the same pages bench_hierarchy_match
compares), times `XmlProcess().isXmlMatch(old, new, False, True, 0.5)` -- the
call the candidate search makes, from the host, result included -- and
lxml's parse of the same two page texts, the two in turn (the first of each
pair alternating), and prints per size the median ratio comparison / parse
with its spread over the pairs (lowest and highest, and the middle half).
The comparison's target is a ratio of at most 1 at each size.

Usage: PYTHONPATH=BUILD_DIR python3 bench/hierarchy_vs_lxml.py
           [--sizes 100,1000,5000] [--pairs N] [--min-ms MS]
where BUILD_DIR holds the built module (brannic*.so). lxml comes from pip
(`python3 -m pip install lxml`). Pin it to a core or two for steadier
figures: `taskset -c 2,3 python3 ...`.
"""
import argparse
import statistics
import sys
import time

from lxml import etree

import brannic


class MT19937:
    """The standard Mersenne Twister seeded with one 32-bit word (C++'s
    std::mt19937(seed)), so that the pages are those of the C++ benchmark."""

    def __init__(self, seed):
        self.mt = [0] * 624
        self.index = 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            prev = self.mt[i - 1]
            self.mt[i] = (1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF

    def __call__(self):
        if self.index >= 624:
            mt = self.mt
            for i in range(624):
                y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
                mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y


# ---------------------------------------------------------------- pages
# A transcription of bench/generated_pages.h: same elements, same random
# draws in the same order.

ID = "com.example.shop:id/"
LIST = "android.support.v7.widget.RecyclerView"


def el(cls, rid, text, desc, x1, y1, x2, y2, kids=None):
    return {"cls": cls, "rid": rid, "text": text, "desc": desc, "b": [x1, y1, x2, y2], "kids": kids or []}


def copy(e):
    return {"cls": e["cls"], "rid": e["rid"], "text": e["text"], "desc": e["desc"], "b": list(e["b"]),
            "kids": [copy(k) for k in e["kids"]]}


def count(e):
    return 1 + sum(count(k) for k in e["kids"])


def item(lst, i, top, rng):
    return el("android.widget.LinearLayout", ID + "item", "", "", 0, top, 1080, top + 200, [
        el("android.widget.ImageView", ID + "icon", "", "", 24, top + 24, 176, top + 176),
        el("android.widget.TextView", ID + "title", "Product %d-%d" % (lst, i), "", 200, top + 24, 800, top + 100),
        el("android.widget.TextView", ID + "price", "%d.99 EUR" % (rng() % 500), "", 200, top + 110, 600, top + 176),
        el("android.widget.ImageButton", ID + "add", "", "Add to cart", 900, top + 60, 1040, top + 140),
    ])


def form(s, top):
    f = el("android.widget.LinearLayout", ID + "form%d" % s, "", "", 0, top, 1080, top + 600)
    for k in range(3):
        y = top + 20 + 180 * k
        key = "%d_%d" % (s, k)
        f["kids"].append(el("android.widget.TextView", ID + "label" + key, "Field " + key, "", 24, y, 400, y + 60))
        f["kids"].append(el("android.widget.EditText", ID + "input" + key, "", "", 24, y + 70, 1056, y + 160))
    f["kids"].append(el("android.widget.Button", ID + "submit%d" % s, "Save %d" % s, "", 700, top + 540, 1056,
                        top + 600))
    return f


def make_page(target, seed):
    rng = MT19937(seed)
    root = el("android.widget.FrameLayout", "", "", "", 0, 0, 1080, 2280)
    content = el("android.widget.LinearLayout", "com.example.shop:id/content", "", "", 0, 63, 1080, 2280)
    bar = el("android.view.ViewGroup", ID + "toolbar", "", "", 0, 63, 1080, 210, [
        el("android.widget.TextView", "", "Shop", "", 42, 103, 400, 170),
        el("android.widget.ImageButton", ID + "search", "", "Search", 912, 73, 1038, 199),
    ])
    content["kids"].append(bar)
    n = 4 + len(bar["kids"])
    top, section = 210, 0
    while n < target:
        if section % 3 == 2:
            f = form(section, top)
            n += count(f)
            content["kids"].append(f)
            top += 600
        else:
            lst = el(LIST, ID + "list%d" % section, "", "", 0, top, 1080, top)
            n += 1
            i = 0
            while i < 12 and n < target:
                it = item(section, i, lst["b"][3], rng)
                n += count(it)
                lst["b"][3] += 200
                lst["kids"].append(it)
                i += 1
            top = lst["b"][3]
            content["kids"].append(lst)
        section += 1
    root["kids"].append(content)
    return root


def mutate(e, rng):
    for k in e["kids"]:
        mutate(k, rng)
    if e["text"] and rng() % 10 == 0:
        e["text"] += " (new)"
    if e["rid"] and rng() % 20 == 0:
        e["rid"] += "_v2"
    if rng() % 10 == 0:
        e["b"][1] += 10
        e["b"][3] += 10
    if e["cls"] == LIST and len(e["kids"]) > 2:
        if rng() % 2 == 0:
            del e["kids"][rng() % len(e["kids"])]
        if rng() % 2 == 0:
            extra = copy(e["kids"][-1])
            extra["kids"][1]["text"] = "New product %d" % (rng() % 1000)
            e["kids"].append(extra)


def attr(s):
    return s.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def write(e, index, out):
    x1, y1, x2, y2 = e["b"]
    out.append('<%s index="%d" package="com.example.shop" class="%s" text="%s" resource-id="%s" checkable="false" '
               'checked="false" clickable="true" enabled="true" focusable="true" focused="false" '
               'long-clickable="false" password="false" scrollable="false" selected="false" '
               'bounds="[%d,%d][%d,%d]" displayed="true" content-desc="%s"'
               % (e["cls"], index, e["cls"], attr(e["text"]), e["rid"], x1, y1, x2, y2, attr(e["desc"])))
    if not e["kids"]:
        out.append(" />")
        return
    out.append(">")
    for i, k in enumerate(e["kids"]):
        write(k, i, out)
    out.append("</%s>" % e["cls"])


def source(e):
    out = ["<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
           '<hierarchy index="0" class="hierarchy" rotation="0" width="1080" height="2280">']
    write(e, 0, out)
    out.append("</hierarchy>")
    return "".join(out)


def pages(size):
    old = make_page(size, 7)
    new = copy(old)
    mutate(new, MT19937(11))
    return source(old), source(new)


# ---------------------------------------------------------------- timing

def timed(fn, repeat):
    start = time.perf_counter()
    for _ in range(repeat):
        fn()
    return (time.perf_counter() - start) / repeat


def measure(size, pairs, min_ms):
    old, new = pages(size)
    old_b, new_b = old.encode("utf-8"), new.encode("utf-8")

    def compare():
        brannic.XmlProcess().isXmlMatch(old, new, False, True, 0.5)

    def parse():
        etree.fromstring(old_b)
        etree.fromstring(new_b)

    # Enough calls per measurement that each lasts about min_ms.
    compare()
    parse()
    one = max(timed(compare, 1), timed(parse, 1), 1e-6)
    repeat = max(1, int(min_ms / 1e3 / one))
    ratios, tc, tp = [], [], []
    for p in range(pairs):
        if p % 2 == 0:
            c = timed(compare, repeat)
            q = timed(parse, repeat)
        else:
            q = timed(parse, repeat)
            c = timed(compare, repeat)
        ratios.append(c / q)
        tc.append(c)
        tp.append(q)
    return ratios, tc, tp, repeat


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="100,1000,5000")
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--min-ms", type=float, default=50.0)
    opts = parser.parse_args()
    print("module: %s" % brannic.__file__)
    print("%6s %8s %12s %12s %7s  %-13s %-13s" % ("size", "calls", "compare ms", "lxml ms", "ratio", "min-max",
                                                  "middle half"))
    worst = 0.0
    for size in (int(s) for s in opts.sizes.split(",")):
        ratios, tc, tp, repeat = measure(size, opts.pairs, opts.min_ms)
        q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
        med = statistics.median(ratios)
        worst = max(worst, med)
        print("%6d %8d %12.3f %12.3f %7.2f  %5.2f-%-7.2f %5.2f-%-7.2f" % (
            size, repeat, statistics.median(tc) * 1e3, statistics.median(tp) * 1e3, med, min(ratios), max(ratios),
            q[0], q[2]))
    print("highest median ratio: %.2f (target: at most 1)" % worst)
    return 0


if __name__ == "__main__":
    sys.exit(main())
