#!/usr/bin/python3
"""Draws the chart documents ("schema": "tolvane.chart/1") of a result to PNG or
SVG files with matplotlib, so that a developer can judge a chart by eye
without the host application. It is a preview: the host's own rendering is
what users see.

    /usr/bin/python3 tools/chart_preview.py RESULT.json OUT_DIR [--format png|svg] [--lang en|zh]

RESULT.json is what velmor-run prints (its "documents" object), or one chart
document. One file per document, named by its key, is written to OUT_DIR and
its path printed. Needs python3-matplotlib (Debian).
"""
import argparse
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import colormaps  # noqa: E402
from matplotlib.collections import PolyCollection, LineCollection  # noqa: E402
from matplotlib.colors import Normalize, ListedColormap  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402

LANG = "en"
MM = 1 / 25.4  # inches per millimetre
SCALE = 1.5    # documents are sized for print; previews are drawn larger


def text(v):
    """The shown text of a bilingual object, a plain string or nothing."""
    if isinstance(v, dict):
        return v.get(LANG) or v.get("en") or ""
    return "" if v is None else str(v)


def columns_of(doc, shared=None):
    cols = dict(shared or {})
    for c in (doc.get("data") or {}).get("columns", []):
        cols[c["name"]] = {"label": text(c.get("label")),
                           "values": c["numbers"] if "numbers" in c else c.get("strings", [])}
    return cols


def values(cols, name):
    return cols[name]["values"] if name in cols else []


def num(v):
    return float("nan") if v is None or isinstance(v, str) else float(v)


def cmap_of(palette):
    name = (palette or {}).get("name") if isinstance(palette, dict) else palette
    try:
        return colormaps[name or "viridis"]
    except KeyError:
        return colormaps["viridis"]


def palette_colour(doc, series, index, count=9):
    """Colour number `index` of the series' or the document's palette."""
    pal = series.get("palette") or doc.get("palette") or {"name": "Set2"}
    cmap = cmap_of(pal)
    picks = pal.get("picks") if isinstance(pal, dict) else None
    if picks and index < len(picks):
        index = picks[index]
    if isinstance(cmap, ListedColormap) and cmap.N <= 20:
        return cmap(index % cmap.N)
    classes = (pal.get("classes") if isinstance(pal, dict) else None) or count
    return cmap(0.25 + 0.75 * (index % classes) / max(classes - 1, 1))


def group_colours(doc, series, levels):
    pal = series.get("palette") or doc.get("palette") or {"name": "Set2"}
    order = list(pal.get("levels") or []) if isinstance(pal, dict) else []
    order += [lv for lv in levels if lv not in order]
    if isinstance(pal, dict) and pal.get("cross"):
        # A bivariate key: a1..a3 along one palette, h1..h3 along the other.
        a, h = cmap_of(pal), cmap_of(pal.get("cross"))
        out = {}
        for lv in order:
            try:
                i, j = int(lv[1]), int(lv[3])
                ca, ch = a(0.2 + 0.35 * (i - 1)), h(0.2 + 0.35 * (j - 1))
                out[lv] = tuple((x * y) ** 0.5 for x, y in zip(ca, ch))
            except (ValueError, IndexError):
                out[lv] = (0.7, 0.7, 0.7, 1)
        return out
    return {lv: palette_colour(doc, series, i, len(order)) for i, lv in enumerate(order)}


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


def positions(vals, axis_spec):
    """Numbers as they are; texts as category positions in the axis' order."""
    if any(isinstance(v, str) for v in vals):
        cats = categories(vals, (axis_spec or {}).get("order"))
        return [cats.index(v) if v in cats else float("nan") for v in vals], cats
    return [num(v) for v in vals], None


