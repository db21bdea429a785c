// The run function of "gc": parameters and data checks, the neighbourhood,
// then per variable its GC field, curves and bins; the curve charts, the
// maps, the tables and the summary come after the last variable.
#include "methods/gc/run_gc.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/name_list.hpp"
#include "core/thread_pool.hpp"
#include "methods/gc/charts.hpp"
#include "methods/gc/engine.hpp"
#include "methods/gc/tables.hpp"
#include "rcompat/spread.hpp"
#include "rcompat/summary.hpp"
#include "methods/gc/params.hpp"

namespace velmor::gc {
namespace {

constexpr auto kKeys = param_keys(kParams);
constexpr int kCurvePoints = 200;
constexpr std::size_t kFewRows = 30;

std::string num(std::size_t v) { return std::to_string(v); }

void check_names(const std::vector<std::string>& vars) {
  if (vars.empty()) throw_error(VELMOR_E_INVALID_PARAMS, "Select at least one variable.", "请至少选择一个变量。");
  const std::size_t a = first_repeated(vars);
  if (a < vars.size()) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Variable '" + vars[a] + "' is selected twice.",
                "变量“" + vars[a] + "”被选择了两次。");
  }
}

// ".x"/".y" when the layer has both, else "lon"/"lat" when it has both.
std::pair<std::string, std::string> coordinate_names(const TableView& layer) {
  if (layer.find(".x") && layer.find(".y")) return {".x", ".y"};
  if (layer.find("lon") && layer.find("lat")) return {"lon", "lat"};
  throw_error(VELMOR_E_INVALID_INPUT,
              "No point coordinates: the layer needs a point geometry (or columns lon and lat in WGS-84 degrees).",
              "缺少点坐标:图层需要点几何(或 WGS-84 经纬度列 lon 和 lat)。");
}

[[noreturn]] void throw_bad_k(std::size_t n) {
  throw_error(VELMOR_E_INVALID_PARAMS,
              "k must be at least 1 and smaller than the number of complete rows (" + num(n) + ").",
              "k 必须至少为 1,且小于完整记录的行数(" + num(n) + ")。");
}

void check_coordinates(const std::vector<double>& lon, const std::vector<double>& lat,
                       const std::vector<std::size_t>& rows) {
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const double x = lon[j], y = lat[j];
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(y) > 90.0 || std::fabs(x) > 360.0) {
      const std::string r = num(rows[j] + 1);
      throw_error(VELMOR_E_INVALID_INPUT, "Coordinates must be WGS-84 longitude/latitude in degrees (row " + r + ").",
                  "坐标必须是 WGS-84 经纬度(度)(第 " + r + " 行)。");
    }
  }
}

void check_variable(const std::string& v, const std::vector<double>& values, const std::vector<std::size_t>& rows) {
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (std::isinf(values[j])) {
      const std::string r = num(rows[j] + 1);
      throw_error(VELMOR_E_INVALID_INPUT, "Variable '" + v + "' has an infinite value (row " + r + ").",
                  "变量“" + v + "”含无穷值(第 " + r + " 行)。");
    }
  }
  r::require_spread(values, v, {"standardise", "标准化", "its geocomplexity is undefined", "地理复杂性无定义"});
}

// The R warnings of a fit as information messages.
void relay_warnings(Context& ctx, const std::vector<std::string>& warnings, const std::string& v,
                    const std::string& method, const char* what_en, const char* what_zh) {
  for (const std::string& w : warnings) {
    ctx.log(std::string(what_en) + " of '" + v + "', R " + method + " warning: " + w,
            "变量“" + v + "”的" + what_zh + ",R " + method + " 警告:" + w);
  }
}

// The per-variable records kept for the charts and maps.
struct VariableResult {
  BinMeans bins;
  BinCurve curve;
};

}  // namespace
}  // namespace velmor::gc

