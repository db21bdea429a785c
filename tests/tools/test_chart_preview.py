#!/usr/bin/python3
"""Checks that tools/chart_preview.py draws what a chart document says, member by
member, on the drawn figure's own matplotlib objects (axis scales and limits,
tick labels, colours, panels, bar shapes, annotation alignment, artists) rather
than on pixels.

Run by CTest (exits 77, reported as skipped, when the system Python lacks
matplotlib or pytest), or directly: /usr/bin/python3 -m pytest tests/tools
"""
import math
import os
import sys

if __name__ == "__main__":
    try:
        import matplotlib  # noqa: F401
        import pytest  # noqa: F401
    except ImportError as e:
        print(f"skipped: {e}")
        sys.exit(77)
    sys.exit(pytest.main([__file__, "-q", "-p", "no:cacheprovider"]))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import pytest  # noqa: E402
from matplotlib.collections import PathCollection, PolyCollection  # noqa: E402
from matplotlib.colors import to_rgba  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402
from mpl_toolkits.axes_grid1.anchored_artists import AnchoredSizeBar  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import chart_preview as cp  # noqa: E402

MM = 25.4


# ---------------------------------------------------------------- document makers

def col(name, vals, label=None):
    key = "strings" if any(isinstance(v, str) for v in vals) else "numbers"
    return {"name": name, "label": {"en": label or name, "zh": label or name}, key: vals}


def doc(kind="scatter", columns=(), series=(), **members):
    d = {"schema": "tolvane.chart/1", "kind": kind, "id": "t", "title": {"en": "T", "zh": "T"},
         "size": {"width": 90, "height": 80}, "data": {"columns": list(columns)}, "series": list(series)}
    d.update(members)
    return d


def panels(ps, **members):
    d = {"schema": "tolvane.chart/1", "kind": "panels", "id": "p", "title": {"en": "P", "zh": "P"},
         "size": {"width": 90, "height": 80}, "data": {"columns": []}, "series": [], "panels": ps,
         "panelMaxWidth": 190}
    d.update(members)
    return d


def xy_doc(xs, ys, series=None, **members):
    return doc(columns=[col("x", xs), col("y", ys)], series=series or [{"mark": "point", "x": "x", "y": "y"}],
               **members)


def tile_map(x, y, v, **fill_scale):
    return doc(columns=[col("x", x), col("y", y), col("value", v)],
               series=[{"mark": "tile", "x": "x", "y": "y", "fill": "value"}],
               fillScale=dict({"palette": {"name": "Blues"}}, **fill_scale), equalAxes=True)


# ---------------------------------------------------------------- figure readers

@pytest.fixture
def draw():
    figs = []

    def make(d):
        fig = cp.build_figure(d)
        fig.canvas.draw()
        figs.append(fig)
        return fig

    yield make
    for f in figs:
        plt.close(f)


def plots(fig):
    return [a for a in fig.axes if a.get_label() != "<colorbar>"]


def scatter_colours(ax):
    return [tuple(c.get_facecolors()[0]) for c in ax.collections if isinstance(c, PathCollection)]


def tick_texts(axis):
    return [t.get_text() for t in axis.get_ticklabels()]


def by_gid(fig, gid):
    return [a for a in fig.findobj(lambda o: o.get_gid() == gid)]


def tiles(ax):
    return [c for c in ax.collections if isinstance(c, PolyCollection) and c.get_gid() == "tiles"][0]


def same_colour(a, b):
    return all(abs(p - q) < 1e-6 for p, q in zip(to_rgba(a), to_rgba(b)))


# ---------------------------------------------------------------- palettes and colours

# (palette object, number of classes drawn, colour of the first class, colour of the last class)
PALETTE_CASES = [
    ("RdBu class 0 is dark red", {"name": "RdBu", "classes": 7}, 7, "#b2182b", "#2166ac"),
    ("reverse turns the classes", {"name": "Greens", "classes": 3, "reverse": True}, 3, "#31a354", "#e5f5e0"),
    ("reverse of a diverging scheme", {"name": "RdYlBu", "classes": 5, "reverse": True}, 5, "#2c7bb6", "#d7191c"),
    ("skip leaves out the lightest", {"name": "Greens", "classes": 5, "skip": 2}, 5, "#a1d99b", "#005a32"),
    ("qualitative keeps its table", {"name": "Set1", "classes": 9}, 9, "#e41a1c", "#999999"),
    ("picks choose the classes", {"name": "Paired", "picks": [5, 7]}, 2, "#e31a1c", "#ff7f00"),
]


