// The run function of "dsi": parameters, columns and complete rows,
// residuals and labels, then neighbours, stratification and indicators, the
// result tables, the stratum field, the summary charts and the local phase.
#include "methods/dsi/run_dsi.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/name_list.hpp"
#include "methods/dsi/charts.hpp"
#include "methods/dsi/indicators.hpp"
#include "methods/dsi/labels.hpp"
#include "methods/dsi/local.hpp"
#include "methods/dsi/neighbours.hpp"
#include "methods/dsi/stratify.hpp"
#include "methods/dsi/tables.hpp"
#include "rcompat/spread.hpp"
#include "methods/dsi/params.hpp"

namespace velmor::methods {
namespace {

using namespace velmor::methods::dsi;

constexpr auto kKeys = param_keys(dsi::kParams);
constexpr std::size_t kMinRows = 30;

// Moran's I, q and the accuracy square the response and the residuals.
constexpr r::SpreadTexts kResponseSpread{
    "form its sums of squares", "计算平方和",
    "there is no spatial structure to explain, so the DSI is undefined; choose a response that varies",
    "没有可解释的空间结构,DSI 无定义;请选择有变化的因变量"};
constexpr r::SpreadTexts kResidualSpread{"form the sums of squares of its residuals", "计算残差的平方和", "", ""};

// The parameters as read and tested, in the order they are read.
struct Settings {
  std::string lon, lat, y;
  std::vector<std::string> models;
  bool predictions = false;
  std::vector<std::string> predictors;
  std::int64_t k = 8;
  std::string distance;
  std::int32_t n_velmor = 12;
  std::int32_t seed = 42;
  std::int32_t local_n = 50;
  double local_kappa_km = 0.0;
};

Settings read_settings(const Params& params) {
  Settings s;
  s.lon = params.string("lon");
  s.lat = params.string("lat");
  s.y = params.string("y");
  s.models = params.strings("models");
  s.predictions = params.choice("model_input", {"errors", "predictions"}, "errors") == "predictions";
  s.predictors = params.strings("predictors", {});
  s.k = params.integer("k", 8);
  s.distance = params.choice("distance", {"greatcircle", "albers3577", "greatcircle_spdep"}, "greatcircle_spdep");
  const std::int64_t n_velmor = params.integer("n_velmor", 12);
  const std::int64_t seed = params.integer("seed", 42);
  const std::int64_t local_n = params.integer("local_n", 50);
  Params::check_range("local_n", static_cast<double>(local_n), 10, 100000);
  if (params.has("local_kappa_km")) {
    s.local_kappa_km = params.number("local_kappa_km", 0.0);
    if (!(std::isfinite(s.local_kappa_km) && s.local_kappa_km > 0.0)) {
      throw_error(VELMOR_E_INVALID_PARAMS, "The distance of the local windows must be above 0 km.",
                  "局部窗口的距离必须大于 0 km。");
    }
  }
  Params::check_range("n_velmor", static_cast<double>(n_velmor), 1, 1000000);
  Params::check_range("seed", static_cast<double>(seed), -2147483647, 2147483647);
  s.n_velmor = static_cast<std::int32_t>(n_velmor);
  s.seed = static_cast<std::int32_t>(seed);
  s.local_n = static_cast<std::int32_t>(local_n);
  return s;
}

Distance distance_of(const std::string& text) {
  if (text == "greatcircle") return Distance::kGreatCircle;
  if (text == "albers3577") return Distance::kAlbers3577;
  return Distance::kGreatCircleSpdep;
}

// "lon", "lat", "y", the models, then the predictors that repeat none of
// these nor an earlier predictor.
std::vector<std::string> selected_names(const Settings& s, std::vector<std::string>& retained) {
  if (s.models.empty()) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Select at least one model residual column.", "请至少选择一个模型残差字段。");
  }
  if (s.lon == s.lat || s.lon == s.y || s.lat == s.y) {
    throw_error(VELMOR_E_INVALID_PARAMS,
                "Longitude, latitude and the dependent variable must be three different columns.",
                "经度、纬度和因变量必须是三个不同的字段。");
  }
  for (const std::string& m : s.models) {
    if (m == s.lon || m == s.lat || m == s.y) {
      throw_error(VELMOR_E_INVALID_PARAMS, "The error columns must be different from location and dependent variable.",
                  "误差字段必须与位置字段和因变量不同。");
    }
  }
  std::vector<std::string> names{s.lon, s.lat, s.y};
  names.insert(names.end(), s.models.begin(), s.models.end());
  const NameSet models(s.models);
  for (std::string& p : without_repeats(s.predictors)) {
    if (p == s.lon || p == s.lat || p == s.y || models.contains(p)) continue;
    retained.push_back(std::move(p));
  }
  names.insert(names.end(), retained.begin(), retained.end());
  return names;
}

std::vector<std::vector<double>> read_columns(const TableView& table, const std::vector<std::string>& names) {
  std::vector<std::vector<double>> columns;
  std::vector<std::string> not_numeric;
  for (const std::string& name : names) {
    const ColumnView c = table.column(name);
    if (c.type() == ColType::kDouble || c.type() == ColType::kInteger) {
      columns.push_back(c.to_doubles());
    } else {
      not_numeric.push_back(name);
      columns.emplace_back();
    }
  }
  if (!not_numeric.empty()) {
    const std::string list = join_labels(not_numeric);
    throw_error(VELMOR_E_INVALID_INPUT, "Selected column(s) not numeric: " + list, "所选字段不是数值型:" + list);
  }
  return columns;
}

}  // namespace

