// The chart toolkit of opgd and its chart documents other than the maps.
#include "methods/opgd/charts.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "core/error.hpp"
#include "core/number_text.hpp"
#include "gd/detectors.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/rmath.hpp"

namespace velmor::methods::opgd {

using charts::array_of;
using charts::axis_from_zero;
using charts::axis_title;
using charts::bilingual_text;
using charts::chart_document;
using charts::data_of;
using charts::legend_at;
using charts::number_column;
using charts::object_of;
using charts::ordered_axis;
using charts::series_of;
using charts::string_column;
using charts::text_column;

namespace {

// Sequential palettes are handed to continuous factors in this order by factor_palettes, which
// cycles through them. There are 17 names, so the 18th continuous factor gets "YlGn" again. The
// static local is built once and returned by reference.
const std::vector<std::string>& sequential_palettes() {
  static const std::vector<std::string> names = {"YlGn",    "PuBu", "OrRd",    "RdPu",   "YlOrBr", "BuPu",
                                                 "GnBu",    "Reds", "Purples", "Greens", "PuRd",   "YlGnBu",
                                                 "Oranges", "BuGn", "YlOrRd",  "PuBuGn", "Blues"};
  return names;
}

// levels is the number of colours the palette offers. factor_palettes only picks a palette whose
// levels reach the factor's largest stratum code.
struct Qualitative {
  std::string name;
  std::int32_t levels;
};

// The order is a preference order: factor_palettes takes the first unused palette with enough
// levels. Index 3 of this list is "Paired", which kFallbackPalette relies on.
const std::vector<Qualitative>& qualitative_palettes() {
  static const std::vector<Qualitative> list = {{"Set1", 9},    {"Dark2", 8},  {"Set2", 8},
                                                {"Paired", 12}, {"Accent", 8}, {"Set3", 12}};
  return list;
}
// This indexes qualitative_palettes(), so it must follow that list if the list is reordered or
// grows.
constexpr std::size_t kFallbackPalette = 3;  // "Paired"

// The risk heatmap and the p-value ecological heatmap share this fill scale: −log10 of p, with 0
// as the lower end.
Json heatmap_neglog10() {
  return object_of({{"transform", "neglog10"}, {"min", 0}, {"legendTitle", bilingual_text("−log10 p", "−log10 p")}});
}

// The Json is dumped at the time of the call. A set made on doc afterwards never reaches the
// appended text.
void append_document(Result& out, std::string key, const Json& doc) {
  out.documents.push_back(Document{std::move(key), doc.dump()});
}

// Everything the documents of one run share.
struct DocContext {
  // The members are references into the caller's inputs and result, so a DocContext must not
  // outlive the build_chart_documents call that creates it.
  const ChartInputs& in;
  FeaturePanels& panels;
  Context& ctx;
  Result& out;
  // Factor names in input order. An index i here matches core.factor, core.stratifications,
  // core.stratum_stats and palettes.
  std::vector<std::string> names;
  // The single bilingual "Q" label, reused for every Q column and axis.
  Json q_text;
  // One palette per factor, from factor_palettes, shared with the risk-mean maps.
  std::vector<FactorPalette> palettes;
};

// j counts discretised factors only, and core.discretised[j] maps it to the factor index i. The
// data is a long table with one row per (method, interval count). o.q is flattened method-major at
// a·m + b. For example, with counts {3, 4, 5} (m = 3), the value for method 1 at 5 intervals is
// q[1·3 + 2] = q[5].
void qsurface_document(DocContext& dc, std::size_t j) {
  const CoreResult& core = *dc.in.result;
  const std::size_t i = core.discretised[j];
  const std::string& name = dc.names[i];
  const gd::OptidiscResult& o = core.optidisc[j];
  std::vector<double> counts, q;
  std::vector<std::string> methods;
  const std::size_t m = o.counts.size();
  for (std::size_t a = 0; a < o.methods.size(); ++a) {
    for (std::size_t b = 0; b < m; ++b) {
      counts.push_back(o.counts[b]);
      methods.emplace_back(gd::disc_method_name(o.methods[a]));
      // at() throws if o.q holds fewer than methods × counts values.
      q.push_back(o.q.at(a * m + b));
    }
  }
  Json doc =
      chart_document("surface", "opgd-qsurface",
                     bilingual_text("Q by number of intervals: " + name, "Q 值随区间数的变化:" + name), "Set2", 90, 70);
  doc.set("data", data_of({number_column("intervals", bilingual_text("Number of intervals", "区间数"), counts),
                           text_column("method", bilingual_text("Discretization", "离散化方法"), methods),
                           number_column("q", dc.q_text, q)}));
  doc.set("series", array_of({object_of({{"x", "intervals"}, {"y", "method"}, {"fill", "q"}})}));
  doc.set("surface", object_of({{"view", "lines"}}));
  Json x = axis_title(bilingual_text("Number of intervals", "区间数"));
  Json breaks = Json::array();
  // The x breaks are exactly the interval counts tried, not evenly spaced ticks.
  for (std::int32_t c : o.counts) breaks.push(Json(c));
  x.set("breaks", std::move(breaks));
  doc.set("x", std::move(x));
  doc.set("y", axis_title(dc.q_text));
  Json legend = legend_at("right", bilingual_text("Method", "方法"));
  Json labels = Json::object();
  // Legend labels are keyed by the English method name, which is also the value in the method
  // column. The Chinese text comes from method_name_zh.
  for (gd::DiscMethod method : o.methods) {
    const char* en = gd::disc_method_name(method);
    labels.set(en, bilingual_text(en, method_name_zh(en)));
  }
  legend.set("labels", std::move(labels));
  doc.set("legend", std::move(legend));
  // The panel copy is taken before the caption is set, so the feature panel has no caption while
  // the appended document does. Moving this line below the caption changes the panel.
  if (i == dc.panels.best) dc.panels.qsurface = doc;
  const char* best = gd::disc_method_name(o.best_method);
  const std::string K = std::to_string(o.best_count);
  // best_index indexes the same flattened q array, not the counts.
  const std::string Q = format_q(o.q.at(static_cast<std::size_t>(o.best_index)));
  doc.set("caption", bilingual_text("Optimal: " + std::string(best) + ", " + K + " intervals, Q = " + Q,
                                    "最优:" + std::string(method_name_zh(best)) + "," + K + " 个区间,Q = " + Q));
  // The key number is j + 1, the 1-based position among discretised factors, not the factor index.
  append_document(dc.out, "qplot_" + std::to_string(j + 1), doc);
}

// Above this row count the histogram is skipped with a log entry; exactly 100000 values are still
// drawn.
constexpr std::size_t kMaxHistogramValues = 100000;

void breaks_document(DocContext& dc, std::size_t j) {
  const CoreResult& core = *dc.in.result;
  const std::size_t i = core.discretised[j];
  const std::string& name = dc.names[i];
  const std::vector<double>& values = (*dc.in.factors)[i].values;
  // When skipped, panels.breaks stays unset even for the best factor.
  if (values.size() > kMaxHistogramValues) {
    const std::string limit = std::to_string(kMaxHistogramValues);
    dc.ctx.log("Histogram of " + name + " left out (more than " + limit + " rows).",
               name + " 的直方图未生成(超过 " + limit + " 行)。");
    return;
  }
  Json doc = chart_document("histogram", "opgd-breaks",
                            bilingual_text("Optimal intervals: " + name, "最优区间:" + name), "Greys", 90, 70);
  doc.set("data", data_of({number_column("x", bilingual_text(name, name), values)}));
  doc.set("series", array_of({object_of({{"x", "x"}, {"color", 1}})}));
  doc.set("histogram", object_of({{"bins", 30}}));
  Json lines = Json::array();
  // One solid, strong vertical line per optimal break.
  for (double b : core.optidisc[j].breaks) {
    lines.push(object_of({{"type", "vline"}, {"value", b}, {"dash", false}, {"strong", true}}));
  }
  doc.set("annotations", std::move(lines));
  doc.set("x", axis_title(bilingual_text(name, name)));
  doc.set("y", axis_title(bilingual_text("Frequency", "频数")));
  if (i == dc.panels.best) dc.panels.breaks = doc;
  doc.set("caption", bilingual_text("Vertical lines: the optimal breaks.", "竖线:最优断点。"));
  append_document(dc.out, "breakplot_" + std::to_string(j + 1), doc);
}

// Factors are ordered by descending q with NaN q last. The sort is stable, so ties and the NaNs
// keep input order: q {0.2, NaN, 0.5} gives the order {2, 0, 1}.
void factor_document(DocContext& dc) {
  const std::vector<gd::FactorQ>& fq = dc.in.result->factor;
  std::vector<std::size_t> order(fq.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool na = std::isnan(fq[a].q), nb = std::isnan(fq[b].q);
    // With a NaN involved, a precedes b only when a is a number and b is NaN. This keeps the
    // comparator a strict weak ordering.
    if (na || nb) return !na && nb;
    return fq[a].q > fq[b].q;
  });
  // A NaN p fails p < 0.05, so it never counts as significant.
  const bool any = std::any_of(fq.begin(), fq.end(), [](const gd::FactorQ& f) { return f.p < 0.05; });
  // If significant factors were asked for but none exist, the chart falls back to all factors with
  // a warning instead of showing an empty chart.
  if (dc.in.fct_sig && !any) {
    dc.ctx.warn("No factor has p < 0.05; the factor chart shows all of them.",
                "没有 p < 0.05 的因子;因子图显示全部因子。");
  }
  const bool filter = dc.in.fct_sig && any;
  std::vector<std::string> names;
  std::vector<double> q;
  for (std::size_t i : order) {
    if (filter && !(fq[i].p < 0.05)) continue;
    names.push_back(dc.names[i]);
    q.push_back(fq[i].q);
  }
  Json doc = chart_document("bar", "opgd-factor", bilingual_text("Factor detector", "因子探测"), "Set2", 90, 70);
  doc.set("data", data_of({text_column("variable", bilingual_text("Factor", "因子"), names),
                           number_column("q", dc.q_text, q)}));
  doc.set("series", array_of({series_of("bar", "variable", "q").set("color", 2)}));
  doc.set("x", ordered_axis(bilingual_text("Factor", "因子"), names));
  doc.set("y", axis_from_zero(dc.q_text));
  // As with the other panels, the copy is taken before the caption is set.
  dc.panels.factor = doc;
  if (filter) {
    doc.set("caption", bilingual_text("Factors with p < 0.05.", "仅显示 p < 0.05 的因子。"));
    append_note(dc.panels, "Factor detector: factors with p < 0.05.", "因子探测:仅显示 p < 0.05 的因子。");
  }
  append_document(dc.out, "factorplot", doc);
}

// The bar is the stratum mean. The error half-width is qt(0.975, n−1)·sd/√n, for example n = 4, sd
// = 2 gives 3.182·2/2 ≈ 3.18. Strata with fewer than two values get NA.
void riskmean_document(DocContext& dc, std::size_t i) {
  const CoreResult& core = *dc.in.result;
  const std::string& name = dc.names[i];
  const gd::Velmor& s = core.stratifications[i];
  const std::vector<StratumStats>& stats = core.stratum_stats[i];
  std::vector<double> mean, ci;
  for (const StratumStats& st : stats) {
    mean.push_back(st.mean);
    ci.push_back(st.n >= 2 ? rmath::qt(0.975, st.n - 1.0, true, false) * st.sd / std::sqrt(static_cast<double>(st.n))
                           : R_NaReal);
  }
  // The width follows the number of panel columns chosen for the factor count, with 90 as the base
  // width.
  const double width = charts::panel_width(charts::panel_columns(static_cast<std::int32_t>(dc.names.size())), 90);
  const FactorPalette& palette = dc.palettes[i];
  Json doc = chart_document("bar", "opgd-riskmean", bilingual_text("Risk mean: " + name, "风险均值:" + name),
                            palette.name, width, 70);
  // Only strata holding values are listed as palette levels, so empty strata take no colour.
  doc.set("palette", palette_object(palette, occupied_labels(s, stats)));
  const Json mean_label = bilingual_text("Mean of y", "y 的均值");
  doc.set("data", data_of({text_column("stratum", bilingual_text("Stratum", "层"), s.labels),
                           number_column("mean", mean_label, mean),
                           number_column("ci", bilingual_text("95% CI half-width", "95% 置信区间半宽"), ci)}));
  Json series = series_of("bar", "stratum", "mean");
  series.set("error", "ci");
  series.set("group", "stratum");
  doc.set("series", array_of({std::move(series)}));
  doc.set("x", ordered_axis(bilingual_text(name, name), s.labels));
  doc.set("y", axis_from_zero(mean_label));
  doc.set("legend", legend_at("none"));
  // Panel copy before caption, as above.
  if (i == dc.panels.best) dc.panels.riskmean = doc;
  doc.set("caption", bilingual_text("Error bars: 95% confidence interval, mean ± t(0.975, n−1) SD/√n.",
                                    "误差棒:95% 置信区间,均值 ± t(0.975, n−1) SD/√n。"));
  append_document(dc.out, "riskmeanplot_" + std::to_string(i + 1), doc);
}

// Each risk pair becomes one tile. pair.a and pair.b are 1-based stratum codes, and at() throws if
// a code lies outside the labels.
void risk_document(DocContext& dc, std::size_t i) {
  const CoreResult& core = *dc.in.result;
  const std::string& name = dc.names[i];
  const gd::Velmor& s = core.stratifications[i];
  std::vector<std::string> s1, s2, sig;
  std::vector<double> p;
  for (const gd::RiskPair& pair : core.risk[i]) {
    s1.push_back(s.labels.at(static_cast<std::size_t>(pair.a) - 1));
    s2.push_back(s.labels.at(static_cast<std::size_t>(pair.b) - 1));
    p.push_back(pair.p);
    // significant is read as 1 → "Y", 0 → "N", and anything else → "NA".
    sig.emplace_back(pair.significant == 1 ? "Y" : pair.significant == 0 ? "N" : "NA");
  }
  Json doc = chart_document("heatmap", "opgd-risk", bilingual_text("Risk detector: " + name, "风险探测:" + name),
                            "YlOrRd", 90, dc.names.size() > 4 ? 72 : 80);
  doc.set("panelColumns", Json(2));
  const Json stratum = bilingual_text("Stratum", "层");
  doc.set("data", data_of({text_column("stratum1", stratum, s1), text_column("stratum2", stratum, s2),
                           number_column("p", bilingual_text("p value", "p 值"), p),
                           text_column("sig", bilingual_text("Significant", "显著"), sig)}));
  Json series = series_of("tile", "stratum1", "stratum2");
  series.set("fill", "p");
  series.set("text", "sig");
  doc.set("series", array_of({std::move(series)}));
  const std::vector<std::string>& labels = s.labels;
  // The x axis holds every label but the last and the y axis every label but the first, which
  // leaves the lower triangle of stratum pairs. The empty() tests keep end() − 1 and begin() + 1
  // valid when there are no labels.
  const std::vector<std::string> x_order(labels.begin(), labels.empty() ? labels.end() : labels.end() - 1);
  const std::vector<std::string> y_order(labels.empty() ? labels.begin() : labels.begin() + 1, labels.end());
  doc.set("x", ordered_axis(stratum, x_order));
  doc.set("y", ordered_axis(stratum, y_order));
  doc.set("heatmap", heatmap_neglog10());
  // The risk panel and its note are only taken for the best factor when it has at least one pair.
  if (i == dc.panels.best && !core.risk[i].empty()) {
    dc.panels.risk = doc;
    append_note(dc.panels, "Risk detector: Y if the means differ at the 0.05 level (Welch t test).",
                "风险探测:Y 表示两层均值在 0.05 水平上差异显著(Welch t 检验)。");
  }
  doc.set("caption", bilingual_text("Y: means differ at the 0.05 level (Welch t test).",
                                    "Y:两层均值在 0.05 水平上差异显著(Welch t 检验)。"));
  append_document(dc.out, "riskplot_" + std::to_string(i + 1), doc);
}

// pick is the colour index within "Paired" assigned to this interaction level.
struct InteractionRow {
  gd::Interaction type;
  const char* en;
  const char* zh;
  int pick;
};

// The row order sets both the palette levels and the legend. kUndefined has no row; its points
// carry a null interaction.
constexpr InteractionRow kInteractionRows[] = {
    {gd::Interaction::kEnhanceNonlinear, "Enhance, nonlinear", "非线性增强", 5},
    {gd::Interaction::kIndependent, "Independent", "独立", 7},
    {gd::Interaction::kEnhanceBi, "Enhance, bi-", "双因子增强", 4},
    {gd::Interaction::kWeakenUni, "Weaken, uni-", "单因子非线性减弱", 0},
    {gd::Interaction::kWeakenNonlinear, "Weaken, nonlinear", "非线性减弱", 1},
};

// The triangle of factor pairs shared by the interaction and ecological charts.
struct PairAxes {
  std::vector<std::string> var1, var2, x_order, y_order;
};

// var1 and var2 follow core.pairs. x_order drops the last name and y_order drops the first; end()
// − 1 is valid because callers only come here with three or more factors.
PairAxes pair_axes(const DocContext& dc) {
  PairAxes a;
  for (const auto& [i, k] : dc.in.result->pairs) {
    a.var1.push_back(dc.names[i]);
    a.var2.push_back(dc.names[k]);
  }
  a.x_order.assign(dc.names.begin(), dc.names.end() - 1);
  a.y_order.assign(dc.names.begin() + 1, dc.names.end());
  return a;
}

void set_pair_axes(Json& doc, const PairAxes& axes) {
  doc.set("x", ordered_axis(bilingual_text("Factor", "因子"), axes.x_order));
  doc.set("y", ordered_axis(bilingual_text("Factor", "因子"), axes.y_order));
}

std::vector<Json> pair_columns(const PairAxes& axes) {
  return {text_column("var1", bilingual_text("Factor", "因子"), axes.var1),
          text_column("var2", bilingual_text("Factor", "因子"), axes.var2)};
}

Json tile_series(const char* fill, const char* text) {
  Json series = series_of("tile", "var1", "var2");
  series.set("fill", fill);
  series.set("text", text);
  return array_of({std::move(series)});
}

// Returns the 0-based position of name, or list.size() when it is absent.
std::int64_t position_of(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) - list.begin();
}

