#!/usr/bin/python3
"""Draws the chart documents ("schema": "tolvane.chart/1") of a result to PNG or
SVG files with matplotlib, so that a developer can judge a chart by eye
without the host application. It is a preview: the host's own rendering is
what users see.

    /usr/bin/python3 tools/chart_preview.py RESULT.json OUT_DIR [--format png|svg] [--lang en|zh]

RESULT.json is what velmor-run prints (its "documents" object), or one chart
document. One file per document, named by its key, is written to OUT_DIR and
its path printed. Needs python3-matplotlib (Debian).

Figures are drawn at the document's own size in millimetres (a panels figure
no wider than its "panelMaxWidth", 190 mm by default). A member that the
preview does not draw is named in red at the foot of the image, so that a
missing feature is never mistaken for a faulty document.
"""
import argparse
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import colormaps  # noqa: E402
from matplotlib.collections import PolyCollection, LineCollection  # noqa: E402
from matplotlib.colors import Normalize, LinearSegmentedColormap, to_rgba  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402
from matplotlib.ticker import FixedLocator, FixedFormatter, NullFormatter, NullLocator  # noqa: E402
from mpl_toolkits.axes_grid1.anchored_artists import AnchoredSizeBar  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chart_palettes import BREWER, QUALITATIVE  # noqa: E402

LANG = "en"
MM = 1 / 25.4            # inches per millimetre
MAX_WIDTH_MM = 190.0     # the widest printed figure, unless the document allows more
DPI = 250
GREY = (0.6, 0.6, 0.6, 1.0)

# The members each part of a document may carry and this preview draws. Anything
# else is named on the image as not drawn.
DOC_MEMBERS = {"schema", "kind", "id", "title", "subtitle", "size", "data", "palette", "series", "x", "y",
               "legend", "caption", "annotations", "fillScale", "equalAxes", "square", "map", "facet", "fit",
               "sizeScale", "heatmap", "histogram", "surface", "panelTag"}
PANELS_MEMBERS = {"schema", "kind", "id", "title", "size", "data", "series", "panels", "panelColumns",
                  "panelMaxWidth", "panelLayout", "panelLegends", "panelKey", "caption"}
SUB_MEMBERS = {
    "x": {"title", "scale", "min", "max", "breaks", "labels", "order", "categoryLabels", "zero", "verticalLabels"},
    "y": {"title", "scale", "min", "max", "breaks", "labels", "order", "categoryLabels", "zero", "verticalLabels"},
    "palette": {"name", "classes", "reverse", "levels", "picks", "skip", "cycle", "cross"},
    "fillScale": {"palette", "title", "min", "max", "midpoint"},
    "facet": {"by", "order", "labels", "label", "scales", "tags", "panels"},
    "map": {"bare", "units", "northArrow", "scaleBar"},
    "legend": {"position", "title", "labels", "sections"},
    "sizeScale": {"title", "maxRadius"},
    "heatmap": {"transform", "min", "legendTitle"},
    "histogram": {"bins"},
    "surface": {"view"},
    "fit": {"method", "r2", "observed"},
    "panelKey": {"northArrow", "scaleBar", "panels", "title"},
    "size": {"width", "height"},
}
SERIES_MEMBERS = {"mark", "x", "y", "yUpper", "fill", "group", "color", "label", "size", "text", "shape", "error",
                  "xError", "points", "dash", "caps", "palette", "rings", "outline"}
ANNOTATION_MEMBERS = {"type", "value", "x", "y", "text", "pos", "align", "offset", "strong", "dash", "panel",
                      "intercept", "slope"}
MARKS = {"point", "line", "band", "tile", "polygon", "box", "bar"}
SHAPES = {"circle": "o", "ring": "o", "square": "s", "triangle": "^", "diamond": "D", "cross": "x", "plus": "+"}


def text(v):
    """The shown text of a bilingual object, a plain string or nothing."""
    if isinstance(v, dict):
        return v.get(LANG) or v.get("en") or ""
    return "" if v is None else str(v)


def undrawn_members(doc):
    """Paths of the members of a document (not of its panels) that this preview does not draw."""
    out = []
    known = PANELS_MEMBERS if doc.get("kind") == "panels" else DOC_MEMBERS
    for k, v in doc.items():
        if k not in known:
            out.append(k)
            continue
        sub = SUB_MEMBERS.get(k)
        if sub and isinstance(v, dict):
            out += [f"{k}.{m}" for m in v if m not in sub]
        if k == "fillScale" and isinstance(v, dict) and isinstance(v.get("palette"), dict):
            out += [f"fillScale.palette.{m}" for m in v["palette"] if m not in SUB_MEMBERS["palette"]]
    for s in doc.get("series") or []:
        out += [f"series.{m}" for m in s if m not in SERIES_MEMBERS]
        if s.get("mark") is not None and s.get("mark") not in MARKS:
            out.append(f"series.mark={s['mark']}")
        if isinstance(s.get("palette"), dict):
            out += [f"series.palette.{m}" for m in s["palette"] if m not in SUB_MEMBERS["palette"]]
    for a in doc.get("annotations") or []:
        out += [f"annotations.{m}" for m in a if m not in ANNOTATION_MEMBERS]
        if a.get("type") not in ("vline", "hline", "abline", "text"):
            out.append(f"annotations.type={a.get('type')}")
    if (doc.get("surface") or {}).get("view", "lines") != "lines":
        out.append(f"surface.view={doc['surface']['view']}")
    if (doc.get("fit") or {}).get("method", "identity") != "identity":
        out.append(f"fit.method={doc['fit']['method']}")
    seen = []
    for m in out:
        if m not in seen:
            seen.append(m)
    return seen


# ---------------------------------------------------------------- data

def columns_of(doc, shared=None):
    cols = dict(shared or {})
    for c in (doc.get("data") or {}).get("columns", []):
        cols[c["name"]] = {"label": text(c.get("label")),
                           "values": c["numbers"] if "numbers" in c else c.get("strings", [])}
    return cols


def subset_columns(cols, keep):
    """The columns with only the rows whose index is in `keep` (columns of other lengths stay whole)."""
    n = max((len(c["values"]) for c in cols.values()), default=0)
    out = {}
    for name, c in cols.items():
        v = c["values"]
        out[name] = {"label": c["label"], "values": [v[i] for i in keep] if len(v) == n else v}
    return out