@pytest.mark.parametrize("case,pal,n,first,last", PALETTE_CASES, ids=[c[0] for c in PALETTE_CASES])
def test_class_colours_of_series(draw, case, pal, n, first, last):
    series = [{"mark": "point", "x": "x", "y": "y", "color": k, "label": f"c{k}"} for k in range(n)]
    fig = draw(xy_doc([1], [1], series=series, palette=pal))
    colours = scatter_colours(plots(fig)[0])
    assert same_colour(colours[0], first)
    assert same_colour(colours[-1], last)


def test_reversed_fill_scale_draws_the_lowest_value_darkest(draw):
    # sdo's negative-outlier map: the strongest (most negative) outlier must be the dark end.
    fig = draw(tile_map([0, 1, 0, 1], [0, 0, 1, 1], [-60, -30, -10, 0],
                        **{"palette": {"name": "Blues", "reverse": True}, "max": 0}))
    pc = tiles(plots(fig)[0])
    assert same_colour(pc.get_facecolors()[0], "#08306b")
    assert same_colour(pc.get_facecolors()[-1], "#f7fbff")


def test_fill_scale_midpoint_is_the_middle_colour(draw):
    fig = draw(tile_map([0, 1, 0, 1], [0, 0, 1, 1], [-1, 0.5, 2, 4], **{"palette": {"name": "RdBu"}, "midpoint": 0}))
    pc = tiles(plots(fig)[0])
    assert pc.norm(0) == pytest.approx(0.5)
    assert pc.norm(-4) == pytest.approx(0.0)


def test_fill_scale_min_and_max_bound_the_colours(draw):
    fig = draw(tile_map([0, 1, 0, 1], [0, 0, 1, 1], [1, 2, 3, 4], min=0, max=10))
    pc = tiles(plots(fig)[0])
    assert (pc.norm.vmin, pc.norm.vmax) == (0, 10)


def test_qualitative_legend_in_palette_order_without_repeats(draw):
    d = doc(columns=[col("x", [1, 2, 3, 4]), col("y", [1, 2, 3, 4]), col("g", ["b", "a", "b", "a"])],
            series=[{"mark": "point", "x": "x", "y": "y", "group": "g"},
                    {"mark": "line", "x": "x", "y": "y", "group": "g"}],
            palette={"name": "Set2", "levels": ["a", "b", "c"]},
            legend={"position": "right", "labels": {"a": {"en": "Alpha", "zh": "A"}}})
    leg = plots(draw(d))[0].get_legend()
    assert [t.get_text() for t in leg.get_texts()] == ["Alpha", "b"]


def test_series_with_one_label_appear_once_in_the_legend(draw):
    series = [{"mark": "point", "x": "x", "y": "y", "color": 0, "label": "same"}] * 3
    leg = plots(draw(xy_doc([1], [1], series=series)))[0].get_legend()
    assert [t.get_text() for t in leg.get_texts()] == ["same"]


# ---------------------------------------------------------------- axes

# (axis member, check on the axes)
AXIS_CASES = [
    ("log scale", {"scale": "log10", "breaks": [0.01, 0.1, 1]},
     lambda ax: ax.get_xscale() == "log" and tick_texts(ax.xaxis) == ["0.01", "0.1", "1"]),
    ("min and max", {"min": 0.86, "max": 0.94}, lambda ax: ax.get_xlim() == pytest.approx((0.86, 0.94))),
    ("min alone", {"min": -1}, lambda ax: ax.get_xlim()[0] == -1 and ax.get_xlim()[1] > 0.9),
    ("breaks with labels", {"breaks": [1, 2, 3], "labels": ["gbm", "rf", "lm"]},
     lambda ax: list(ax.get_xticks()) == [1, 2, 3] and tick_texts(ax.xaxis) == ["gbm", "rf", "lm"]),
    ("zero", {"zero": True}, lambda ax: ax.get_xlim()[0] <= 0),
    ("vertical labels", {"breaks": [1], "labels": ["a"], "verticalLabels": True},
     lambda ax: ax.get_xticklabels()[0].get_rotation() == 90),
]