// gain is q12 − max(q1, q2): q1 = 0.3, q2 = 0.4, q12 = 0.55 gives 0.15. The labelled point is the
// first pair with the largest non-NaN q12 among defined interaction types, because > keeps the
// earlier pair on ties.
void interaction_document(DocContext& dc, const PairAxes& axes) {
  const std::vector<gd::InteractionResult>& inter = dc.in.result->interaction;
  std::vector<double> q12, gain;
  std::vector<std::optional<std::string>> kinds;
  std::optional<std::size_t> largest;
  for (std::size_t p = 0; p < inter.size(); ++p) {
    const gd::InteractionResult& r = inter[p];
    q12.push_back(r.q12);
    gain.push_back(r.q12 - (r.q1 < r.q2 ? r.q2 : r.q1));
    if (r.type == gd::Interaction::kUndefined) {
      kinds.emplace_back(std::nullopt);
    } else {
      kinds.emplace_back(gd::interaction_name(r.type));
      if (!std::isnan(r.q12) && (!largest || r.q12 > inter[*largest].q12)) largest = p;
    }
  }
  Json doc = chart_document("scatter", "opgd-interaction", bilingual_text("Interaction detector", "交互探测"), "Paired",
                            110, 90);
  // "Paired" restricted to the five levels, each taking its pick colour.
  Json palette = charts::palette_of("Paired");
  Json levels = Json::array(), picks = Json::array();
  for (const InteractionRow& row : kInteractionRows) {
    levels.push(Json(row.en));
    picks.push(Json(row.pick));
  }
  palette.set("levels", std::move(levels));
  palette.set("picks", std::move(picks));
  doc.set("palette", std::move(palette));
  std::vector<Json> columns = pair_columns(axes);
  const Json q12_label = bilingual_text("q(X1∩X2)", "q(X1∩X2)");
  columns.push_back(number_column("q12", q12_label, q12));
  columns.push_back(number_column("gain", bilingual_text("q(X1∩X2) − max(q1, q2)", "q(X1∩X2) − max(q1, q2)"), gain));
  columns.push_back(string_column("interaction", bilingual_text("Interaction", "交互类型"), kinds));
  doc.set("data", data_of(std::move(columns)));
  Json series = series_of("point", "var1", "var2");
  series.set("group", "interaction");
  series.set("size", "q12");
  doc.set("series", array_of({std::move(series)}));
  set_pair_axes(doc, axes);
  Json legend = legend_at("right", bilingual_text("Interaction", "交互类型"));
  Json labels = Json::object();
  for (const InteractionRow& row : kInteractionRows) labels.set(row.en, bilingual_text(row.en, row.zh));
  legend.set("labels", std::move(labels));
  doc.set("legend", std::move(legend));
  doc.set("sizeScale", object_of({{"title", q12_label}}));
  // The annotation sits at the 0-based positions of the pair's names on the two ordered axes.
  if (largest) {
    const std::string t = format_q(q12[*largest]);
    doc.set("annotations", array_of({object_of({{"type", "text"},
                                                {"x", position_of(axes.x_order, axes.var1[*largest])},
                                                {"y", position_of(axes.y_order, axes.var2[*largest])},
                                                {"text", bilingual_text(t, t)},
                                                {"pos", "center"},
                                                {"strong", true}})}));
  }
  // The interaction panel is always set, before the caption.
  dc.panels.interaction = doc;
  append_note(dc.panels,
              "Interaction detector: circle area is the q of the two factors together; the largest is labelled.",
              "交互探测:圆面积为两个因子共同的 q,标出最大值。");
  doc.set("caption", bilingual_text("Circle area: q of the two factors together; the largest is labelled.",
                                    "圆面积:两个因子共同的 q;标出最大值。"));
  append_document(dc.out, "interactionplot", doc);
}