namespace velmor::methods {

using namespace velmor::gc;

Result run_gc(const Params& params, const Inputs& inputs, Context& ctx) {
  params.reject_unknown(kKeys);
  const std::vector<std::string> vars = params.strings("vars");
  check_names(vars);
  const std::int64_t k = params.integer("k", 6);
  const bool calculator = params.choice("variant", {"package", "calculator"}, "package") == "calculator";
  const TableView& layer = params.has("layer") ? inputs.table(params.string("layer")) : inputs.primary();
  const auto N = static_cast<std::size_t>(std::max<std::int64_t>(layer.n_rows(), 0));

  const auto [xname, yname] = coordinate_names(layer);
  for (const std::string& v : vars) {
    if (v == xname || v == yname) {
      throw_error(VELMOR_E_INVALID_PARAMS,
                  "The variables must be different from the coordinates (" + xname + ", " + yname + ").",
                  "变量不能是坐标列(" + xname + "、" + yname + ")。");
    }
  }
  const std::vector<double> x_all = require_numeric(layer, xname);
  const std::vector<double> y_all = require_numeric(layer, yname);
  std::vector<std::vector<double>> var_all;
  for (const std::string& v : vars) var_all.push_back(require_numeric(layer, v));

  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < N; ++r) {
    bool complete = !std::isnan(x_all[r]) && !std::isnan(y_all[r]);
    for (std::size_t i = 0; complete && i < var_all.size(); ++i) complete = !std::isnan(var_all[i][r]);
    if (complete) rows.push_back(r);
  }
  const std::size_t n = rows.size();
  const std::size_t dropped = N - n;
  if (dropped > 0) {
    ctx.warn(num(dropped) + " row(s) with missing values dropped.", "已剔除 " + num(dropped) + " 行含缺失值的记录。");
  }
  if (n < 2) {
    throw_error(VELMOR_E_INVALID_INPUT, "At least 2 complete rows are needed; found " + num(n) + ".",
                "至少需要 2 行完整记录,当前只有 " + num(n) + " 行。");
  }
  if (k < 1 || static_cast<std::uint64_t>(k) >= n || k > std::numeric_limits<int>::max()) throw_bad_k(n);
  if (k == 1 && calculator) {
    throw_error(VELMOR_E_INVALID_PARAMS, "This computation needs k >= 2.", "这种计算方式要求 k >= 2。");
  }
  if (n < kFewRows) {
    ctx.warn("Only " + num(n) + " complete rows; a meaningful geocomplexity needs at least 30.",
             "完整记录只有 " + num(n) + " 行;至少需要 30 行,结果才有意义。");
  }
  std::vector<double> lon(n), lat(n);
  for (std::size_t j = 0; j < n; ++j) {
    lon[j] = x_all[rows[j]];
    lat[j] = y_all[rows[j]];
  }
  check_coordinates(lon, lat, rows);
  std::vector<std::vector<double>> values(vars.size(), std::vector<double>(n));
  for (std::size_t i = 0; i < vars.size(); ++i) {
    for (std::size_t j = 0; j < n; ++j) values[i][j] = var_all[i][rows[j]];
    check_variable(vars[i], values[i], rows);
  }
  var_all.clear();

  const bool exact = ctx.mode() == Mode::serial;
  ctx.progress(0.05, "k-nearest neighbours");
  const Neighbourhood hood = build_neighbourhood(ctx, lon, lat, static_cast<int>(k), calculator, exact);