class Drawer:
    def __init__(self, doc, ax, cols):
        self.doc, self.ax, self.cols = doc, ax, cols
        self.handles = []
        self.mappable = None
        self.xcats = self.ycats = None

    def xy(self, s, xkey="x", ykey="y"):
        xs, xc = positions(values(self.cols, s.get(xkey)), self.doc.get("x"))
        ys, yc = positions(values(self.cols, s.get(ykey)), self.doc.get("y"))
        self.xcats = xc or self.xcats
        self.ycats = yc or self.ycats
        return xs, ys

    def fill_norm(self, vals):
        fs = self.doc.get("fillScale") or {}
        finite = [v for v in vals if not math.isnan(v)]
        lo = fs.get("min") if fs.get("min") is not None else (min(finite) if finite else 0)
        hi = fs.get("max") if fs.get("max") is not None else (max(finite) if finite else 1)
        return Normalize(lo, hi if hi > lo else lo + 1), cmap_of(fs.get("palette") or self.doc.get("palette"))

    def colour(self, s, i=0):
        return palette_colour(self.doc, s, s.get("color", i))

    def label(self, s, colour, marker="o", line=False):
        if s.get("label"):
            if line:
                self.handles.append(Line2D([], [], color=colour, label=text(s["label"])))
            else:
                self.handles.append(Line2D([], [], color=colour, marker=marker, ls="", label=text(s["label"])))

    def groups(self, s, n):
        g = values(self.cols, s.get("group")) if s.get("group") else None
        if not g:
            return None, None
        levels = categories(g, None)
        colours = group_colours(self.doc, s, levels)
        for lv in levels:
            self.handles.append(Patch(color=colours[lv], label=legend_label(self.doc, lv)))
        return g, colours

    def point(self, s, i):
        xs, ys = self.xy(s)
        n = len(xs)
        kw = {"s": 14, "zorder": 3}
        if s.get("size"):
            sz = [num(v) for v in values(self.cols, s["size"])]
            top = max([abs(v) for v in sz if not math.isnan(v)] or [1]) or 1
            kw["s"] = [20 + 200 * abs(v) / top if not math.isnan(v) else 0 for v in sz]
        if s.get("fill"):
            fv = [num(v) for v in values(self.cols, s["fill"])]
            norm, cmap = self.fill_norm(fv)
            self.mappable = self.ax.scatter(xs, ys, c=fv, cmap=cmap, norm=norm, plotnonfinite=False, **kw)
        else:
            g, colours = self.groups(s, n)
            c = [colours.get(v, (0.6, 0.6, 0.6, 1)) for v in g] if g else [self.colour(s, i)] * n
            if s.get("shape") == "ring":
                self.ax.scatter(xs, ys, facecolors="none", edgecolors=c, **kw)
            else:
                self.ax.scatter(xs, ys, c=c, **kw)
            if not g:
                self.label(s, c[0] if c else "k")
        for key, horizontal in (("error", False), ("xError", True)):
            if s.get(key):
                e = [num(v) for v in values(self.cols, s[key])]
                if horizontal:
                    self.ax.errorbar(xs, ys, xerr=e, fmt="none", ecolor="0.4", lw=0.8, zorder=2)
                else:
                    self.ax.errorbar(xs, ys, yerr=e, fmt="none", ecolor="0.4", lw=0.8, zorder=2)
        if s.get("text"):
            for x, y, t in zip(xs, ys, values(self.cols, s["text"])):
                if t is not None and not (math.isnan(x) or math.isnan(y)):
                    self.ax.annotate(str(t), (x, y), fontsize=6, xytext=(3, 3), textcoords="offset points")

    def line(self, s, i):
        xs, ys = self.xy(s)
        style = "--" if s.get("dash") else "-"
        marker = "o" if s.get("points") else None
        g, colours = self.groups(s, len(xs))
        if g:
            for lv in colours:
                pts = sorted((x, y) for x, y, gv in zip(xs, ys, g) if gv == lv)
                self.ax.plot([p[0] for p in pts], [p[1] for p in pts], style, marker=marker, ms=3,
                             color=colours[lv])
            return
        c = self.colour(s, i)
        if s.get("caps"):
            # One range per row, as a horizontal segment between two values in one text "lo,hi"
            # or as numbers; drawn at its y position.
            pass
        self.ax.plot(xs, ys, style, marker=marker, ms=3, color=c)
        self.label(s, c, line=True)

    def band(self, s, i):
        xs, lo = self.xy(s)
        hi = [num(v) for v in values(self.cols, s.get("yUpper"))]
        c = self.colour(s, i)
        pts = sorted(zip(xs, lo, hi))
        self.ax.fill_between([p[0] for p in pts], [p[1] for p in pts], [p[2] for p in pts], color=c, alpha=0.35,
                             lw=0)
        if s.get("label"):
            self.handles.append(Patch(color=c, alpha=0.35, label=text(s["label"])))

    def tile(self, s, i):
        xs, ys = self.xy(s)
        fv = values(self.cols, s.get("fill"))
        if self.xcats or self.ycats:  # a heatmap of categories
            hm = self.doc.get("heatmap") or {}
            f = [num(v) for v in fv]
            if hm.get("transform") == "neglog10":
                f = [-math.log10(v) if v > 0 else float("nan") for v in f]
            norm, cmap = self.fill_norm(f)
            if hm.get("min") is not None:
                norm.vmin = hm["min"]
            polys = [[(x - .5, y - .5), (x + .5, y - .5), (x + .5, y + .5), (x - .5, y + .5)] for x, y in zip(xs, ys)]
            pc = PolyCollection(polys, array=f, cmap=cmap, norm=norm, edgecolors="white")
            self.ax.add_collection(pc)
            self.mappable = pc
            if s.get("text"):
                for x, y, t in zip(xs, ys, values(self.cols, s["text"])):
                    if t:
                        self.ax.text(x, y, str(t), ha="center", va="center", fontsize=7)
            self.ax.autoscale_view()
            return
        # Square tiles of a regular grid: the side is the smallest positive step.
        def step(v):
            d = sorted(set(a for a in v if not math.isnan(a)))
            gaps = [b - a for a, b in zip(d, d[1:]) if b - a > 0]
            return min(gaps) if gaps else 1.0
        sx, sy = step(xs), step(ys)
        f = [num(v) for v in fv]
        norm, cmap = self.fill_norm(f)
        keep = [k for k in range(len(xs)) if not (math.isnan(xs[k]) or math.isnan(ys[k]) or math.isnan(f[k]))]
        polys = [[(xs[k] - sx / 2, ys[k] - sy / 2), (xs[k] + sx / 2, ys[k] - sy / 2),
                  (xs[k] + sx / 2, ys[k] + sy / 2), (xs[k] - sx / 2, ys[k] + sy / 2)] for k in keep]
        pc = PolyCollection(polys, array=[f[k] for k in keep], cmap=cmap, norm=norm, lw=0)
        self.ax.add_collection(pc)
        self.mappable = pc
        self.ax.autoscale_view()

    def polygon(self, s, i):
        rings = values(self.cols, s.get("rings"))
        if s.get("outline"):
            segs = [p for t in rings for p in parse_rings(t)]
            self.ax.add_collection(LineCollection([p + [p[0]] for p in segs], colors="0.2", lw=0.7, zorder=4))
            self.ax.autoscale_view()
            return
        polys, fills = [], []
        if s.get("fill"):
            fv = [num(v) for v in values(self.cols, s["fill"])]
            norm, cmap = self.fill_norm(fv)
            for t, v in zip(rings, fv):
                for p in parse_rings(t):
                    polys.append(p)
                    fills.append(v)
            pc = PolyCollection(polys, array=fills, cmap=cmap, norm=norm, edgecolors="0.5", lw=0.2)
            self.mappable = pc
        else:
            g, colours = self.groups(s, len(rings))
            for k, t in enumerate(rings):
                for p in parse_rings(t):
                    polys.append(p)
                    fills.append(colours.get(g[k], (0.7, 0.7, 0.7, 1)) if g else self.colour(s, i))
            pc = PolyCollection(polys, facecolors=fills, edgecolors="0.5", lw=0.2)
        self.ax.add_collection(pc)
        self.ax.autoscale_view()

    def bar(self, s, i, nbar, kbar):
        xs, ys = self.xy(s)
        g, colours = self.groups(s, len(xs))
        err = [num(v) for v in values(self.cols, s["error"])] if s.get("error") else None
        # Bars dodge by group only where one x holds several groups.
        if g and len(set(zip(xs, g))) > len(set(xs)):
            levels = list(colours)
            w = 0.8 / len(levels)
            for j, lv in enumerate(levels):
                idx = [k for k in range(len(xs)) if g[k] == lv]
                self.ax.bar([xs[k] - 0.4 + w * (j + 0.5) for k in idx], [ys[k] for k in idx], w,
                            yerr=[err[k] for k in idx] if err else None, color=colours[lv], capsize=2)
            return
        w = 0.8 / nbar
        c = [colours[v] for v in g] if g else self.colour(s, i)
        self.ax.bar([x - 0.4 + w * (kbar + 0.5) for x in xs], ys, w, yerr=err, color=c, capsize=2)
        if not g:
            self.label(s, c, marker="s")

    def box(self, s, i):
        xs, ys = self.xy(s)
        cats = self.xcats or sorted(set(xs))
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
        colours = group_colours(self.doc, s, levels)
        for lv in levels:
            pts = sorted((x, q) for x, g, q in zip(xs, gs, qs) if g == lv)
            self.ax.plot([p[0] for p in pts], [p[1] for p in pts], "-o", ms=3, color=colours[lv])
            self.handles.append(Line2D([], [], color=colours[lv], marker="o", label=legend_label(self.doc, lv)))

    def draw(self):
        doc, ax = self.doc, self.ax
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
                elif mark in ("point", "line", "band", "tile", "polygon", "box"):
                    getattr(self, mark)(s, i)
                else:
                    print(f"chart_preview: {doc.get('id')}: series without a known mark: {s}", file=sys.stderr)
            except Exception as e:  # one bad series should not hide the others
                print(f"chart_preview: {doc.get('id')}: series {i} ({mark}): {e}", file=sys.stderr)
        for a in doc.get("annotations") or []:
            kw = {"color": "0.2" if a.get("strong") else "0.5", "ls": "--" if a.get("dash") else "-", "lw": 0.8}
            if a.get("type") == "vline":
                ax.axvline(a.get("value"), **kw)
            elif a.get("type") == "hline":
                ax.axhline(a.get("value"), **kw)
            elif a.get("type") == "abline":
                ax.axline((0, a.get("intercept", 0)), slope=a.get("slope", 1), **kw)
            elif a.get("type") == "text":
                ax.text(a.get("x", 0), a.get("y", 0), text(a.get("text")), fontsize=6)
        self.axes()

    def axes(self):
        doc, ax = self.doc, self.ax
        xs, ys = doc.get("x") or {}, doc.get("y") or {}
        ax.set_xlabel(text(xs.get("title")), fontsize=7)
        ax.set_ylabel(text(ys.get("title")), fontsize=7)
        ax.tick_params(labelsize=6)
        if self.xcats:
            ax.set_xticks(range(len(self.xcats)), self.xcats, rotation=30, ha="right")
        if self.ycats:
            ax.set_yticks(range(len(self.ycats)), self.ycats)
        if xs.get("breaks"):
            ax.set_xticks(xs["breaks"])
        if ys.get("zero"):
            ax.set_ylim(bottom=min(0, ax.get_ylim()[0]))
        if doc.get("equalAxes") or doc.get("square"):
            ax.set_aspect("equal", adjustable="datalim")
        frame = doc.get("map")
        if frame:
            ax.set_xlabel("")
            ax.set_ylabel("")
            if frame.get("units"):
                ax.text(0.99, 0.01, frame["units"], transform=ax.transAxes, fontsize=5, ha="right", color="0.4")
            if frame.get("northArrow"):
                ax.annotate("N", xy=(0.06, 0.95), xytext=(0.06, 0.82), xycoords="axes fraction",
                            arrowprops={"arrowstyle": "-|>", "color": "k"}, ha="center", fontsize=6)
        title = text(doc.get("title"))
        if doc.get("subtitle"):
            title += "\n" + text(doc.get("subtitle"))
        ax.set_title(title, fontsize=8)
        fig = ax.figure
        if self.mappable is not None:
            cb = fig.colorbar(self.mappable, ax=ax, shrink=0.8)
            cb.ax.tick_params(labelsize=6)
            fs = doc.get("fillScale") or {}
            title = fs.get("title") or (doc.get("heatmap") or {}).get("legendTitle")
            cb.set_label(text(title), fontsize=7)
        legend = doc.get("legend") or {}
        if self.handles and legend.get("position") != "none":
            ax.legend(handles=self.handles, fontsize=6, title=text(legend.get("title")) or None,
                      title_fontsize=6, loc="best", frameon=False)