// There are two variants. The gdverse one plots the test's p value with Yes/No at p < 0.05. The
// other plots F and takes its Y/N from core.gd_eco; here T only enters the texts.
void ecological_document(DocContext& dc, const PairAxes& axes) {
  const CoreResult& core = *dc.in.result;
  std::vector<Json> columns = pair_columns(axes);
  std::vector<std::string> eco;
  Json doc;
  if (dc.in.gdverse) {
    std::vector<double> p;
    for (const gd::EcologicalResult& e : core.gdverse) {
      p.push_back(e.p);
      eco.emplace_back(e.significant == 1 ? "Yes" : e.significant == 0 ? "No" : "NA");
    }
    doc = chart_document("heatmap", "opgd-ecological",
                         bilingual_text("Ecological detector (gdverse)", "生态探测(gdverse)"), "YlOrRd", 90, 80);
    columns.push_back(number_column("p", bilingual_text("p value", "p 值"), p));
    columns.push_back(text_column("eco", bilingual_text("p < 0.05", "p < 0.05"), eco));
    doc.set("data", data_of(std::move(columns)));
    doc.set("series", tile_series("p", "eco"));
    set_pair_axes(doc, axes);
    doc.set("heatmap", heatmap_neglog10());
    dc.panels.ecological = doc;
    append_note(dc.panels, "Ecological detector: F = (1 − q1)/(1 − q2) with F(n−1, n−1); Yes if p < 0.05.",
                "生态探测:F = (1 − q1)/(1 − q2),F(n−1, n−1) 检验;p < 0.05 时为 Yes。");
    doc.set("caption", bilingual_text("gdverse: F = (1 − q1)/(1 − q2) with F(n−1, n−1); Yes if p < 0.05.",
                                      "gdverse:F = (1 − q1)/(1 − q2),F(n−1, n−1) 检验;p < 0.05 时为 Yes。"));
  } else {
    std::vector<double> F;
    for (std::size_t p = 0; p < core.pairs.size(); ++p) {
      const double r = core.interaction[p].q2 / core.interaction[p].q1;
      // F = max(q2/q1, q1/q2), for example q1 = 0.2, q2 = 0.5 gives 2.5. A NaN ratio stays NaN,
      // and q1 = 0 with q2 > 0 gives infinity.
      F.push_back(std::isnan(r) ? r : std::max(r, 1.0 / r));
      eco.emplace_back(core.gd_eco[p] == 1 ? "Y" : core.gd_eco[p] == 0 ? "N" : "NA");
    }
    // n is the length of the response, so both degrees of freedom are n − 1.
    const double df = static_cast<double>(dc.in.response->size()) - 1.0;
    const std::string T = format_q(rmath::qf(0.9, df, df, true, false));
    doc = chart_document("heatmap", "opgd-ecological", bilingual_text("Ecological detector (GD)", "生态探测(GD)"),
                         "YlOrRd", 90, 80);
    columns.push_back(number_column("F", bilingual_text("F = max(q2/q1, q1/q2)", "F = max(q2/q1, q1/q2)"), F));
    columns.push_back(text_column("eco", bilingual_text("F ratio above threshold", "F 比值超过阈值"), eco));
    doc.set("data", data_of(std::move(columns)));
    doc.set("series", tile_series("F", "eco"));
    set_pair_axes(doc, axes);
    doc.set("heatmap", object_of({{"legendTitle", bilingual_text("F", "F")}}));
    dc.panels.ecological = doc;
    append_note(dc.panels,
                "Ecological detector, F ratio above threshold: Y if F > " + T +
                    ", the 0.9 quantile of F(n−1, n−1); GD's threshold rule.",
                "生态探测,F 比值超过阈值:F > " + T + "(F(n−1, n−1) 的 0.9 分位数)时为 Y;这是 GD 的阈值规则。");
    doc.set("caption",
            bilingual_text(
                "F ratio above threshold: Y if F > " + T + ", the 0.9 quantile of F(n−1, n−1). GD's threshold rule.",
                "F 比值超过阈值:F > " + T + "(F(n−1, n−1) 的 0.9 分位数)时为 Y。这是 GD 的阈值规则。"));
  }
  append_document(dc.out, "ecologicalplot", doc);
}

}  // namespace