  Result out;
  out.add_fields("gc", std::string(layer.name()));
  TableRows table_rows;
  std::vector<VariableResult> kept(vars.size());
  std::vector<std::vector<double>> fields(vars.size());
  const double na = velmor_na_real();
  const auto V = vars.size();
  // The GC field of every variable first (each one parallel inside).
  for (std::size_t i = 0; i < V; ++i) {
    ctx.progress(0.1 + 0.85 * static_cast<double>(i) / static_cast<double>(V), "GC of " + vars[i]);
    const std::vector<double> z = standardise(values[i], calculator);
    fields[i] = scale_to_unit(local_moran(ctx, z, hood, exact), calculator);
    ctx.check_cancel();
  }
  // Then the curves: the fit over all points and the bins with their curve
  // of every variable, each one task on the pool. Each task writes only its
  // own record; a failure is held so that it surfaces where the variable's
  // messages stop, as when the variables run one after another.
  std::vector<CurveFit> curves(V);
  std::vector<std::exception_ptr> curve_failed(V), bins_failed(V);
  parallel_for(ctx, static_cast<std::int64_t>(2 * V), 1, [&](std::int64_t task) {
    const auto i = static_cast<std::size_t>(task) / 2;
    try {
      if (task % 2 == 0) {
        curves[i] = fit_curve(values[i], fields[i], exact, kCurvePoints, &ctx);
      } else {
        kept[i].bins = compute_bin_means(values[i], fields[i]);
        kept[i].curve = fit_bin_curve(kept[i].bins, kCurvePoints, &ctx);
      }
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      (task % 2 == 0 ? curve_failed : bins_failed)[i] = std::current_exception();
    }
  });
  for (std::size_t i = 0; i < V; ++i) {
    const std::string& v = vars[i];
    const std::vector<double>& g = fields[i];
    std::vector<double> column(N, na);
    bool defined = true;
    for (std::size_t j = 0; j < n; ++j) {
      column[rows[j]] = g[j];
      defined = defined && std::isfinite(g[j]);
    }
    out.outputs.front().columns.push_back(Column::doubles("GC_" + v, std::move(column)));
    if (!defined) {
      ctx.warn("GC of '" + v + "' is undefined: every location has the same local complexity.",
               "变量“" + v + "”的 GC 无定义:所有位置的局部复杂度相同。");
    }
    if (curve_failed[i]) std::rethrow_exception(curve_failed[i]);
    const CurveFit& curve = curves[i];
    relay_warnings(ctx, curve.warnings, v, curve.method, "Curve", "曲线");
    if (curve.ok && curve.method == "lm") {
      ctx.log("Table 'curve', '" + v + "': loess failed on all points; a straight line (lm) instead.",
              "表“curve”,变量“" + v + "”:全部点上的 loess 拟合失败,改用直线(lm)。");
    } else if (!curve.ok) {
      ctx.log("Table 'curve', '" + v + "': the fit on all points cannot be evaluated on these values.",
              "表“curve”,变量“" + v + "”:全部点上的拟合无法计算。");
    }
    append_curve(table_rows, v, curve);

    if (bins_failed[i]) std::rethrow_exception(bins_failed[i]);
    VariableResult& r = kept[i];
    relay_warnings(ctx, r.curve.warnings, v, r.curve.method, "Chart", "图");
    const std::size_t nb = r.bins.x.size();
    if (nb < 20) {
      ctx.log("'" + v + "': " + num(nb) + " quantile bins (tied values).",
              "变量“" + v + "”:" + num(nb) + " 个分位数分箱(存在相同取值)。");
    }
    const bool single = nb == 1;
    if (!r.curve.ok || single) {
      ctx.warn("No curve for '" + v + "': too few bins of different values to fit (" + num(nb) + ").",
               "变量“" + v + "”没有曲线:取值不同的分箱太少(" + num(nb) + " 个),无法拟合。");
    } else if (r.curve.method == "lm") {
      ctx.warn("Curve of '" + v + "': loess failed on the bins' means; a straight line (lm) is shown instead.",
               "变量“" + v + "”的曲线:对分箱均值的 loess 拟合失败,改用直线(lm)。");
    }
    if (!single && r.curve.ok && !r.curve.band) {
      ctx.warn("No confidence band for '" + v + "': " + num(nb) + " bins leave no residual degrees of freedom.",
               "变量“" + v + "”没有置信带:" + num(nb) + " 个分箱没有剩余自由度。");
    }
    append_bins(table_rows, v, r.bins, r.curve);
  }

  bool some_curve = false, all_curves = true;
  for (const VariableResult& r : kept) {
    const bool has = r.bins.x.size() >= 2 && r.curve.ok;
    some_curve = some_curve || has;
    all_curves = all_curves && has;
  }
  for (std::size_t i = 0; i < V; ++i) {
    out.documents.push_back(Document{"curves_" + num(i + 1),
                                     build_curve_chart(vars[i].c_str(), kept[i].bins, kept[i].curve,
                                                       static_cast<int>(V), some_curve, all_curves)});
  }

  MapInputs maps;
  maps.names = &vars;
  maps.lon = lon;
  maps.lat = lat;
  maps.gc = &fields;
  maps.rows = &rows;
  maps.layer = &layer;
  if (std::optional<std::string> doc = build_gc_maps(maps, params, inputs, ctx)) {
    out.documents.push_back(Document{"gcmaps", std::move(*doc)});
  }
  add_tables(out, std::move(table_rows));

  const std::string ks = std::to_string(k);
  ctx.log("GC: " + num(n) + " points (" + num(dropped) + " dropped), k = " + ks + ", " +
              (calculator ? "older computation" : "geocomplexity package") + " variant.",
          "GC:" + num(n) + " 个点(剔除 " + num(dropped) + " 个),k = " + ks + "," +
              (calculator ? "旧算法" : "geocomplexity 包") + "算法。");
  ctx.progress(1.0, "done");
  return out;
}

}  // namespace velmor::methods