@pytest.mark.parametrize("case,xspec,check", AXIS_CASES, ids=[c[0] for c in AXIS_CASES])
def test_x_axis_members(draw, case, xspec, check):
    fig = draw(xy_doc([0.9, 0.91], [1, 2], x=dict({"title": "x"}, **xspec)))
    assert check(plots(fig)[0])


def test_y_breaks_with_labels_name_the_rows(draw):
    fig = draw(xy_doc([5, 15], [2, 1], y={"breaks": [2, 1], "labels": ["elev", "rain"], "min": 0.5, "max": 2.5}))
    ax = plots(fig)[0]
    assert tick_texts(ax.yaxis) == ["elev", "rain"]
    assert ax.get_ylim() == pytest.approx((0.5, 2.5))


def test_discrete_y_axis_lists_its_order_top_down(draw):
    d = doc(columns=[col("v", [3.0, 1.0, 2.0]), col("m", ["b", "a", "c"])],
            series=[{"mark": "point", "x": "v", "y": "m"}], y={"title": "m", "order": ["a", "b", "c"]})
    ax = plots(draw(d))[0]
    ticks = dict(zip(tick_texts(ax.yaxis), ax.get_yticks()))
    assert ticks["a"] > ticks["b"] > ticks["c"]
    offsets = ax.collections[0].get_offsets()
    assert offsets[1][1] == ticks["a"]  # row "a" sits at its own tick


def test_category_labels_replace_category_names(draw):
    d = doc("bar", columns=[col("m", ["Baseline (X)", "X + SDA"]), col("r", [0.5, 0.6])],
            series=[{"mark": "bar", "x": "m", "y": "r"}],
            x={"categoryLabels": {"Baseline (X)": {"en": "Baseline", "zh": "基线"}}})
    assert tick_texts(plots(draw(d))[0].xaxis) == ["Baseline", "X + SDA"]