// Continuous factors take the sequential palettes in turn, with skip = 2. A categorical factor
// needs K colours, where K is its largest stratum code and NA counts as 0. It takes the first
// unused qualitative palette with at least K levels, else the first with enough levels even if
// used, else "Paired" with cycling. For example, K = 10 picks "Paired", then "Set3", then "Paired"
// again; K = 13 always falls back to cycling.
std::vector<FactorPalette> factor_palettes(const std::vector<FactorInput>& factors,
                                           const std::vector<gd::Velmor>& stratifications) {
  const auto& sequential = sequential_palettes();
  const auto& qualitative = qualitative_palettes();
  std::vector<FactorPalette> out;
  std::vector<char> used(qualitative.size(), 0);
  std::size_t continuous = 0;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    FactorPalette p;
    if (factors[i].continuous) {
      p.name = sequential[continuous++ % sequential.size()];
      p.skip = 2;
    } else {
      std::int32_t K = 0;
      for (std::int32_t c : stratifications.at(i).codes) K = std::max(K, c == na_integer ? 0 : c);
      std::optional<std::size_t> pick;
      for (std::size_t q = 0; q < qualitative.size() && !pick; ++q) {
        if (qualitative[q].levels >= K && !used[q]) pick = q;
      }
      for (std::size_t q = 0; q < qualitative.size() && !pick; ++q) {
        if (qualitative[q].levels >= K) pick = q;
      }
      if (!pick) {
        pick = kFallbackPalette;
        p.cycle = true;
      }
      // The pick is marked used even when it is a reuse or the fallback.
      used[*pick] = 1;
      p.name = qualitative[*pick].name;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// skip and cycle are written only when set, so palettes without them keep the plain form.
Json palette_object(const FactorPalette& palette, const std::vector<std::string>& levels) {
  Json p = object_of({{"name", palette.name}, {"levels", charts::string_array(levels)}});
  if (palette.skip > 0) p.set("skip", Json(palette.skip));
  if (palette.cycle) p.set("cycle", Json(true));
  return p;
}

// Labels of strata with n > 0, walking only as far as the shorter of stats and labels.
std::vector<std::string> occupied_labels(const gd::Velmor& s, const std::vector<StratumStats>& stats) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < stats.size() && k < s.labels.size(); ++k) {
    if (stats[k].n > 0) out.push_back(s.labels[k]);
  }
  return out;
}