Result run_dsi(const Params& params, const Inputs& inputs, Context& ctx) {
  params.reject_unknown(kKeys);
  const TableView& table = params.has("layer") ? inputs.table(params.string("layer")) : inputs.primary();
  const Settings s = read_settings(params);
  std::vector<std::string> predictors;
  const std::vector<std::string> names = selected_names(s, predictors);
  std::vector<std::vector<double>> columns = read_columns(table, names);

  // Complete rows: no NaN in any selected column (infinities stay).
  const std::int64_t n_rows = std::max<std::int64_t>(table.n_rows(), 0);
  std::vector<std::int64_t> rows;
  for (std::int64_t r = 0; r < n_rows; ++r) {
    bool complete = true;
    for (const auto& c : columns) complete = complete && !std::isnan(c[static_cast<std::size_t>(r)]);
    if (complete) rows.push_back(r);
  }
  const auto n = static_cast<std::int64_t>(rows.size());
  if (rows.size() < kMinRows) {
    const std::string count = std::to_string(rows.size());
    throw_error(VELMOR_E_INVALID_INPUT,
                "Only " + count + " complete rows — at least 30 are needed for a meaningful DSI.",
                "只有 " + count + " 行完整数据——计算有意义的 DSI 至少需要 30 行。");
  }
  for (auto& c : columns) {
    std::vector<double> kept;
    kept.reserve(rows.size());
    for (const std::int64_t r : rows) kept.push_back(c[static_cast<std::size_t>(r)]);
    c = std::move(kept);
  }
  const std::vector<double>& lon = columns[0];
  const std::vector<double>& lat = columns[1];
  const std::vector<double>& y = columns[2];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!(std::fabs(lon[i]) <= 360.0 && std::fabs(lat[i]) <= 90.0)) {
      throw_error(
          VELMOR_E_INVALID_INPUT,
          "Location values outside valid degree ranges — are these projected coordinates? This tool expects WGS84 "
          "degrees.",
          "位置值超出经纬度的有效范围——是否为投影坐标?本工具需要 WGS84 经纬度(度)。");
    }
  }
  for (std::size_t c = 2; c < columns.size(); ++c) {
    for (const double v : columns[c]) {
      if (std::isinf(v)) {
        const std::string q = quote_name(names[c]);
        throw_error(VELMOR_E_INVALID_INPUT, "Field " + q + " contains infinite values.", "字段 " + q + " 含有无穷值。");
      }
    }
  }
  r::require_spread(y, s.y, kResponseSpread);
  const std::int64_t dropped = n_rows - n;
  if (dropped >= 1) {
    const std::string d = std::to_string(dropped);
    ctx.log("Dropped " + d + " rows with missing values in the selected fields.",
            "已删除所选字段中含缺失值的 " + d + " 行。");
  }

  const std::size_t M = s.models.size();
  std::vector<std::vector<double>> residuals(M);
  for (std::size_t m = 0; m < M; ++m) {
    const std::vector<double>& col = columns[3 + m];
    if (s.predictions) {
      residuals[m].resize(col.size());
      for (std::size_t i = 0; i < col.size(); ++i) residuals[m][i] = y[i] - col[i];
    } else {
      residuals[m] = col;
    }
    // A constant residual is a model that leaves nothing (its indicators are
    // NA); residuals beyond the range of a double are not.
    if (r::spread_of(residuals[m]) == r::Spread::kOverflows) {
      r::throw_overflowing_variable(s.models[m], kResidualSpread);
    }
  }
  const std::vector<std::string> labels = model_labels(s.models, s.predictions);

  const std::int64_t kk64 = std::min<std::int64_t>(n - 1, std::max<std::int64_t>(s.k, 2));
  const auto kk = static_cast<std::int32_t>(kk64);
  if (kk64 != s.k) {
    const std::string ks = std::to_string(kk);
    ctx.log("k set to " + ks + " (between 2 and the number of points − 1).",
            "k 已设为 " + ks + "(介于 2 与点数 − 1 之间)。");
  }
  const bool serial = ctx.mode() == Mode::serial;
  const Distance distance = distance_of(s.distance);

  ctx.progress(0.05, "neighbours");
  const spatial::KnnResult table_nn = knn_neighbors(ctx, lon, lat, kk, distance, serial);

  ctx.progress(0.35, "velmor");
  Velmor velmor;
  if (!predictors.empty()) {
    std::vector<std::span<const double>> spans;
    for (std::size_t p = 0; p < predictors.size(); ++p) spans.emplace_back(columns[3 + M + p]);
    velmor = velmor_tree(y, spans, predictors, s.n_velmor, s.seed, serial, &ctx);
  } else {
    velmor = stratify_coords(lon, lat, s.n_velmor, s.seed, &ctx);
  }
  for (const auto& w : velmor.warnings) ctx.warn(w.en, w.zh);

  ctx.progress(0.6, "indicators");
  std::vector<std::span<const double>> variables{y};
  for (const auto& r : residuals) variables.emplace_back(r);
  const VariableIndicators ind = variable_indicators(ctx, variables, table_nn, velmor, serial);

  std::vector<ModelResult> models(M);
  std::vector<ModelAccuracy> accuracy(M);
  for (std::size_t m = 0; m < M; ++m) {
    ModelResult& r = models[m];
    r.label = labels[m];
    r.delta0_moran = ind.moran[0].first;
    r.deltar_moran = ind.moran[m + 1].first;
    r.moran_p_data = ind.moran[0].second;
    r.moran_p_resid = ind.moran[m + 1].second;
    r.delta0_q = ind.q[0];
    r.deltar_q = ind.q[m + 1];
    r.eta_autocorrelation = explained_share(r.delta0_moran, r.deltar_moran);
    r.eta_heterogeneity = explained_share(r.delta0_q, r.deltar_q);
    theta_bounds(r, r.eta_autocorrelation, r.eta_heterogeneity);
    accuracy[m] = accuracy_metrics(y, residuals[m]);
  }
  const std::vector<std::int64_t> by_theta = order_by_theta(models);
  const std::vector<std::int64_t> by_theta_label = order_by_theta_then_label(models);
  std::vector<ModelResult> dsi_rows, accuracy_rows;
  std::vector<ModelAccuracy> accuracy_sorted;
  for (const std::int64_t i : by_theta) dsi_rows.push_back(models[static_cast<std::size_t>(i)]);
  for (const std::int64_t i : by_theta_label) {
    accuracy_rows.push_back(models[static_cast<std::size_t>(i)]);
    accuracy_sorted.push_back(accuracy[static_cast<std::size_t>(i)]);
  }
  const std::vector<DiagnosticRow> diagnostics = diagnose_models(dsi_rows);

  ctx.progress(0.95, "results");
  Result out;
  add_result_tables(out, ctx, models, accuracy, by_theta, by_theta_label, diagnostics,
                    RunSummary{n, dropped, kk, s.distance}, velmor);
  const std::string input(table.name());
  add_stratum_field(out, input, n_rows, rows, velmor);
  ctx.log("Computed: " + std::to_string(n) + " points (" + std::to_string(dropped) + " dropped), k = " +
              std::to_string(kk) + ", " + s.distance + " distances, velmor = " + velmor.method + " (" +
              std::to_string(velmor.count) + " velmor).",
          "已计算:" + std::to_string(n) + " 个点(删除 " + std::to_string(dropped) + " 个),k = " + std::to_string(kk) +
              "," + s.distance + " 距离,分层 = " + velmor.method + "(" + std::to_string(velmor.count) + " 层)。");
  build_dsi_charts(out, dsi_rows, accuracy_rows, accuracy_sorted);

  ctx.progress(0.96, "local DSI");
  LocalPhaseInput local;
  local.params = &params;
  local.inputs = &inputs;
  local.table = &table;
  local.lon = lon;
  local.lat = lat;
  local.y = y;
  for (const auto& r : residuals) local.residuals.emplace_back(r);
  local.labels = labels;
  local.neighbours = &table_nn;
  local.velmor = &velmor;
  local.distance = distance;
  local.local_n = s.local_n;
  local.local_kappa_km = s.local_kappa_km;
  local.complete_rows = rows;
  local.n_rows = n_rows;
  run_local_phase(ctx, local, out);
  ctx.progress(1.0, "");
  return out;
}

}  // namespace velmor::methods