def values(cols, name):
    return cols[name]["values"] if name in cols else []


def num(v):
    return float("nan") if v is None or isinstance(v, str) else float(v)


def finite(vals):
    return [v for v in vals if v is not None and not isinstance(v, str) and math.isfinite(v)]


# ---------------------------------------------------------------- palettes

def scheme_colours(name, k):
    """k colours of a named scheme: the ColorBrewer table of k classes, else evenly spaced samples."""
    table = BREWER.get(name)
    if table is None:
        try:
            cmap = colormaps[name]
        except KeyError:
            cmap = colormaps["viridis"]
        return [cmap(i / max(k - 1, 1)) for i in range(k)]
    if name in QUALITATIVE:
        return [to_rgba(c) for c in table[max(table)]]
    lo, hi = min(table), max(table)
    if k in table:
        return [to_rgba(c) for c in table[k]]
    if k < lo:
        base = table[lo]
        return [to_rgba(base[0])] if k == 1 else [to_rgba(base[0]), to_rgba(base[-1])]
    cmap = LinearSegmentedColormap.from_list(name, table[hi])
    return [cmap(i / (k - 1)) for i in range(k)]


def palette_object(pal):
    if isinstance(pal, dict):
        return pal
    return {"name": pal} if pal else {"name": "Set2"}


def class_colours(pal, n):
    """The colours of classes 0 … of a palette object, in class order: "classes" of them (at least n),
    the first "skip" (lightest) ones of a sequential scheme left out, the order turned by "reverse"."""
    pal = palette_object(pal)
    name = pal.get("name") or "Set2"
    k = max(int(pal.get("classes") or 0), n, 1)
    skip = int(pal.get("skip") or 0)
    if name in QUALITATIVE:
        base = scheme_colours(name, k)
        cols = [base[i % len(base)] for i in range(max(k, len(base)))]
    else:
        cols = scheme_colours(name, k + skip)[skip:]
    if pal.get("reverse"):
        cols = cols[:k][::-1] + cols[k:]
    return cols


def colour_at(pal, index, n=0):
    """Colour number `index` of a palette object ("picks" maps an index to a class first)."""
    pal = palette_object(pal)
    index = int(index)
    picks = pal.get("picks")
    if picks and 0 <= index < len(picks):
        index = int(picks[index])
    if not pal.get("classes") and pal.get("name") not in QUALITATIVE and not n:
        n = max(index + 1, 3)  # a bare sequential name: the smallest scheme that has the index
    cols = class_colours(pal, max(n, index + 1))
    return cols[index % len(cols)]


def fill_cmap(pal):
    """A continuous colour map for a fill scale, reversed when the palette says so."""
    pal = palette_object(pal)
    name = pal.get("name") or "viridis"
    table = BREWER.get(name)
    if table is not None:
        cmap = LinearSegmentedColormap.from_list(name, table[max(table)])
    else:
        try:
            cmap = colormaps[name]
        except KeyError:
            cmap = colormaps["viridis"]
    return cmap.reversed() if pal.get("reverse") else cmap


def fill_norm(fs, vals):
    """The value range of a fill scale: "min"/"max" where given, else the data's; a "midpoint" sits
    at the middle colour (the range is widened to be symmetric about it)."""
    fin = finite(vals)
    lo = fs.get("min") if fs.get("min") is not None else (min(fin) if fin else 0.0)
    hi = fs.get("max") if fs.get("max") is not None else (max(fin) if fin else 1.0)
    mid = fs.get("midpoint")
    if mid is not None:
        half = max(abs(hi - mid), abs(mid - lo)) or 1.0
        return Normalize(mid - half, mid + half)
    return Normalize(lo, hi if hi > lo else lo + 1)


def legend_label(doc, level):
    labels = (doc.get("legend") or {}).get("labels") or {}
    return text(labels.get(level)) or str(level)


def parse_rings(t):
    """Ring text: "x y,x y" rings joined by ";" (polygon) and "|" (units)."""
    polys = []
    if not t:
        return polys
    for unit in t.split("|"):
        for ring in unit.split(";"):
            pts = []
            for pair in ring.split(","):
                xy = pair.split()
                if len(xy) == 2:
                    pts.append((float(xy[0]), float(xy[1])))
            if len(pts) >= 2:
                polys.append(pts)
    return polys


def categories(vals, order):
    cats = list(order or [])
    for v in vals:
        if v is not None and v not in cats:
            cats.append(v)
    return cats


def is_text_column(vals):
    return any(isinstance(v, str) for v in vals)


def nice_number(x):
    """The largest of 1, 2, 5 × 10^k not above x."""
    if not x > 0:
        return 1.0
    e = math.floor(math.log10(x))
    for m in (5, 2, 1):
        if m * 10 ** e <= x:
            return m * 10 ** e
    return 10 ** e