const char* method_name_zh(std::string_view method) {
  if (method == "equal") return "等间距";
  if (method == "natural") return "自然断点";
  if (method == "quantile") return "分位数";
  if (method == "geometric") return "几何间距";
  // Every name not matched above gets this standard-deviation text.
  return "标准差";
}

// Each English note is preceded by a space, while Chinese notes are joined with no separator.
void append_note(FeaturePanels& panels, std::string_view en, std::string_view zh) {
  panels.notes_en += ' ';
  panels.notes_en += en;
  panels.notes_zh += zh;
}

// Four decimals, with "nan" for NaN.
std::string format_q(double q) {
  if (std::isnan(q)) return "nan";
  return format_limited(400, "%.4f", q);
}

// Documents are appended in a fixed order. First come the Q surface and breaks of each discretised
// factor, then the factor chart. Next are the risk mean and risk charts of each factor, then the
// maps. Interaction and ecological charts come last, and only with three or more factors. Palettes
// are computed first because the risk-mean charts and maps both read them.
void build_chart_documents(Result& out, const ChartInputs& in, FeaturePanels& panels, Context& ctx) {
  DocContext dc{in, panels, ctx, out, {}, bilingual_text("Q", "Q"), {}};
  for (const FactorInput& f : *in.factors) dc.names.push_back(f.name);
  const CoreResult& core = *in.result;
  dc.palettes = factor_palettes(*in.factors, core.stratifications);
  for (std::size_t j = 0; j < core.discretised.size(); ++j) {
    qsurface_document(dc, j);
    breaks_document(dc, j);
  }
  factor_document(dc);
  for (std::size_t i = 0; i < dc.names.size(); ++i) {
    riskmean_document(dc, i);
    risk_document(dc, i);
  }
  const std::string maps = build_riskmean_maps(in, dc.palettes, panels, ctx);
  // The maps document is added only when the builder returns non-empty text.
  if (!maps.empty()) out.documents.push_back(Document{"riskmeanmaps", maps});
  if (dc.names.size() >= 3) {
    const PairAxes axes = pair_axes(dc);
    interaction_document(dc, axes);
    ecological_document(dc, axes);
  }
}