def size_in(doc):
    s = doc.get("size") or {}
    return s.get("width", 90) * MM * SCALE, s.get("height", 80) * MM * SCALE


def caption(fig, doc):
    if doc.get("caption"):
        fig.text(0.01, 0.005, text(doc["caption"]), fontsize=6, ha="left", va="bottom", wrap=True)


def render(doc, path):
    if doc.get("kind") == "panels":
        panels = doc.get("panels") or []
        shared = columns_of(doc)
        ncol = max(1, int(doc.get("panelColumns") or 1))
        nrow = max(1, math.ceil(len(panels) / ncol))
        pw = max([size_in(p)[0] for p in panels] or [90 * MM * SCALE])
        ph = max([size_in(p)[1] for p in panels] or [80 * MM * SCALE])
        fig, axes = plt.subplots(nrow, ncol, figsize=(pw * ncol, ph * nrow + 0.6), squeeze=False)
        for k, ax in enumerate(axes.flat):
            if k >= len(panels):
                ax.axis("off")
                continue
            Drawer(panels[k], ax, columns_of(panels[k], shared)).draw()
        fig.suptitle(text(doc.get("title")), fontsize=9)
        key = doc.get("panelKey")
        if key:
            note = "N ↑  scale bar" + (": " + text(key.get("title")) if key.get("title") else "")
            if key.get("panels") is not None:
                note += f" (panels {key['panels']})"
            fig.text(0.99, 0.99, note, fontsize=6, ha="right", va="top")
        caption(fig, doc)
        fig.tight_layout(rect=(0, 0.04 if doc.get("caption") else 0, 1, 0.97))
    else:
        fig, ax = plt.subplots(figsize=size_in(doc))
        Drawer(doc, ax, columns_of(doc)).draw()
        caption(fig, doc)
        fig.tight_layout(rect=(0, 0.06 if doc.get("caption") else 0, 1, 1))
    fig.savefig(path, dpi=150)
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