def grid_step(v):
    """The step of values on regularly spaced lines, or 0 when they are not."""
    d = np.unique(np.asarray([a for a in v if math.isfinite(a)], dtype=float))
    if len(d) < 2:
        return 0.0
    gaps = np.diff(d)
    thr = max((d[-1] - d[0]) * 1e-6, float(np.sort(gaps)[(len(gaps)) // 2]) * 1e-3)
    big = gaps[gaps > thr]
    if not len(big):
        return 0.0
    step = float(big.min())
    c = (d - d[0]) / step
    return step if np.all(np.abs(c - np.round(c)) <= 0.01) else 0.0


def nearest_spacing(xs, ys):
    """The median distance from a point to its nearest neighbour (on a sample of at most 2000 points)."""
    pts = np.column_stack([xs, ys]).astype(float)
    if len(pts) < 2:
        return 1.0
    sample = pts[np.linspace(0, len(pts) - 1, min(len(pts), 2000)).astype(int)]
    best = []
    for chunk in np.array_split(sample, max(1, len(sample) // 200)):
        d2 = ((chunk[:, None, :] - pts[None, :, :]) ** 2).sum(axis=2)
        d2[d2 == 0] = np.inf
        best.append(np.sqrt(d2.min(axis=1)))
    best = np.concatenate(best)
    best = best[np.isfinite(best)]
    return float(np.median(best)) if len(best) else 1.0


# ---------------------------------------------------------------- one chart on one axes

class Drawer:
    def __init__(self, doc, ax, cols, panel=None, nested=False):
        self.doc, self.ax, self.cols, self.panel, self.nested = doc, ax, cols, panel, nested
        self.handles = []
        self.mappable = None
        self.mappable_scale = {}
        self.size_key = None
        xs, ys = doc.get("x") or {}, doc.get("y") or {}
        # A surface's y column names its lines, not positions.
        flat = doc.get("kind") in ("surface", "histogram")
        self.xcats = None if flat else self.category_list("x", xs)
        self.ycats = None if flat else self.category_list("y", ys)
        self.horizontal = False

    def category_list(self, key, axis_def):
        """The categories of an axis: its "order", then the texts of its series' columns."""
        vals = []
        for s in self.doc.get("series") or []:
            for k in ((key,) if key == "x" else ("y", "yUpper")):
                if s.get(k):
                    vals += [v for v in values(self.cols, s[k]) if isinstance(v, str)]
        if axis_def.get("scale") == "category" or vals or (axis_def.get("order") and not axis_def.get("breaks")):
            if vals or axis_def.get("order"):
                return categories(vals, axis_def.get("order"))
        return None

    def pos(self, vals, cats, axis):
        if cats is not None and is_text_column(vals):
            n = len(cats)
            idx = [cats.index(v) if v in cats else float("nan") for v in vals]
            if axis == "y":  # the first category on top
                return [n - 1 - i if not math.isnan(i) else i for i in idx]
            return idx
        return [num(v) for v in vals]

    def xy(self, s, xkey="x", ykey="y"):
        return (self.pos(values(self.cols, s.get(xkey)), self.xcats, "x"),
                self.pos(values(self.cols, s.get(ykey)), self.ycats, "y"))

    def palette(self, s):
        return s.get("palette") or self.doc.get("palette") or {"name": "Set2"}

    def colour(self, s, i=0):
        return colour_at(self.palette(s), s.get("color", i))

    def add_handle(self, h):
        if h.get_label() and h.get_label() not in [x.get_label() for x in self.handles]:
            self.handles.append(h)

    def label(self, s, colour, marker="o", line=False, hollow=False):
        if s.get("label"):
            if line:
                self.add_handle(Line2D([], [], color=colour, label=text(s["label"]),
                                       ls="--" if s.get("dash") else "-"))
            else:
                self.add_handle(Line2D([], [], color=colour, marker=marker, ls="",
                                       markerfacecolor="none" if hollow else colour, label=text(s["label"])))

    def group_colours(self, s, levels):
        pal = palette_object(self.palette(s))
        order = [lv for lv in (pal.get("levels") or [])]
        order += [lv for lv in levels if lv not in order]
        if pal.get("cross"):
            # A bivariate key: a1..a3 along one scheme, h1..h3 along the other.
            a, h = scheme_colours(pal.get("name"), 3), scheme_colours(pal.get("cross"), 3)
            out = {}
            for lv in order:
                try:
                    i, j = int(lv[1]), int(lv[3])
                    out[lv] = tuple((x * y) ** 0.5 for x, y in zip(a[i - 1], h[j - 1]))
                except (ValueError, IndexError, TypeError):
                    out[lv] = GREY
            return out
        return {lv: colour_at(pal, i, len(order)) for i, lv in enumerate(order)}

    def groups(self, s, marker=None):
        g = values(self.cols, s.get("group")) if s.get("group") else None
        if not g:
            return None, None
        levels = categories(g, None)
        colours = self.group_colours(s, levels)
        for lv in [lv for lv in colours if lv in levels]:
            if marker:
                self.add_handle(Line2D([], [], color=colours[lv], marker=marker, ls="", label=legend_label(self.doc, lv)))
            else:
                self.add_handle(Patch(color=colours[lv], label=legend_label(self.doc, lv)))
        return g, colours

    # --- marks

    def point(self, s, i):
        xs, ys = self.xy(s)
        n = len(xs)
        marker = SHAPES.get(s.get("shape"), "o")
        hollow = s.get("shape") == "ring"
        kw = {"s": 9, "zorder": 3, "marker": marker, "linewidths": 0.8 if hollow else 0}
        if s.get("size"):
            sz = [abs(num(v)) for v in values(self.cols, s["size"])]
            top = max([v for v in sz if math.isfinite(v)] or [1]) or 1
            rmax = float((self.doc.get("sizeScale") or {}).get("maxRadius") or 6)
            # Area in proportion to the value: radius rmax·√(v/top) points.
            kw["s"] = [(2 * rmax) ** 2 * v / top if math.isfinite(v) else 0 for v in sz]
            self.size_key = (top, rmax)
        if s.get("fill"):
            fv = [num(v) for v in values(self.cols, s["fill"])]
            fs = self.doc.get("fillScale") or {}
            cmap = fill_cmap(fs.get("palette") or self.doc.get("palette"))
            self.mappable = self.ax.scatter(xs, ys, c=fv, cmap=cmap, norm=fill_norm(fs, fv), plotnonfinite=False, **kw)
        else:
            g, colours = self.groups(s, marker=marker)
            c = [colours.get(v, GREY) for v in g] if g else [self.colour(s, i)] * n
            if hollow:
                self.ax.scatter(xs, ys, facecolors="none", edgecolors=c, **kw)
            else:
                self.ax.scatter(xs, ys, c=c, **kw)
            if not g:
                self.label(s, c[0] if c else self.colour(s, i), marker=marker, hollow=hollow)
        for key, horizontal in (("error", False), ("xError", True)):
            if s.get(key):
                e = [num(v) for v in values(self.cols, s[key])]
                if horizontal:
                    self.ax.errorbar(xs, ys, xerr=e, fmt="none", ecolor="0.4", lw=0.6, zorder=2)
                else:
                    self.ax.errorbar(xs, ys, yerr=e, fmt="none", ecolor="0.4", lw=0.6, zorder=2)
        if s.get("text"):
            for x, y, t in zip(xs, ys, values(self.cols, s["text"])):
                if t is not None and not (math.isnan(x) or math.isnan(y)):
                    self.ax.annotate(str(t), (x, y), fontsize=4.5, xytext=(3, 3), textcoords="offset points",
                                     zorder=4)

    def line_xy(self, xs, ys):
        """Rows as drawn: by x where no row is missing, else in row order (missing rows break the line)."""
        if all(math.isfinite(a) and math.isfinite(b) for a, b in zip(xs, ys)):
            pts = sorted(zip(xs, ys), key=lambda p: p[0])
            return [p[0] for p in pts], [p[1] for p in pts]
        return xs, ys

    def caps(self, xs, ys, colour):
        """Short bars across both ends of every segment of a range line."""
        ends = []
        k = 0
        while k < len(xs):
            j = k
            while j < len(xs) and math.isfinite(xs[j]) and math.isfinite(ys[j]):
                j += 1
            if j - k >= 2:
                ends.append((xs[k], ys[k], xs[j - 1], ys[j - 1]))
            k = max(j, k + 1)
        for x0, y0, x1, y1 in ends:
            m = "_" if x0 == x1 else "|"
            self.ax.plot([x0, x1], [y0, y1], ls="", marker=m, ms=4, color=colour, mew=0.8)

    def line(self, s, i):
        xs, ys = self.xy(s)
        style = "--" if s.get("dash") else "-"
        marker = "o" if s.get("points") else None
        g, colours = self.groups(s)
        if g:
            for lv in colours:
                idx = [k for k in range(len(xs)) if k < len(g) and g[k] == lv]
                lx, ly = self.line_xy([xs[k] for k in idx], [ys[k] for k in idx])
                self.ax.plot(lx, ly, style, marker=marker, ms=2.5, lw=0.9, color=colours[lv])
                if s.get("caps"):
                    self.caps(lx, ly, colours[lv])
            return
        c = self.colour(s, i)
        lx, ly = self.line_xy(xs, ys)
        self.ax.plot(lx, ly, style, marker=marker, ms=2.5, lw=0.9, color=c)
        if s.get("caps"):
            self.caps(lx, ly, c)
        self.label(s, c, line=True)

    def band(self, s, i):
        xs, lo = self.xy(s)
        hi = [num(v) for v in values(self.cols, s.get("yUpper"))]
        c = self.colour(s, i)
        pts = sorted(zip(xs, lo, hi))
        self.ax.fill_between([p[0] for p in pts], [p[1] for p in pts], [p[2] for p in pts], color=c, alpha=0.35,
                             lw=0)
        if s.get("label"):
            self.add_handle(Patch(color=c, alpha=0.35, label=text(s["label"])))

    def tile(self, s, i):
        xs, ys = self.xy(s)
        fv = values(self.cols, s.get("fill"))
        f = [num(v) for v in fv]
        if self.xcats is not None or self.ycats is not None:  # a heatmap of categories
            hm = self.doc.get("heatmap") or {}
            if hm.get("transform") == "neglog10":
                f = [-math.log10(v) if v > 0 else float("nan") for v in f]
            fs = dict(self.doc.get("fillScale") or {})
            if hm.get("min") is not None and fs.get("min") is None:
                fs["min"] = hm["min"]
            cmap = fill_cmap(fs.get("palette") or self.doc.get("palette"))
            polys = [[(x - .5, y - .5), (x + .5, y - .5), (x + .5, y + .5), (x - .5, y + .5)] for x, y in zip(xs, ys)]
            pc = PolyCollection(polys, array=f, cmap=cmap, norm=fill_norm(fs, f), edgecolors="white")
            self.ax.add_collection(pc)
            self.mappable = pc
            if s.get("text"):
                for x, y, t in zip(xs, ys, values(self.cols, s["text"])):
                    if t:
                        self.ax.text(x, y, str(t), ha="center", va="center", fontsize=5)
            self.ax.autoscale_view()
            return
        keep = [k for k in range(len(xs)) if math.isfinite(xs[k]) and math.isfinite(ys[k]) and k < len(f)
                and math.isfinite(f[k])]
        kx, ky = [xs[k] for k in keep], [ys[k] for k in keep]
        sx, sy = grid_step(kx), grid_step(ky)
        if not (sx > 0 and sy > 0) or (len(set(kx)) * 0.1) * len(set(ky)) > len(keep):
            # Not a regular grid: squares as wide as the typical nearest-neighbour spacing.
            sx = sy = nearest_spacing(kx, ky) if keep else 1.0
        fs = self.doc.get("fillScale") or {}
        cmap = fill_cmap(fs.get("palette") or self.doc.get("palette"))
        polys = [[(x - sx / 2, y - sy / 2), (x + sx / 2, y - sy / 2), (x + sx / 2, y + sy / 2), (x - sx / 2, y + sy / 2)]
                 for x, y in zip(kx, ky)]
        fk = [f[k] for k in keep]
        pc = PolyCollection(polys, array=fk, cmap=cmap, norm=fill_norm(fs, fk), lw=0, gid="tiles")
        self.ax.add_collection(pc)
        self.mappable = pc
        self.ax.autoscale_view()

    def polygon(self, s, i):
        rings = values(self.cols, s.get("rings"))
        if s.get("outline"):
            segs = [p for t in rings for p in parse_rings(t)]
            self.ax.add_collection(LineCollection([p + [p[0]] for p in segs], colors="0.2", lw=0.5, zorder=4))
            self.ax.autoscale_view()
            return
        polys, fills = [], []
        if s.get("fill"):
            fv = [num(v) for v in values(self.cols, s["fill"])]
            fs = self.doc.get("fillScale") or {}
            for t, v in zip(rings, fv):
                for p in parse_rings(t):
                    polys.append(p)
                    fills.append(v)
            pc = PolyCollection(polys, array=fills, cmap=fill_cmap(fs.get("palette") or self.doc.get("palette")),
                                norm=fill_norm(fs, fv), edgecolors="0.5", lw=0.2)
            self.mappable = pc
        else:
            g, colours = self.groups(s)
            for k, t in enumerate(rings):
                for p in parse_rings(t):
                    polys.append(p)
                    fills.append(colours.get(g[k], GREY) if g else self.colour(s, i))
            pc = PolyCollection(polys, facecolors=fills, edgecolors="0.5", lw=0.2)
        self.ax.add_collection(pc)
        self.ax.autoscale_view()

    def bar(self, s, i, nbar, kbar):
        xv, yv = values(self.cols, s.get("x")), values(self.cols, s.get("y"))
        # Bars lie along the axis of categories: text on y and numbers on x make horizontal bars.
        horizontal = is_text_column(yv) and not is_text_column(xv)
        self.horizontal = self.horizontal or horizontal
        xs, ys = self.xy(s)
        cat, val = (ys, xs) if horizontal else (xs, ys)
        draw = self.ax.barh if horizontal else self.ax.bar
        ekey = "xerr" if horizontal else "yerr"
        g, colours = self.groups(s)
        err = [num(v) for v in values(self.cols, s["error"])] if s.get("error") else None
        if g and len(set(zip(cat, g))) > len(set(cat)):  # several groups at one category: dodge them
            levels = list(colours)
            w = 0.8 / len(levels)
            for j, lv in enumerate(levels):
                idx = [k for k in range(len(cat)) if g[k] == lv]
                draw([cat[k] - 0.4 + w * (j + 0.5) for k in idx], [val[k] for k in idx], w, color=colours[lv],
                     capsize=2, error_kw={"lw": 0.6}, **{ekey: [err[k] for k in idx] if err else None})
            return
        w = 0.8 / nbar
        c = [colours.get(v, GREY) for v in g] if g else self.colour(s, i)
        draw([x - 0.4 + w * (kbar + 0.5) for x in cat], val, w, color=c, capsize=2, error_kw={"lw": 0.6},
             **{ekey: err})
        if not g:
            self.label(s, c, marker="s")

    def box(self, s, i):
        xs, ys = self.xy(s)
        cats = self.xcats or sorted(set(x for x in xs if math.isfinite(x)))
        data = [[y for x, y in zip(xs, ys) if x == k and not math.isnan(y)] for k in range(len(cats))]
        self.ax.boxplot(data, positions=list(range(len(cats))), widths=0.6,
                        patch_artist=True, boxprops={"facecolor": self.colour(s, i)})

    def histogram(self, s, i):
        xs = [num(v) for v in values(self.cols, s.get("x"))]
        bins = (self.doc.get("histogram") or {}).get("bins", 30)
        self.ax.hist([v for v in xs if not math.isnan(v)], bins=bins, color=self.colour(s, i), edgecolor="white")

    def surface(self, s, i):
        xs = [num(v) for v in values(self.cols, s.get("x"))]
        gs = values(self.cols, s.get("y"))
        qs = [num(v) for v in values(self.cols, s.get("fill"))]
        levels = categories(gs, None)
        colours = self.group_colours(s, levels)
        for lv in levels:
            pts = sorted((x, q) for x, g, q in zip(xs, gs, qs) if g == lv)
            self.ax.plot([p[0] for p in pts], [p[1] for p in pts], "-o", ms=2.5, lw=0.9, color=colours[lv])
            self.add_handle(Line2D([], [], color=colours[lv], marker="o", label=legend_label(self.doc, lv)))

    # --- the chart

    def draw(self):
        doc = self.doc
        kind = doc.get("kind")
        series = doc.get("series") or []
        bars = [s for s in series if s.get("mark") == "bar"]
        for i, s in enumerate(series):
            mark = s.get("mark")
            try:
                if kind == "histogram" and mark is None:
                    self.histogram(s, i)
                elif kind == "surface" and mark is None:
                    self.surface(s, i)
                elif mark == "bar":
                    self.bar(s, i, len(bars), bars.index(s))
                elif mark in MARKS:
                    getattr(self, mark)(s, i)
            except Exception as e:  # one bad series should not hide the others
                print(f"chart_preview: {doc.get('id')}: series {i} ({mark}): {e}", file=sys.stderr)
        self.fit()
        self.annotations()
        self.axes()
        self.map_frame()
        self.legend()
        if self.nested and doc.get("caption"):
            self.ax.annotate(text(doc["caption"]), (0, 0), xycoords="axes fraction", xytext=(0, -24),
                             textcoords="offset points", fontsize=4.5, va="top", ha="left", gid="panel-caption")

    def fit(self):
        fit = self.doc.get("fit")
        if not fit:
            return
        s = next((s for s in self.doc.get("series") or [] if s.get("x") and s.get("y")), None)
        if fit.get("method", "identity") == "identity":
            self.ax.axline((0, 0), slope=1, color="0.3", lw=0.7, ls="--", gid="identity", zorder=2)
        if fit.get("r2") and s:
            xs, ys = self.xy(s)
            obs, pred = (xs, ys) if fit.get("observed") == "x" else (ys, xs)
            pairs = [(o, p) for o, p in zip(obs, pred) if math.isfinite(o) and math.isfinite(p)]
            r2 = float("nan")
            if len(pairs) >= 2:
                mean = sum(o for o, _ in pairs) / len(pairs)
                sst = sum((o - mean) ** 2 for o, _ in pairs)
                sse = sum((o - p) ** 2 for o, p in pairs)
                r2 = 1 - sse / sst if sst > 0 else float("nan")
            self.ax.text(0.03, 0.97, f"R² = {r2:.3f}" if math.isfinite(r2) else "R² undefined",
                         transform=self.ax.transAxes, ha="left", va="top", fontsize=6, gid="r2")
        if s and not self.doc.get("x") and not self.doc.get("y"):
            # The same range on both axes, so that the 1:1 line is the diagonal.
            xs, ys = self.xy(s)
            v = finite(xs + ys)
            if v:
                lo, hi = min(v), max(v)
                pad = (hi - lo) * 0.05 or 1
                self.ax.set_xlim(lo - pad, hi + pad)
                self.ax.set_ylim(lo - pad, hi + pad)

    def annotations(self):
        ax = self.ax
        for a in self.doc.get("annotations") or []:
            if a.get("panel") is not None and self.panel is not None and a["panel"] != self.panel:
                continue
            strong = a.get("strong")
            kw = {"color": "0.15" if strong else "0.45", "ls": "--" if a.get("dash") else "-",
                  "lw": 0.9 if strong else 0.7}
            t = text(a.get("text"))
            kind = a.get("type")
            if kind == "vline" and a.get("value") is not None:
                ax.axvline(a["value"], **kw)
                if t:
                    ax.text(a["value"], 0.98, " " + t, transform=ax.get_xaxis_transform(), ha="left", va="top",
                            fontsize=5.5, color="0.2")
            elif kind == "hline" and a.get("value") is not None:
                ax.axhline(a["value"], **kw)
                if t:
                    ax.text(0.99, a["value"], t, transform=ax.get_yaxis_transform(), ha="right", va="bottom",
                            fontsize=5.5, color="0.2")
            elif kind == "abline":
                ax.axline((0, a.get("intercept", 0)), slope=a.get("slope", 1), **kw)
            elif kind == "text" and a.get("x") is not None and a.get("y") is not None:
                x, y = a["x"], a["y"]
                if self.xcats is not None and isinstance(x, str):
                    x = self.xcats.index(x) if x in self.xcats else 0
                if self.ycats is not None:
                    if isinstance(y, str):
                        y = self.ycats.index(y) if y in self.ycats else 0
                    y = len(self.ycats) - 1 - y
                ha, va, dx, dy = {"above": ("center", "bottom", 0, 1), "below": ("center", "top", 0, -1),
                                  "left": ("right", "center", -1, 0), "right": ("left", "center", 1, 0),
                                  "center": ("center", "center", 0, 0)}.get(a.get("pos"), ("left", "bottom", 0, 0))
                if a.get("align") == "end":
                    ha = "right"
                elif a.get("align") == "start":
                    ha = "left"
                # "offset" is in millimetres; a placed text keeps a small gap from its anchor.
                off = (1.5 + float(a.get("offset") or 0) * 72 / 25.4) if a.get("pos") else 0
                ax.annotate(t, (x, y), xytext=(dx * off, dy * off), textcoords="offset points", ha=ha, va=va,
                            fontsize=5.5, fontweight="bold" if strong else "normal", annotation_clip=False,
                            color="0.1", gid="annotation")

    def axis_title(self, key, axis_def):
        t = text(axis_def.get("title"))
        if t:
            return t
        if key == "y" and self.horizontal:
            return ""
        for s in self.doc.get("series") or []:
            if s.get(key) and s[key] in self.cols:
                return self.cols[s[key]]["label"]
        return ""

    def axes(self):
        doc, ax = self.doc, self.ax
        for key in ("x", "y"):
            axis_def = doc.get(key) or {}
            axis = ax.xaxis if key == "x" else ax.yaxis
            set_lim = ax.set_xlim if key == "x" else ax.set_ylim
            get_lim = ax.get_xlim if key == "x" else ax.get_ylim
            (ax.set_xlabel if key == "x" else ax.set_ylabel)(self.axis_title(key, axis_def), fontsize=6)
            cats = self.xcats if key == "x" else self.ycats
            if axis_def.get("scale") == "log10":
                (ax.set_xscale if key == "x" else ax.set_yscale)("log")
                axis.set_minor_formatter(NullFormatter())
            if cats is not None:
                n = len(cats)
                labels_of = axis_def.get("categoryLabels") or {}
                names = [text(labels_of.get(c)) or str(c) for c in cats]
                if key == "x":
                    axis.set_major_locator(FixedLocator(list(range(n))))
                    axis.set_major_formatter(FixedFormatter(names))
                    set_lim(-0.6, n - 0.4)
                else:
                    axis.set_major_locator(FixedLocator([n - 1 - k for k in range(n)]))
                    axis.set_major_formatter(FixedFormatter(names))
                    set_lim(-0.6, n - 0.4)
                axis.set_minor_locator(NullLocator())
            elif axis_def.get("breaks") is not None:
                br = list(axis_def["breaks"])
                axis.set_major_locator(FixedLocator(br))
                labels = axis_def.get("labels")
                if labels and len(labels) == len(br):
                    axis.set_major_formatter(FixedFormatter([text(v) for v in labels]))
                else:
                    axis.set_major_formatter(FixedFormatter([f"{b:g}" for b in br]))
                axis.set_minor_locator(NullLocator())
            if axis_def.get("zero") and cats is None:
                lo, hi = get_lim()
                set_lim(min(0, lo), max(0, hi))
            if axis_def.get("min") is not None or axis_def.get("max") is not None:
                lo, hi = get_lim()
                set_lim(axis_def.get("min") if axis_def.get("min") is not None else lo,
                        axis_def.get("max") if axis_def.get("max") is not None else hi)
            if key == "x" and (axis_def.get("verticalLabels") or (cats is not None and len(cats) > 3)):
                for lab in ax.get_xticklabels():
                    lab.set_rotation(90 if axis_def.get("verticalLabels") else 30)
                    lab.set_ha("center" if axis_def.get("verticalLabels") else "right")
        ax.tick_params(labelsize=5.5, length=2, pad=1.5)
        if doc.get("equalAxes"):
            ax.set_aspect("equal", adjustable="datalim")
        title = text(doc.get("title"))
        if doc.get("subtitle"):
            title += "\n" + text(doc.get("subtitle"))
        ax.set_title(title, fontsize=6.5)

    def map_frame(self):
        frame = self.doc.get("map")
        if not frame:
            return
        ax = self.ax
        if frame.get("bare"):
            ax.set_xlabel("")
            ax.set_ylabel("")
            ax.set_xticks([])
            ax.set_yticks([])
        if frame.get("units"):
            ax.text(0.99, 0.01, frame["units"], transform=ax.transAxes, fontsize=4.5, ha="right", va="bottom",
                    color="0.4")
        if frame.get("northArrow"):
            north_arrow(ax)
        if frame.get("scaleBar"):
            scale_bar(ax, frame.get("units", ""))

    def legend(self):
        doc, ax = self.doc, self.ax
        legend = doc.get("legend") or {}
        where = legend.get("position", "right")
        # Sections, where given, are the whole key of the series.
        handles = [] if legend.get("sections") else list(self.handles)
        for sec in legend.get("sections") or []:
            handles.append(Line2D([], [], ls="", label=text(sec.get("title")) or " "))
            for it in sec.get("items") or []:
                c = colour_at(self.palette({}), it["color"]) if it.get("color") is not None else "0.35"
                hollow = it.get("shape") == "ring"
                handles.append(Line2D([], [], ls="", marker=SHAPES.get(it.get("shape"), "o"), color=c,
                                      markerfacecolor="none" if hollow else c, label=text(it.get("label"))))
        if self.size_key:
            top, rmax = self.size_key
            ss = doc.get("sizeScale") or {}
            handles.append(Line2D([], [], ls="", label=text(ss.get("title")) or " "))
            for v in sorted({nice_number(top), nice_number(top / 2), nice_number(top / 4)}, reverse=True):
                handles.append(Line2D([], [], ls="", marker="o", color="0.5", ms=2 * rmax * math.sqrt(v / top),
                                      label=f"{v:g}", gid="size-key"))
        fig = ax.figure
        if self.mappable is not None:
            cb = fig.colorbar(self.mappable, ax=ax, shrink=0.8, pad=0.02, fraction=0.06)
            cb.ax.tick_params(labelsize=5)
            fs = doc.get("fillScale") or {}
            t = fs.get("title") or (doc.get("heatmap") or {}).get("legendTitle")
            cb.set_label(text(t), fontsize=5.5)
        if handles and where != "none":
            kw = {"fontsize": 5, "title": text(legend.get("title")) or None, "title_fontsize": 5.5,
                  "frameon": False, "handlelength": 1.2}
            if where == "bottom":
                ax.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.14),
                          ncol=min(len(handles), 4), **kw)
            else:
                ax.legend(handles=handles, loc="center left", bbox_to_anchor=(1.01, 0.5), **kw)


def north_arrow(ax):
    ax.annotate("N", xy=(0.07, 0.96), xytext=(0.07, 0.80), xycoords="axes fraction", ha="center", va="center",
                fontsize=5, arrowprops={"arrowstyle": "-|>", "color": "k", "lw": 0.7}, gid="north-arrow")


def scale_bar(ax, units):
    """A bar a quarter of the map wide, in whole 1, 2 or 5 units (km for degrees and long metres)."""
    x0, x1 = ax.get_xlim()
    y0, y1 = ax.get_ylim()
    width = abs(x1 - x0)
    if units == "degrees":
        km_per_unit = 111.32 * max(math.cos(math.radians((y0 + y1) / 2)), 0.01)
        length_km = nice_number(width * km_per_unit / 4)
        length, label = length_km / km_per_unit, f"{length_km:g} km"
    elif units in ("metres", "m") and width / 4 >= 1000:
        length_km = nice_number(width / 4000)
        length, label = length_km * 1000, f"{length_km:g} km"
    else:
        length = nice_number(width / 4)
        label = f"{length:g} {units}".strip()
    bar = AnchoredSizeBar(ax.transData, length, label, "lower left", pad=0.3, borderpad=0.3, sep=1.5,
                          frameon=False, size_vertical=0, fontproperties={"size": 4.5})
    bar.set_gid("scale-bar")
    ax.add_artist(bar)


# ---------------------------------------------------------------- documents, panels and facets

def size_mm(doc):
    s = doc.get("size") or {}
    return float(s.get("width") or 90), float(s.get("height") or 80)


def facet_levels(doc, cols):
    f = doc["facet"]
    return categories(values(cols, f.get("by")), f.get("order"))


def draw_doc(fig, axis_def, doc, cols, tag=None, nested=False):
    """Draws one chart document into a region of the figure; a faceted one as a row of panels.
    Returns the axes drawn."""
    facet = doc.get("facet")
    if not facet or not facet.get("by"):
        ax = fig.add_subplot(axis_def)
        Drawer(doc, ax, cols, nested=nested).draw()
        if tag:
            panel_tag(ax, tag)
        return [ax]
    levels = facet_levels(doc, cols)
    by = values(cols, facet["by"])
    gs = axis_def.subgridspec(1, max(1, len(levels)), wspace=0.35)
    axes = []
    free_x = facet.get("scales") in ("free_x", "free")
    first = None
    for k, lv in enumerate(levels):
        sub = dict(doc)
        sub.pop("facet")
        rows = [i for i, v in enumerate(by) if v == lv]
        x = dict(doc.get("x") or {})
        x.update(((facet.get("panels") or {}).get(lv) or {}).get("x") or {})
        label = text((facet.get("labels") or {}).get(lv)) or str(lv)
        if facet.get("label") == "x":
            x["title"] = label
            sub["title"] = None
        else:
            sub["title"] = label
        sub["x"] = x
        if k > 0:
            sub["legend"] = {"position": "none"}
        ax = fig.add_subplot(gs[0, k], sharey=first,
                             sharex=None if free_x or first is None else first)
        first = first or ax
        d = Drawer(sub, ax, subset_columns(cols, rows), panel=lv)
        d.draw()
        if k > 0:
            ax.set_ylabel("")
            ax.tick_params(labelleft=False)
        if facet.get("tags"):
            start = ord(str(facet["tags"])[0])
            panel_tag(ax, chr(start + k))
        axes.append(ax)
    # the legend of the row goes beside the last panel
    if axes and axes[0].get_legend() is not None and len(axes) > 1:
        leg = axes[0].get_legend()
        handles = getattr(leg, "legend_handles", None) or leg.legendHandles
        labels = [t.get_text() for t in leg.get_texts()]
        title = leg.get_title().get_text()
        leg.remove()
        axes[-1].legend(handles=handles, labels=labels, title=title or None, loc="center left",
                        bbox_to_anchor=(1.01, 0.5), fontsize=5, title_fontsize=5.5, frameon=False)
    return axes


def panel_tag(ax, tag):
    """The panel's letter, in front of its title (a title of its own would collide with long titles)."""
    ax.set_title(f"({tag}) {ax.get_title()}".strip(), fontsize=6.5)


def layout_grid(doc):
    """Rows of panel indices (None for an empty cell) from "panelLayout", else from "panelColumns"."""
    panels = doc.get("panels") or []
    layout = doc.get("panelLayout")
    if layout:
        rows = []
        for line in layout:
            cells = line.split()
            rows.append([None if c == "." else ord(c) - ord("a") for c in cells])
        return rows
    ncol = max(1, int(doc.get("panelColumns") or 1))
    return [[k if k < len(panels) else None for k in range(r, r + ncol)] for r in range(0, len(panels), ncol)] or [[None]]


def panels_size_mm(doc, rows):
    """Width and height of a panels figure from its panels' sizes, scaled down to the widest it may be."""
    panels = doc.get("panels") or []
    ncol = max(len(r) for r in rows)
    col_w = [0.0] * ncol
    row_h = [0.0] * len(rows)
    spans = {}
    for r, row in enumerate(rows):
        for c, k in enumerate(row):
            if k is not None and k < len(panels):
                spans.setdefault(k, []).append((r, c))
    for k, cells in spans.items():
        w, h = size_mm(panels[k])
        cs = sorted({c for _, c in cells})
        rs = sorted({r for r, _ in cells})
        for c in cs:
            col_w[c] = max(col_w[c], w / len(cs))
        for r in rs:
            row_h[r] = max(row_h[r], h / len(rs))
    width = sum(col_w) or size_mm(doc)[0]
    height = sum(row_h) or size_mm(doc)[1]
    limit = float(doc.get("panelMaxWidth") or MAX_WIDTH_MM)
    if width > limit:
        height *= limit / width
        width = limit
    return width, height, col_w, row_h


def build_figure(doc):
    """The matplotlib figure of one chart document."""
    notes = undrawn_members(doc)
    if doc.get("kind") == "panels":
        for p in doc.get("panels") or []:
            notes += [f"panel {p.get('id')}: {m}" for m in undrawn_members(p)
                      if f"panel {p.get('id')}: {m}" not in notes]
        rows = layout_grid(doc)
        width, height, col_w, row_h = panels_size_mm(doc, rows)
    else:
        rows = [[0]]
        width, height = size_mm(doc)
        if width > MAX_WIDTH_MM:
            height *= MAX_WIDTH_MM / width
            width = MAX_WIDTH_MM
        col_w, row_h = [width], [height]
    # Caption and notes get their own strip under the plots: about 3.2 mm a line of 90 mm.
    foot = 0.0
    if doc.get("caption"):
        foot += 3.0 * math.ceil(len(text(doc["caption"])) * 1.05 / max(width, 40.0) + 0.01) + 1.0
    if notes:
        foot += 2.8 * math.ceil(len(", ".join(notes)) * 0.95 / max(width, 40.0) + 0.01) + 1.0
    total = height + foot
    fig = plt.figure(figsize=(width * MM, total * MM), layout="constrained")
    fig.get_layout_engine().set(rect=(0, foot / total, 1, 1 - foot / total), w_pad=1 / 72, h_pad=1 / 72,
                                wspace=0.04, hspace=0.04)
    gs = fig.add_gridspec(len(rows), max(len(r) for r in rows), width_ratios=[w or 1 for w in col_w],
                          height_ratios=[h or 1 for h in row_h])
    if doc.get("kind") == "panels":
        draw_panels(fig, gs, doc, rows, notes)
        fig.suptitle(text(doc.get("title")), fontsize=8)
    else:
        draw_doc(fig, gs[0, 0], doc, columns_of(doc))
        if doc.get("facet"):
            fig.suptitle(text(doc.get("title")), fontsize=7)
    y = foot - 0.5
    if doc.get("caption"):
        fig.text(0.01, y / total, text(doc["caption"]), fontsize=5, ha="left", va="top", wrap=True)
        y -= 3.0 * math.ceil(len(text(doc["caption"])) * 1.05 / max(width, 40.0) + 0.01) + 1.0
    if notes:
        fig.text(0.01, y / total, "not drawn: " + ", ".join(notes), fontsize=4.5, ha="left", va="top",
                 color="red", wrap=True, gid="not-drawn")
    return fig


def draw_panels(fig, gs, doc, rows, notes):
    panels = doc.get("panels") or []
    shared = columns_of(doc)
    tagged = len(panels) > 1
    key = doc.get("panelKey") or {}
    key_panels = key.get("panels")
    if key and key_panels is None:  # one key for the figure: on its first map
        key_panels = [next((k for k, p in enumerate(panels) if p.get("map")), 0)]
    drawn = set()
    for k, p in enumerate(panels):
        cells = [(r, c) for r, row in enumerate(rows) for c, v in enumerate(row) if v == k]
        if not cells:
            continue
        r0, r1 = min(r for r, _ in cells), max(r for r, _ in cells)
        c0, c1 = min(c for _, c in cells), max(c for _, c in cells)
        tag = chr(ord("a") + k) if tagged and p.get("panelTag", True) is not False else None
        if doc.get("panelLegends") == "row" and (p.get("legend") or {}).get("position") != "none":
            p = dict(p, legend=dict(p.get("legend") or {}, position="bottom"))
        axes = draw_doc(fig, gs[r0:r1 + 1, c0:c1 + 1], p, columns_of(p, shared), tag, nested=True)
        drawn.add(k)
        if key and k in (key_panels or []):
            ax = axes[0]
            units = (p.get("map") or {}).get("units", "")
            if key.get("northArrow"):
                north_arrow(ax)
            if key.get("scaleBar"):
                scale_bar(ax, units)
            if key.get("title"):
                ax.text(0.0, -0.02, text(key["title"]), transform=ax.transAxes, fontsize=4.5, va="top")
    for k in range(len(panels)):
        if k not in drawn:
            notes.append(f"panel {k} has no place in panelLayout")


def render(doc, path):
    fig = build_figure(doc)
    fig.savefig(path, dpi=DPI)
    plt.close(fig)


def main():
    global LANG
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("result")
    ap.add_argument("out_dir")
    ap.add_argument("--format", choices=("png", "svg"), default="png")
    ap.add_argument("--lang", choices=("en", "zh"), default="en")
    a = ap.parse_args()
    LANG = a.lang
    with open(a.result, encoding="utf-8") as f:
        data = json.load(f)
    docs = data.get("documents", {}) if "documents" in data else {data.get("id", "chart"): data}
    os.makedirs(a.out_dir, exist_ok=True)
    if not docs:
        print("chart_preview: the result holds no chart documents", file=sys.stderr)
    for key, doc in docs.items():
        if not isinstance(doc, dict) or doc.get("schema") != "tolvane.chart/1":
            print(f"chart_preview: {key}: not a chart document (\"schema\": \"tolvane.chart/1\"); left out",
                  file=sys.stderr)
            continue
        path = os.path.join(a.out_dir, f"{key}.{a.format}")
        render(doc, path)
        print(path)


if __name__ == "__main__":
    main()