// best is the first factor with the largest non-NaN q. It stays n when every q is NaN, and the
// figure then gets an empty name, no labels and an NA q.
void build_charts(Result& out, const ChartInputs& in, Context& ctx) {
  const std::vector<gd::FactorQ>& fq = in.result->factor;
  const std::size_t n = fq.size();
  std::size_t best = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isnan(fq[i].q) && (best == n || fq[i].q > fq[best].q)) best = i;
  }
  FeaturePanels panels;
  panels.best = best;
  build_chart_documents(out, in, panels, ctx);

  const std::vector<std::string>* best_labels = best < n ? &in.result->stratifications[best].labels : nullptr;
  // The figure's row count is the larger of the factor count and the best factor's stratum count.
  const std::size_t m = std::max(n, best_labels ? best_labels->size() : 0);
  double w = 0.0;
  // w is the widest text, in mm, among factor names and the best factor's labels.
  for (const FactorInput& f : *in.factors) w = std::max(w, charts::text_width_mm(f.name));
  if (best_labels) {
    for (const std::string& l : *best_labels) w = std::max(w, charts::text_width_mm(l));
  }
  // Three columns are used when 18.5 − 0.94·max(min(w, 28) − 20, 0) reaches max(2.6·m, 16). For w
  // = 18, m = 5 this is 18.5 ≥ 16, so true. For w = 24, m = 6 it is 14.74 < 16, so false.
  const bool three_columns =
      18.5 - 0.94 * std::max(std::min(w, 28.0) - 20.0, 0.0) >= std::max(2.6 * static_cast<double>(m), 16.0);
  build_feature_figure(out, best < n ? (*in.factors)[best].name : std::string(), m, panels, in.boundary, in.map_units,
                       three_columns, best < n ? fq[best].q : R_NaReal);
}

}  // namespace velmor::methods::opgd
