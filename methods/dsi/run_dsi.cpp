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
#include "core/input_rows.hpp"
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

namespace velmor::methods::dsi {
namespace {

// Every key the dsi parameter list declares; run_dsi rejects any other key before it reads the
// table or a single value.
constexpr auto kKeys = param_keys(dsi::kParams);
// The specs are looked up once at compile time and reused by read_settings, which reads these keys
// through the spec so their checks and choices apply.
constexpr const ParamSpec& kModelInput = param_spec(dsi::kParams, "model_input");
constexpr const ParamSpec& kDistance = param_spec(dsi::kParams, "distance");
constexpr const ParamSpec& kNVelmor = param_spec(dsi::kParams, "n_velmor");
constexpr const ParamSpec& kSeed = param_spec(dsi::kParams, "seed");
// Passed to prepare_numeric as the least number of complete rows; throw_too_few_rows spells out
// "30" in both languages, so a change here must change those texts too.
constexpr std::size_t kMinRows = 30;

// Moran's I, q and the accuracy square the response and the residuals.
constexpr r::SpreadTexts kResponseSpread{
    "form its sums of squares", "计算平方和",
    "there is no spatial structure to explain, so the DSI is undefined; choose a response that varies",
    "没有可解释的空间结构,DSI 无定义;请选择有变化的因变量"};
// Used only when a model's residuals overflow in model_residuals; the response itself goes through
// require_spread with kResponseSpread instead.
constexpr r::SpreadTexts kResidualSpread{"form the sums of squares of its residuals", "计算残差的平方和", "", ""};

// The parameters as read and tested, in the order they are read.
struct Settings {
  std::string lon, lat, y;
  std::vector<std::string> models;
  // True when "model_input" is "predictions": the model columns then hold predicted values and
  // model_residuals turns them into y minus prediction.
  bool predictions = false;
  std::vector<std::string> predictors;
  std::int64_t k = 8;
  std::string distance;
  std::int32_t n_velmor = 12;
  std::int32_t seed = 42;
  std::int32_t local_n = 50;
  // Stays 0.0 unless "local_kappa_km" is given; a given value that fails its spec's check ends the
  // run through throw_local_kappa.
  double local_kappa_km = 0.0;
};

// Handed to params.number as the failure callback for "local_kappa_km", so that key's error
// carries this message rather than a generic one.
[[noreturn]] void throw_local_kappa() {
  throw_error(VELMOR_E_INVALID_PARAMS, "The distance of the local windows must be above 0 km.", "局部窗口的距离必须大于 0 km。");
}

// The order of the reads decides which error a user sees first when several parameters are bad:
// n_velmor and seed are read unchecked and tested only after local_n and local_kappa_km, so a bad
// local_n is reported before a bad seed.
Settings read_settings(const Params& params) {
  Settings s;
  s.lon = params.string("lon");
  s.lat = params.string("lat");
  s.y = params.string("y");
  s.models = params.strings("models");
  s.predictions = params.choice(kModelInput) == "predictions";
  s.predictors = params.strings(param_spec(kParams, "predictors"));
  s.k = params.integer(param_spec(kParams, "k"));
  s.distance = params.choice(kDistance);
  // n_velmor and seed are tested after the local settings.
  const std::int64_t n_velmor = params.integer(kNVelmor, Params::unchecked);
  const std::int64_t seed = params.integer(kSeed, Params::unchecked);
  const std::int64_t local_n = params.integer(param_spec(kParams, "local_n"));
  if (params.has("local_kappa_km")) {
    s.local_kappa_km = params.number(param_spec(kParams, "local_kappa_km"), throw_local_kappa);
  }
  Params::check(kNVelmor, static_cast<double>(n_velmor));
  Params::check(kSeed, static_cast<double>(seed));
  s.n_velmor = static_cast<std::int32_t>(n_velmor);
  s.seed = static_cast<std::int32_t>(seed);
  s.local_n = static_cast<std::int32_t>(local_n);
  return s;
}

// Any text other than the first two falls to kGreatCircleSpdep; the text comes from params.choice,
// so only the declared choices reach here.
Distance distance_of(const std::string& text) {
  if (text == "greatcircle") return Distance::kGreatCircle;
  if (text == "albers3577") return Distance::kAlbers3577;
  return Distance::kGreatCircleSpdep;
}

// "lon", "lat", "y", the models, then the predictors that repeat none of
// these nor an earlier predictor.
std::vector<std::string> selected_names(const Settings& s, std::vector<std::string>& retained) {
  // The checks run in this order: no model, then lon, lat and y not three distinct names, then a
  // model that equals one of them. Repeated model names are not rejected here.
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
  // Repeated predictors are dropped first, then any that name lon, lat, y or a model. For example
  // predictors {"a", "y", "a", "m1"} with model "m1" leave only {"a"} in retained, which becomes
  // Data::predictors.
  for (std::string& p : without_repeats(s.predictors)) {
    if (p == s.lon || p == s.lat || p == s.y || models.contains(p)) continue;
    retained.push_back(std::move(p));
  }
  // This order fixes the column indices used everywhere below: 0 lon, 1 lat, 2 y, 3 to 3 + M − 1
  // the M models, then the retained predictors.
  names.insert(names.end(), retained.begin(), retained.end());
  return names;
}

[[noreturn]] void throw_not_numeric(const std::vector<std::string>& names) {
  const std::string list = join_labels(names);
  throw_error(VELMOR_E_INVALID_INPUT, "Selected column(s) not numeric: " + list, "所选字段不是数值型:" + list);
}

[[noreturn]] void throw_too_few_rows(std::size_t kept) {
  const std::string count = std::to_string(kept);
  throw_error(VELMOR_E_INVALID_INPUT, "Only " + count + " complete rows — at least 30 are needed for a meaningful DSI.",
              "只有 " + count + " 行完整数据——计算有意义的 DSI 至少需要 30 行。");
}

// Raised for the first complete row whose longitude is beyond ±360 or whose latitude is beyond
// ±90.
[[noreturn]] void throw_not_degrees() {
  throw_error(VELMOR_E_INVALID_INPUT,
              "Location values outside valid degree ranges — are these projected coordinates? This tool expects WGS84 "
              "degrees.",
              "位置值超出经纬度的有效范围——是否为投影坐标?本工具需要 WGS84 经纬度(度)。");
}

[[noreturn]] void throw_infinite(const std::string& name) {
  const std::string q = quote_name(name);
  throw_error(VELMOR_E_INVALID_INPUT, "Field " + q + " contains infinite values.", "字段 " + q + " 含有无穷值。");
}

// The selected columns at the complete rows (no NaN in any of them;
// infinities stay until tested here).
struct Data {
  std::vector<std::string> predictors;       // the retained predictor names
  RowMap rows;                               // the complete rows among the table's
  std::vector<std::vector<double>> columns;  // lon, lat, y, the models, the predictors
  const std::vector<double>& lon() const { return columns[0]; }
  const std::vector<double>& lat() const { return columns[1]; }
  const std::vector<double>& y() const { return columns[2]; }
};

// Checks run in a fixed order: numeric types, enough complete rows, degree ranges, distinct
// locations, infinities in the remaining columns, and finally a response that varies.
Data read_data(const Settings& s, const TableView& table, Context& ctx) {
  Data d;
  const std::vector<std::string> names = selected_names(s, d.predictors);
  // Every non-numeric selected column is reported in one message, before any row is read.
  if (const std::vector<std::string> bad = not_numeric_names(table, names); !bad.empty()) throw_not_numeric(bad);
  // Keeps only the rows with no NaN in any selected column; throw_too_few_rows is the callback
  // that reports the kept count when it falls short of kMinRows.
  PreparedColumns prepared = prepare_numeric(table, names, kMinRows, throw_too_few_rows);
  d.rows = std::move(prepared.rows);
  d.columns = std::move(prepared.columns);
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    // Written as a negated test, so an infinite longitude or latitude also fails here and is
    // reported as not being degrees rather than as infinite; e.g. lon 500 gives fabs 500 > 360 and
    // throws.
    if (!(std::fabs(d.lon()[i]) <= 360.0 && std::fabs(d.lat()[i]) <= 90.0)) throw_not_degrees();
  }
  require_distinct_locations(table.name(), s.lon, s.lat, d.lon(), d.lat());
  // Starts at column 2 because lon and lat have already passed the degree test; names[c] labels
  // column c since both follow the order that selected_names set.
  for (std::size_t c = 2; c < d.columns.size(); ++c) {
    for (const double v : d.columns[c]) {
      if (std::isinf(v)) throw_infinite(names[c]);
    }
  }
  // A constant y is refused here, with the message that the DSI is undefined.
  r::require_spread(d.y(), s.y, kResponseSpread);
  const std::int64_t dropped = d.rows.dropped();
  // The drop count is logged only when at least one row was removed.
  if (dropped >= 1) {
    const std::string count = std::to_string(dropped);
    ctx.log("Dropped " + count + " rows with missing values in the selected fields.",
            "已删除所选字段中含缺失值的 " + count + " 行。");
  }
  return d;
}

// Each model's residuals: its column, or y minus it for predictions.
std::vector<std::vector<double>> model_residuals(const Settings& s, const Data& d) {
  const std::vector<double>& y = d.y();
  std::vector<std::vector<double>> residuals(s.models.size());
  for (std::size_t m = 0; m < s.models.size(); ++m) {
    const std::vector<double>& col = d.columns[3 + m];
    // With predictions, y 10.0 and a prediction of 7.5 give a residual of 2.5; otherwise the
    // column is copied as the residual unchanged.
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
  return residuals;
}

// k kept between 2 and the number of points − 1.
std::int32_t neighbour_count(std::int64_t k, std::int64_t n, Context& ctx) {
  // Clamps k into [2, n − 1]: k = 8 with n = 5 gives 4, and k = 1 with n = 100 gives 2. As
  // read_data keeps at least 30 rows, n − 1 is at least 29 and the lower bound always holds.
  const std::int64_t kk = std::min<std::int64_t>(n - 1, std::max<std::int64_t>(k, 2));
  // The log line appears only when the clamp changed the requested value.
  if (kk != k) {
    const std::string ks = std::to_string(kk);
    ctx.log("k set to " + ks + " (between 2 and the number of points − 1).",
            "k 已设为 " + ks + "(介于 2 与点数 − 1 之间)。");
  }
  return static_cast<std::int32_t>(kk);
}

// A regression tree over the predictors when there are any, else k-means of the coordinates.
Velmor stratify(const Settings& s, const Data& d, bool serial, Context& ctx) {
  // Without retained predictors the strata come from k-means of the coordinates; with them,
  // predictor p is column 3 + M + p.
  if (d.predictors.empty()) return stratify_coords(d.lon(), d.lat(), s.n_velmor, s.seed, &ctx);
  std::vector<std::span<const double>> spans;
  const std::size_t first = 3 + s.models.size();
  for (std::size_t p = 0; p < d.predictors.size(); ++p) spans.emplace_back(d.columns[first + p]);
  // serial is passed as velmor_tree's cross_validate, so the tree runs 10 folds only in serial
  // mode.
  return velmor_tree(d.y(), spans, d.predictors, s.n_velmor, s.seed, serial, &ctx);
}

// The models' indicators and accuracy, in model order and in the two orders
// the tables and charts show them in.
struct Models {
  std::vector<ModelResult> results;
  std::vector<ModelAccuracy> accuracy;
  // Indices into results, giving the two row orders; the other vectors hold copies in those
  // orders.
  std::vector<std::int64_t> by_theta, by_theta_label;
  std::vector<ModelResult> dsi_rows, accuracy_rows;  // by_theta; by_theta_label
  std::vector<ModelAccuracy> accuracy_sorted;        // by_theta_label
  std::vector<DiagnosticRow> diagnostics;            // of dsi_rows
};

// The indicator entries are indexed as run_dsi builds its variable list: entry 0 belongs to y, and
// entry m + 1 to the residuals of model m.
Models model_results(const VariableIndicators& ind, std::span<const double> y,
                     const std::vector<std::vector<double>>& residuals, const std::vector<std::string>& labels) {
  Models out;
  const std::size_t M = residuals.size();
  out.results.resize(M);
  out.accuracy.resize(M);
  for (std::size_t m = 0; m < M; ++m) {
    ModelResult& r = out.results[m];
    r.label = labels[m];
    r.delta0_moran = ind.moran[0].first;
    r.deltar_moran = ind.moran[m + 1].first;
    r.moran_p_data = ind.moran[0].second;
    r.moran_p_resid = ind.moran[m + 1].second;
    r.delta0_q = ind.q[0];
    r.deltar_q = ind.q[m + 1];
    r.eta_autocorrelation = explained_share(r.delta0_moran, r.deltar_moran);
    r.eta_heterogeneity = explained_share(r.delta0_q, r.deltar_q);
    // Fills theta_min, theta_probable and theta_max of r from the two explained shares just
    // computed.
    theta_bounds(r, r.eta_autocorrelation, r.eta_heterogeneity);
    out.accuracy[m] = accuracy_metrics(y, residuals[m]);
  }
  out.by_theta = order_by_theta(out.results);
  out.by_theta_label = order_by_theta_then_label(out.results);
  // dsi_rows follow by_theta; accuracy_rows and accuracy_sorted are filled together in
  // by_theta_label order, so row i of each is the same model.
  for (const std::int64_t i : out.by_theta) out.dsi_rows.push_back(out.results[static_cast<std::size_t>(i)]);
  for (const std::int64_t i : out.by_theta_label) {
    out.accuracy_rows.push_back(out.results[static_cast<std::size_t>(i)]);
    out.accuracy_sorted.push_back(out.accuracy[static_cast<std::size_t>(i)]);
  }
  // Diagnostics are drawn from dsi_rows, so they see the models in theta order.
  out.diagnostics = diagnose_models(out.dsi_rows);
  return out;
}

void log_summary(Context& ctx, std::int64_t n, std::int64_t dropped, std::int32_t k, const std::string& distance,
                 const Velmor& velmor) {
  const std::string ns = std::to_string(n), ds = std::to_string(dropped), ks = std::to_string(k),
                    count = std::to_string(velmor.count);
  ctx.log("Computed: " + ns + " points (" + ds + " dropped), k = " + ks + ", " + distance +
              " distances, velmor = " + velmor.method + " (" + count + " velmor).",
          "已计算:" + ns + " 个点(删除 " + ds + " 个),k = " + ks + "," + distance + " 距离,分层 = " + velmor.method +
              "(" + count + " 层)。");
}

}  // namespace

// Runs its phases in a fixed order: parameters and data, residuals, neighbours, strata,
// indicators, tables and charts, then the local phase, which reads nearly every value built before
// it.
Result run_dsi(const Params& params, const Inputs& inputs, Context& ctx) {
  // Unknown keys are refused before the layer table is looked up or any value is read.
  params.reject_unknown(kKeys);
  const TableView& table = layer_table(params, inputs);
  const Settings s = read_settings(params);
  const Data data = read_data(s, table, ctx);
  const auto n = static_cast<std::int64_t>(data.rows.size());
  const std::vector<std::vector<double>> residuals = model_residuals(s, data);
  const std::vector<std::string> labels = model_labels(s.models, s.predictions);
  const std::int32_t kk = neighbour_count(s.k, n, ctx);
  // Serial mode changes three things: the neighbour search, whether the tree cross-validates, and
  // how the indicators are computed.
  const bool serial = ctx.mode() == Mode::serial;
  const Distance distance = distance_of(s.distance);

  ctx.progress(0.05, "neighbours");
  // Outside run mode 1 one search serves the k nearest and the windows' nearest
  // points: both are the first columns of the wider table. Only where the
  // wider search cannot be refused, so that errors keep their place.
  const std::int32_t wide_k = std::max(kk, window_neighbour_count(n, s.local_n));
  // Comparing n with kMaxNeighbourEntries / wide_k tests n × wide_k against the limit without
  // forming the product, so the product cannot overflow; in serial mode the search is never
  // shared.
  const bool shared = !serial && n <= kMaxNeighbourEntries / wide_k;
  spatial::KnnResult wide;
  if (shared) wide = knn_neighbors(ctx, data.lon(), data.lat(), wide_k, distance, false, false);
  // Shared: the kk nearest are taken as the first kk columns of the wider search. Otherwise a
  // search of exactly kk neighbours runs on its own.
  const spatial::KnnResult table_nn =
      shared ? first_neighbours(ctx, wide, kk) : knn_neighbors(ctx, data.lon(), data.lat(), kk, distance, serial);

  ctx.progress(0.35, "velmor");
  const Velmor velmor = stratify(s, data, serial, ctx);
  // Warnings raised during stratification become warnings of the run.
  for (const auto& w : velmor.warnings) ctx.warn(w.en, w.zh);

  ctx.progress(0.6, "indicators");
  // y goes first and then the residuals in model order; model_results depends on this order to
  // read entry 0 as y and entry m + 1 as model m.
  std::vector<std::span<const double>> variables{data.y()};
  for (const auto& r : residuals) variables.emplace_back(r);
  const Models models =
      model_results(variable_indicators(ctx, variables, table_nn, velmor, serial), data.y(), residuals, labels);

  ctx.progress(0.95, "results");
  Result out;
  add_result_tables(out, ctx, models.results, models.accuracy, models.by_theta, models.by_theta_label,
                    models.diagnostics, RunSummary{n, data.rows.dropped(), kk, s.distance}, velmor);
  // The stratum codes go into the input table's rows, with NA at the rows that were dropped.
  add_stratum_field(out, std::string(table.name()), data.rows, velmor);
  log_summary(ctx, n, data.rows.dropped(), kk, s.distance, velmor);
  build_dsi_charts(out, models.dsi_rows, models.accuracy_rows, models.accuracy_sorted);

  ctx.progress(kLocalPhaseFrom, kLocalPhaseText);
  // The local phase receives pointers and spans into objects local to run_dsi; they stay valid
  // only until run_dsi returns.
  LocalPhaseInput local;
  local.params = &params;
  local.inputs = &inputs;
  local.table = &table;
  local.lon = data.lon();
  local.lat = data.lat();
  local.y = data.y();
  for (const auto& r : residuals) local.residuals.emplace_back(r);
  local.labels = labels;
  local.neighbours = &table_nn;
  local.velmor = &velmor;
  local.distance = distance;
  local.local_n = s.local_n;
  local.local_kappa_km = s.local_kappa_km;
  local.rows = &data.rows;
  // nearest is set only when the wide search ran; otherwise it keeps its default.
  if (shared) local.nearest = &wide;
  run_local_phase(ctx, local, out);
  // Progress reaches 1.0 only once the local phase has finished.
  ctx.progress(1.0, "");
  return out;
}

}  // namespace velmor::methods::dsi
