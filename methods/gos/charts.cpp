// The gos charts. The κ axis turns logarithmic when the list spans a factor
// of 20 or more, and its breaks keep λ plus the κ values that do not crowd it.
#include "methods/gos/charts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "charts/document.hpp"
#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "charts/panels.hpp"
#include "methods/gos/kernel.hpp"
#include "methods/gos/text.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::methods::gos {

namespace {

using charts::bilingual_text;
using charts::size_of;

// The smallest gap allowed between two axis breaks, as a fraction of the axis length measured from
// 0 to 1.
constexpr double kMinBreakGap = 0.13;
// kMapHeightBase feeds the aspect-based map height only when map units are given; otherwise the
// maps use kPlainHeight, the same height as the chart panel.
constexpr double kMapWidth = 95.0;
constexpr double kMapHeightBase = 62.0;
constexpr double kPlainHeight = 80.0;

Json rmse_label() { return bilingual_text("Cross-validation RMSE", "交叉验证 RMSE"); }
Json optimal_label() { return bilingual_text("λ (optimal κ)", "λ(最优 κ)"); }

// Positions run from 0 at the smallest κ to 1 at the largest, on log10 when at least four κ with a
// positive minimum span a factor of 20. λ goes in first, so it is always kept, and the κ equal to
// λ is then dropped as too close. Each other κ is kept, in list order, only if it lies 0.13 or
// more from every break kept so far. Example: κ = 0.5, 1, 2, 4, 8, 16 spans 32×, so log; positions
// are 0, 0.2, 0.4, 0.6, 0.8 and 1; with λ = 2 every other κ is kept.
Json kappa_axis(const std::vector<double>& kappas, double lambda) {
  const double lo = *std::min_element(kappas.begin(), kappas.end());
  const double hi = *std::max_element(kappas.begin(), kappas.end());
  const bool log_scale = kappas.size() >= 4 && lo > 0.0 && hi / lo >= 20.0;
  const auto position = [&](double k) {
    return log_scale ? (std::log10(k) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) : (k - lo) / (hi - lo);
  };
  std::vector<double> breaks = {lambda};
  for (double k : kappas) {
    const double p = position(k);
    const bool apart = std::all_of(breaks.begin(), breaks.end(),
                                   [&](double b) { return std::fabs(p - position(b)) >= kMinBreakGap; });
    if (apart) breaks.push_back(k);
  }
  std::sort(breaks.begin(), breaks.end());
  Json axis = charts::axis_title(log_scale ? bilingual_text("κ (log scale)", "κ(对数刻度)") : bilingual_text("κ", "κ"));
  axis.set("scale", Json(log_scale ? "log10" : "linear"));
  axis.set("breaks", charts::number_array(breaks));
  return axis;
}

// nsplit is the training fraction, shown as a percentage; the log-scale note appears only with
// dolog.
Json caption(const Settings& s, double lambda) {
  const std::string n = std::to_string(s.nrepeat);
  const std::string share = format_g7(s.nsplit * 100.0);
  const std::string l = format_g7(lambda);
  return bilingual_text("Mean of " + n + " random splits, " + share + "% training; λ = " + l +
                            (s.dolog ? "; RMSE on the log scale." : "."),
                        n + " 次随机划分的平均,训练集 " + share + "%;λ = " + l + (s.dolog ? ";RMSE 为对数尺度。" : "。"));
}

Json line_series(const char* mark, const char* y, int color, Json label, bool points) {
  Json s = charts::series_of(mark, "kappa", y);
  if (points) s.set("points", Json(true));
  s.set("color", Json(color));
  s.set("label", std::move(label));
  return s;
}

// The largest value the uncertainty colour scale shows: the 0.99 quantile of
// the finite values, when it rises above their minimum.
std::optional<double> uncertainty_max(const std::vector<double>& values) {
  // The quantile is R's type 7. Example: values 1 to 100 give 1 + 0.99·99 = 99.01, so 100 lies
  // above the scale. Equal values give nullopt, which leaves the scale without an upper limit.
  std::vector<double> finite;
  for (double v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return std::nullopt;
  const double p[] = {0.99};
  const double q = r::quantile7(finite, p, false)[0];
  if (q > *std::min_element(finite.begin(), finite.end())) return q;
  return std::nullopt;
}

// The mapped points, in the order of the predicted points.
struct MappedPoints {
  std::vector<double> x, y, prediction, uncertainty;
  std::vector<std::optional<std::string>> rings;

  // A point is kept only when its flag is nonzero, and points beyond the end of inside are
  // dropped. rings is copied only when polygons were loaded, so it stays either empty or aligned
  // with x.
  void keep(const std::vector<std::uint8_t>& inside) {
    MappedPoints kept;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (i >= inside.size() || inside[i] == 0) continue;
      kept.x.push_back(x[i]);
      kept.y.push_back(y[i]);
      kept.prediction.push_back(prediction[i]);
      kept.uncertainty.push_back(uncertainty[i]);
      if (!rings.empty()) kept.rings.push_back(rings[i]);
    }
    *this = std::move(kept);
  }
};

}  // namespace