def test_axis_titles_fall_back_to_column_labels(draw):
    d = doc(columns=[col("pred", [1, 2], "Predicted (out of fold)"), col("obs", [1, 2], "Observed")],
            series=[{"mark": "point", "x": "pred", "y": "obs"}])
    ax = plots(draw(d))[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Predicted (out of fold)", "Observed")


def test_equal_axes(draw):
    assert plots(draw(xy_doc([0, 1], [0, 5], equalAxes=True)))[0].get_aspect() == 1.0


# ---------------------------------------------------------------- bars and lines

def test_text_on_y_and_numbers_on_x_make_horizontal_bars(draw):
    d = doc("bar", columns=[col("model", ["smooth", "patchy", "trend"]), col("E", [0.78, 0.70, 0.2]),
                            col("se", [0.01, 0.01, 0.01])],
            series=[{"mark": "bar", "x": "E", "y": "model", "error": "se"}],
            x={"title": "E", "zero": True}, y={"title": "model", "order": ["smooth", "patchy", "trend"]})
    ax = plots(draw(d))[0]
    bars = [p for p in ax.patches if isinstance(p, Rectangle)]
    assert [round(b.get_width(), 6) for b in bars] == [0.78, 0.70, 0.2]
    assert len({round(b.get_height(), 6) for b in bars}) == 1
    assert bars[0].get_y() > bars[2].get_y()  # the first model on top
    assert tick_texts(ax.yaxis) == ["smooth", "patchy", "trend"]


def test_vertical_bars_stay_vertical(draw):
    d = doc("bar", columns=[col("f", ["elev", "rain"]), col("q", [0.5, 0.2])],
            series=[{"mark": "bar", "x": "f", "y": "q"}])
    bars = [p for p in plots(draw(d))[0].patches if isinstance(p, Rectangle)]
    assert [round(b.get_height(), 6) for b in bars] == [0.5, 0.2]


def test_dashed_line_and_caps(draw):
    d = doc("line", columns=[col("x", [1, 1, None, 2, 2]), col("y", [0.1, 0.5, None, 0.2, 0.9])],
            series=[{"mark": "line", "x": "x", "y": "y", "dash": True, "caps": True}])
    ax = plots(draw(d))[0]
    assert ax.lines[0].get_linestyle() == "--"
    assert sorted(ln.get_marker() for ln in ax.lines[1:]) == ["_", "_"]


# ---------------------------------------------------------------- facets and panels

def facet_doc(**facet):
    return doc("bar", columns=[col("partition", ["spatial", "spatial", "random", "random"]),
                               col("model", ["base", "full", "base", "full"]), col("r2", [0.7, 0.8, 0.85, 0.9])],
               series=[{"mark": "bar", "x": "model", "y": "r2"}],
               facet=dict({"by": "partition", "tags": "a",
                           "labels": {"spatial": {"en": "Spatial", "zh": "空"}, "random": {"en": "Random", "zh": "随"}}},
                          **facet),
               annotations=[{"type": "text", "x": 0.5, "y": 0.9, "pos": "above", "panel": "random",
                             "text": {"en": "change", "zh": "变"}}])


def test_facet_draws_one_panel_per_level(draw):
    axes = plots(draw(facet_doc()))
    assert [ax.get_title() for ax in axes] == ["(a) Spatial", "(b) Random"]
    heights = [[round(p.get_height(), 6) for p in ax.patches] for ax in axes]
    assert heights == [[0.7, 0.8], [0.85, 0.9]]
    texts = [[t.get_text() for t in ax.texts] for ax in axes]
    assert "change" not in texts[0] and "change" in texts[1]


def test_facet_order_label_on_x_and_free_x_ranges(draw):
    d = doc(columns=[col("metric", ["R2", "R2", "MAE", "MAE"]), col("v", [0.5, 0.6, 2, 3]), col("t", [1, 2, 1, 2])],
            series=[{"mark": "point", "x": "v", "y": "t"}],
            facet={"by": "metric", "order": ["R2", "MAE"], "scales": "free_x", "label": "x",
                   "labels": {"R2": {"en": "R²", "zh": "R²"}, "MAE": {"en": "MAE", "zh": "MAE"}},
                   "panels": {"R2": {"x": {"min": 0.4, "max": 0.7}}, "MAE": {"x": {"min": 1, "max": 4}}}})
    axes = plots(draw(d))
    assert [ax.get_xlabel() for ax in axes] == ["R²", "MAE"]
    assert [ax.get_xlim() for ax in axes] == [pytest.approx((0.4, 0.7)), pytest.approx((1, 4))]
    assert axes[0].get_ylim() == axes[1].get_ylim()


def small(title, w=64, h=60, **members):
    return xy_doc([0, 1], [0, 1], title={"en": title, "zh": title}, size={"width": w, "height": h}, **members)


def test_panel_layout_places_spanning_panels(draw):
    fig = draw(panels([small("A"), small("B"), small("C", 126, 120)], panelLayout=["a c", "b c"],
                      size={"width": 190, "height": 120}))
    a, b, c = plots(fig)
    pa, pb, pc = (ax.get_position() for ax in (a, b, c))
    assert pa.y0 > pb.y0 and abs(pa.x0 - pb.x0) < 1e-6  # a above b
    assert pc.x0 > pa.x1 and pc.height > pa.height * 1.5  # c to the right, over both rows


def test_panel_columns_make_rows_and_tags_skip_untagged_panels(draw):
    fig = draw(panels([small("A"), small("B"), small("C", panelTag=False)], panelColumns=2))
    a, b, c = plots(fig)
    assert abs(a.get_position().y0 - b.get_position().y0) < 1e-6 and c.get_position().y0 < a.get_position().y0
    assert [ax.get_title() for ax in (a, b, c)] == ["(a) A", "(b) B", "C"]


@pytest.mark.parametrize("case,d,limit", [
    ("three 90 mm panels in a row", panels([small("A", 90, 80)] * 3, panelColumns=3), 190),
    ("a landscape page may be wider", panels([small("A", 92, 60)] * 3, panelColumns=3, panelMaxWidth=277), 277),
    ("a single chart wider than a page", small("W", 495, 120), 190),
], ids=lambda v: v if isinstance(v, str) else "")
def test_figure_width_limit(draw, case, d, limit):
    fig = draw(d)
    assert fig.get_figwidth() * MM <= limit + 1e-9
    assert fig.get_figwidth() * MM > limit - 5  # scaled down, not cut to nothing


# ---------------------------------------------------------------- observed against predicted

def test_fit_draws_the_one_to_one_line_and_the_pooled_r2(draw):
    # obs 1,2,3,4 (mean 2.5, SST 5) against pred 1.5,2,2.5,4 (SSE 0.5): R² = 1 − 0.5/5 = 0.9.
    d = doc(columns=[col("pred", [1.5, 2, 2.5, 4], "Predicted"), col("obs", [1, 2, 3, 4], "Observed")],
            series=[{"mark": "point", "x": "pred", "y": "obs", "color": 1}],
            fit={"method": "identity", "r2": True, "observed": "y"})
    fig = draw(d)
    line = by_gid(fig, "identity")
    assert len(line) == 1
    slope = line[0].get_slope() if hasattr(line[0], "get_slope") else line[0]._slope  # matplotlib < 3.8
    assert slope == 1
    assert [t.get_text() for t in by_gid(fig, "r2")] == ["R² = 0.900"]


# ---------------------------------------------------------------- sizes, annotations, map frames

def test_point_areas_follow_the_size_column_and_have_a_key(draw):
    d = doc(columns=[col("x", [1, 2, 3]), col("y", [1, 2, 3]), col("abs_r", [0.1, 0.2, 0.4])],
            series=[{"mark": "point", "x": "x", "y": "y", "size": "abs_r", "color": 0, "label": "positive"}],
            sizeScale={"title": {"en": "|r|", "zh": "|r|"}, "maxRadius": 9}, palette={"name": "RdBu", "classes": 7})
    ax = plots(draw(d))[0]
    s = ax.collections[0].get_sizes()
    assert s[1] / s[0] == pytest.approx(2) and s[2] / s[0] == pytest.approx(4)
    assert s[2] == pytest.approx(18 ** 2)  # the largest has the radius maxRadius
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "|r|" in labels and "0.2" in labels


# (annotation, horizontal alignment, vertical alignment)
ANNOTATION_CASES = [
    ("end-aligned", {"align": "end"}, "right", "bottom"),
    ("start-aligned", {"align": "start"}, "left", "bottom"),
    ("above", {"pos": "above"}, "center", "bottom"),
    ("right of", {"pos": "right", "offset": 0.35}, "left", "center"),
    ("left of", {"pos": "left"}, "right", "center"),
    ("centred", {"pos": "center", "strong": True}, "center", "center"),
]


@pytest.mark.parametrize("case,extra,ha,va", ANNOTATION_CASES, ids=[c[0] for c in ANNOTATION_CASES])
def test_text_annotation_position_and_alignment(draw, case, extra, ha, va):
    a = dict({"type": "text", "x": 0.5, "y": 0.5, "text": {"en": "κ = 261.19 km", "zh": "κ"}}, **extra)
    fig = draw(xy_doc([0, 1], [0, 1], annotations=[a]))
    t = by_gid(fig, "annotation")[0]
    assert (t.get_ha(), t.get_va()) == (ha, va)
    assert t.xy == (0.5, 0.5)


def test_line_annotations(draw):
    fig = draw(xy_doc([0, 1], [0, 1], annotations=[{"type": "vline", "value": 0.3, "text": "λ = 0.3"},
                                                   {"type": "hline", "value": 0.7, "dash": True}]))
    ax = plots(fig)[0]
    assert ax.lines[0].get_xdata()[0] == 0.3 and ax.lines[1].get_ydata()[0] == 0.7
    assert ax.lines[1].get_linestyle() == "--"
    assert "λ = 0.3" in [t.get_text().strip() for t in ax.texts]


def map_doc(**frame):
    return tile_map([110, 111, 110, 111], [30, 30, 31, 31], [1, 2, 3, 4], **{}) | {"map": dict({"bare": True}, **frame)}


def test_map_frame_draws_north_arrow_and_scale_bar(draw):
    fig = draw(map_doc(units="degrees", northArrow=True, scaleBar=True))
    ax = plots(fig)[0]
    bars = [a for a in ax.artists if isinstance(a, AnchoredSizeBar)]
    assert len(bars) == 1 and "km" in bars[0].txt_label.get_text()
    assert len(by_gid(fig, "north-arrow")) == 1
    assert list(ax.get_xticks()) == [] and ax.get_xlabel() == ""


def test_map_frame_without_the_flags_has_no_scale_bar(draw):
    ax = plots(draw(map_doc(units="degrees")))[0]
    assert not [a for a in ax.artists if isinstance(a, AnchoredSizeBar)]


def test_panel_key_draws_on_the_named_panel(draw):
    m = map_doc(units="metres")
    fig = draw(panels([small("chart"), m], panelColumns=2,
                      panelKey={"northArrow": True, "scaleBar": True, "panels": [1], "title": "key"}))
    a, b = plots(fig)
    assert not [x for x in a.artists if isinstance(x, AnchoredSizeBar)]
    assert len([x for x in b.artists if isinstance(x, AnchoredSizeBar)]) == 1


# ---------------------------------------------------------------- tiles

def test_tiles_of_a_regular_grid_are_the_grid_step(draw):
    pc = tiles(plots(draw(tile_map([0, 2, 4, 0, 2, 4], [0, 0, 0, 3, 3, 3], [1, 2, 3, 4, 5, 6])))[0])
    v = pc.get_paths()[0].vertices
    assert (v[:, 0].max() - v[:, 0].min(), v[:, 1].max() - v[:, 1].min()) == pytest.approx((2, 3))


def test_tiles_of_scattered_points_are_sized_by_neighbour_spacing(draw):
    # Points about 1 apart whose x values differ by as little as 0.001: squares must not shrink to that.
    xs, ys = [], []
    for i in range(6):
        for j in range(6):
            xs.append(i + 0.001 * j + (0.3 if j % 2 else 0))
            ys.append(j + 0.17 * (i % 3))
    pc = tiles(plots(draw(tile_map(xs, ys, list(range(36)))))[0])
    assert len(pc.get_paths()) == 36
    v = pc.get_paths()[0].vertices
    assert 0.7 < v[:, 0].max() - v[:, 0].min() < 1.3


# ---------------------------------------------------------------- legends and members not drawn

def test_legend_sections_and_position_none(draw):
    sections = [{"title": "Correlation", "items": [{"label": "r > 0", "shape": "circle", "color": 0},
                                                   {"label": "r < 0", "shape": "circle", "color": 6}]}]
    d = xy_doc([1], [1], series=[{"mark": "point", "x": "x", "y": "y", "label": "positive", "color": 0}],
               palette={"name": "RdBu", "classes": 7}, legend={"position": "right", "sections": sections})
    leg = plots(draw(d))[0].get_legend()
    assert [t.get_text() for t in leg.get_texts()] == ["Correlation", "r > 0", "r < 0"]
    assert same_colour(leg.legend_handles[2].get_color() if hasattr(leg, "legend_handles")
                       else leg.legendHandles[2].get_color(), "#2166ac")
    none = xy_doc([1], [1], series=[{"mark": "point", "x": "x", "y": "y", "label": "p"}], legend={"position": "none"})
    assert plots(draw(none))[0].get_legend() is None


@pytest.mark.parametrize("case,d,named", [
    ("an unknown member", xy_doc([1], [1], wobble=True), "wobble"),
    ("an unknown axis member", xy_doc([1], [1], x={"spin": 1}), "x.spin"),
    ("an unknown mark", xy_doc([1], [1], series=[{"mark": "violin", "x": "x", "y": "y"}]), "series.mark=violin"),
    ("a panel's member", panels([small("A", panelFrame=3)]), "panel t: panelFrame"),
], ids=lambda v: v if isinstance(v, str) else "")
def test_members_not_drawn_are_named_on_the_image(draw, case, d, named):
    notes = [t.get_text() for t in by_gid(draw(d), "not-drawn")]
    assert len(notes) == 1 and named in notes[0]


def test_a_document_of_known_members_has_no_note(draw):
    d = facet_doc()
    d.update(palette={"name": "Set2"}, caption={"en": "c", "zh": "c"}, legend={"position": "none"})
    assert by_gid(draw(d), "not-drawn") == []