Json kappa_rmse_chart(const Settings& settings, const GosResult& result) {
  const std::size_t nk = settings.kappas.size();
  const auto at = static_cast<std::size_t>(result.lambda_index);
  // optimal is NA except at the chosen κ, so the point series draws one marker, at the lowest mean
  // RMSE. If lambda_index is out of range, it stays all NA.
  std::vector<double> optimal(nk, velmor_na_real());
  if (at < nk && at < result.cv_rmse.size()) optimal[at] = result.cv_rmse[at];

  const std::string lambda_text = "λ = " + format_g7(result.lambda);

  Json doc = charts::document_start(
      "line", "gos-kappa-rmse",
      bilingual_text("Optimal similarity: κ versus cross-validation RMSE", "最优相似度:κ 与交叉验证 RMSE"));
  doc.set("caption", caption(settings, result.lambda));
  doc.set("size", size_of(90, 80));
  doc.set("palette", charts::palette_of("Set1", 9));
  doc.set("data", charts::data_of({charts::number_column("kappa", bilingual_text("κ", "κ"), settings.kappas),
                                   charts::number_column("cv_rmse", rmse_label(), result.cv_rmse),
                                   charts::number_column("optimal", optimal_label(), optimal)}));
  doc.set("x", kappa_axis(settings.kappas, result.lambda));
  doc.set("y", charts::axis_title(rmse_label()));
  doc.set("legend", charts::legend_at("none"));
  doc.set("series", charts::array_of({line_series("line", "cv_rmse", 8, rmse_label(), true),
                                      line_series("point", "optimal", 0, optimal_label(), false)}));
  // The vertical line at λ carries the same text in both languages.
  doc.set("annotations",
          charts::array_of({charts::object_of(
              {{"type", "vline"}, {"value", result.lambda}, {"text", bilingual_text(lambda_text, lambda_text)}})}));
  return doc;
}

namespace {

// The grid's points: numeric '.x' and '.y', else no maps.
constexpr CoordinateCandidate kCoordinates[] = {{".x", ".y", CoordinateTest::kNumeric}};

// The tables and fields are complete without the maps; the user is told why
// the page is missing.
std::string no_maps(Context& ctx) {
  // Returns an empty string, so gos_maps gives "" for the missing page.
  ctx.log("The grid has no usable point coordinates (numeric '.x' and '.y'): the prediction maps are left out.",
          "格网没有可用的点坐标(数值型的 '.x' 和 '.y'):预测地图未生成。");
  return {};
}

}  // namespace

std::string gos_maps(const Settings& settings, const GosResult& result, const TableView& grid, Json chart,
                     bool geographic, const std::string& map_units, const Params& params, const Inputs& inputs,
                     Context& ctx) {
  const std::optional<CoordinateNames> coordinates = find_coordinates(grid, kCoordinates);
  if (!coordinates) return no_maps(ctx);
  const std::vector<double> gx = grid.column(coordinates->first).to_doubles();
  const std::vector<double> gy = grid.column(coordinates->second).to_doubles();
  const std::vector<std::optional<std::string>> polygons = charts::load_layer_polygons(grid, ctx);

  MappedPoints pts;
  // Only the uncertainty of the chosen ζ (settings.zeta_index) is mapped.
  const std::vector<double>& uncertainty = result.uncertainties[settings.zeta_index];
  // result.rows gives the grid row of each prediction k. at() throws std::out_of_range for a row
  // beyond the coordinate columns, and points with a non-finite grid coordinate are skipped.
  for (std::size_t k = 0; k < result.rows.size(); ++k) {
    const std::size_t r = result.rows[k];
    if (!std::isfinite(gx.at(r)) || !std::isfinite(gy.at(r))) continue;
    pts.x.push_back(gx[r]);
    pts.y.push_back(gy[r]);
    if (!polygons.empty()) pts.rings.push_back(polygons[r]);
    // With dolog, the predictions are mapped after going back through exp_near_zero.
    pts.prediction.push_back(settings.dolog ? exp_near_zero(result.predictions[k]) : result.predictions[k]);
    pts.uncertainty.push_back(uncertainty[k]);
  }
  // Coordinate columns whose values are all non-finite also leave the page out.
  if (pts.x.empty()) return no_maps(ctx);

  const std::optional<charts::MapOutline> outline =
      charts::make_map_outline(params, inputs, pts.x, pts.y, ctx, nullptr);
  // An outline limits both maps to the points inside it; its flags follow the order of pts.
  if (outline) pts.keep(outline->inside);
  const std::string outline_column = outline ? "boundary" : "";
  const double aspect = charts::map_aspect(pts.x, pts.y);

  const std::string zeta_text = "ζ = " + format_g7(settings.zeta);
  const Json uncertainty_title = bilingual_text("Uncertainty (" + zeta_text + ")", "不确定性(" + zeta_text + ")");
  charts::MapChartSpec prediction_map;
  prediction_map.id = "gos-prediction-map";
  prediction_map.title = bilingual_text("Prediction of " + settings.y, settings.y + " 的预测");
  prediction_map.x = pts.x;
  prediction_map.y = pts.y;
  prediction_map.value = pts.prediction;
  prediction_map.value_label = bilingual_text(settings.y, settings.y);
  prediction_map.palette = "YlOrRd";
  prediction_map.tiles = true;
  if (geographic) {
    prediction_map.x_label = bilingual_text("Longitude", "经度");
    prediction_map.y_label = bilingual_text("Latitude", "纬度");
  }
  prediction_map.outline_column = outline_column;
  prediction_map.polygon_column = polygons.empty() ? "" : "units";
  prediction_map.map_units = map_units;

  // The copy keeps the coordinates, axis labels, outline and polygon settings. The uncertainty map
  // then sets its own title, values, palette and maximum, and it alone gets the north arrow.
  charts::MapChartSpec uncertainty_map = prediction_map;
  uncertainty_map.id = "gos-uncertainty-map";
  uncertainty_map.title = uncertainty_title;
  uncertainty_map.value = pts.uncertainty;
  uncertainty_map.value_label = uncertainty_title;
  uncertainty_map.palette = "YlGnBu";
  uncertainty_map.max = uncertainty_max(pts.uncertainty);
  uncertainty_map.north_arrow = true;

  chart.set("title", bilingual_text("Optimal similarity (κ–RMSE)", "最优相似度(κ–RMSE)"));
  const double width = charts::panel_width(2, kMapWidth);
  // With map units, the map height follows the points' aspect; without them it is the fixed plain
  // height.
  const double map_height = map_units.empty() ? kPlainHeight : charts::panel_height_short(kMapHeightBase, aspect);
  std::vector<Json> panels;
  panels.push_back(charts::make_map_chart(prediction_map));
  panels.push_back(charts::make_map_chart(uncertainty_map));
  panels.push_back(std::move(chart));
  panels[0].set("size", size_of(width, map_height));
  panels[1].set("size", size_of(width, map_height));
  panels[2].set("size", size_of(width, kPlainHeight));

  Json columns = charts::map_columns("boundary", outline ? outline->boundary_rings : std::string(), pts.rings);
  Json page = charts::make_panels_chart(
      "gos-prediction", bilingual_text("GOS prediction, uncertainty and optimal similarity", "GOS 预测、不确定性与最优相似度"),
      panels, 2, 0, Json(), std::move(columns));
  // The two maps sit side by side on the first row, with the κ–RMSE chart centred under them.
  page.set("panelLayout", charts::array_of({"a a b b", ". c c ."}));
  return page.dump();
}

}  // namespace velmor::methods::gos
