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
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "core/thread_pool.hpp"
#include "methods/gc/charts.hpp"
#include "methods/gc/engine.hpp"
#include "methods/gc/tables.hpp"
#include "rcompat/spread.hpp"
#include "rcompat/summary.hpp"
#include "methods/gc/params.hpp"

namespace velmor::methods::gc {
namespace {

// Every parameter name outside kParams is refused by reject_unknown against these keys, before any
// value is read.
constexpr auto kKeys = param_keys(kParams);
// Grid size passed to both curve fits of each variable: the one over all points and the one over
// the bin means.
constexpr int kCurvePoints = 200;
// Below this many complete rows the run only warns; the hard floor is the 2 rows required in
// read_data.
constexpr std::size_t kFewRows = 30;

std::string num(std::size_t v) { return std::to_string(v); }

// An empty list is refused first; first_repeated gives an index below vars.size() only when a name
// occurs again, and the message names the entry at that index.
void check_names(const std::vector<std::string>& vars) {
  if (vars.empty()) throw_error(VELMOR_E_INVALID_PARAMS, "Select at least one variable.", "请至少选择一个变量。");
  const std::size_t a = first_repeated(vars);
  if (a < vars.size()) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Variable '" + vars[a] + "' is selected twice.",
                "变量“" + vars[a] + "”被选择了两次。");
  }
}

// Handler passed to require_coordinates; it is called when neither candidate pair is present in
// the layer.
[[noreturn]] void throw_no_coordinates(const TableView&) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "No point coordinates: the layer needs a point geometry (or columns lon and lat in WGS-84 degrees).",
              "缺少点坐标:图层需要点几何(或 WGS-84 经纬度列 lon 和 lat)。");
}

// ".x"/".y" when the layer has both, else "lon"/"lat" when it has both.
constexpr CoordinateCandidate kCoordinates[] = {{".x", ".y"}, {"lon", "lat"}};

// n is the complete-row count, so the message states the data-dependent upper end next to the
// fixed lower end.
[[noreturn]] void throw_bad_k(std::size_t n) {
  throw_error(VELMOR_E_INVALID_PARAMS,
              "k must be at least 1 and smaller than the number of complete rows (" + num(n) + ").",
              "k 必须至少为 1,且小于完整记录的行数(" + num(n) + ")。");
}

// lon[j] and lat[j] belong to layer row rows[j], which is zero-based, so the message adds 1: index
// 4 is reported as row 5. NaN and infinities fail isfinite. Latitude must lie within ±90 and
// longitude within ±360.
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

// Each value must be finite, and then the values must vary; the four texts are the message pieces
// require_spread uses, in both languages.
void check_variable(const std::string& v, const std::vector<double>& values, const std::vector<std::size_t>& rows) {
  r::require_finite(values, rows, v);
  r::require_spread(values, v, {"standardise", "标准化", "its geocomplexity is undefined", "地理复杂性无定义"});
}

// The R warnings of a fit as information messages.
void relay_warnings(Context& ctx, const std::vector<std::string>& warnings, const std::string& v,
                    const std::string& method, const char* what_en, const char* what_zh) {
  // Each warning becomes its own log entry, not a warning, tagged with the variable and the R
  // method that raised it.
  for (const std::string& w : warnings) {
    ctx.log(std::string(what_en) + " of '" + v + "', R " + method + " warning: " + w,
            "变量“" + v + "”的" + what_zh + ",R " + method + " 警告:" + w);
  }
}

[[noreturn]] void throw_coordinate_variable(const std::string& xname, const std::string& yname) {
  throw_error(VELMOR_E_INVALID_PARAMS,
              "The variables must be different from the coordinates (" + xname + ", " + yname + ").",
              "变量不能是坐标列(" + xname + "、" + yname + ")。");
}

[[noreturn]] void throw_too_few_rows(std::size_t n) {
  throw_error(VELMOR_E_INVALID_INPUT, "At least 2 complete rows are needed; found " + num(n) + ".",
              "至少需要 2 行完整记录,当前只有 " + num(n) + " 行。");
}

// The coordinates and the variables at the complete rows, checked.
struct Data {
  // kept holds the zero-based layer row of each complete row; gather picks a column's values at
  // those rows, scatter spreads values back over all layer rows.
  RowMap rows;                              // the complete rows among the layer's
  std::vector<double> lon, lat;
  std::vector<std::vector<double>> values;  // one per variable
};

// Steps run in this order: find the coordinate pair, refuse variables that are coordinates, read
// every column, keep complete rows, check the row count and k, then gather and check coordinates
// and variables. Every check after the row count sees only complete rows.
Data read_data(const std::vector<std::string>& vars, std::int64_t k, bool calculator, const TableView& layer,
               Context& ctx) {
  const auto [xname, yname] = require_coordinates(layer, kCoordinates, throw_no_coordinates);
  for (const std::string& v : vars) {
    if (v == xname || v == yname) throw_coordinate_variable(xname, yname);
  }
  std::vector<std::string> names{xname, yname};
  names.insert(names.end(), vars.begin(), vars.end());
  // Columns are in the order of names: x at 0, y at 1, variable i at 2 + i.
  const std::vector<std::vector<double>> columns = numeric_columns(layer, names, throw_not_numeric);

  Data d;
  // A row is dropped when any coordinate or any selected variable is missing there, so all
  // variables share one set of rows.
  d.rows = complete_rows(layer.n_rows(), columns);
  const std::size_t n = d.rows.size();
  const auto dropped = static_cast<std::size_t>(d.rows.dropped());
  if (dropped > 0) {
    ctx.warn(num(dropped) + " row(s) with missing values dropped.", "已剔除 " + num(dropped) + " 行含缺失值的记录。");
  }
  require_rows(d.rows, 2, throw_too_few_rows);
  // The upper end depends on the data; one message names both ends.
  if (!param_spec(kParams, "k").bounds.admits(static_cast<double>(k)) || static_cast<std::uint64_t>(k) >= n ||
      k > std::numeric_limits<int>::max())
    throw_bad_k(n);
  // The calculator variant has a stricter lower end than the parameter bounds; the general bounds
  // and k < n were already checked just above.
  if (k == 1 && calculator) {
    throw_error(VELMOR_E_INVALID_PARAMS, "This computation needs k >= 2.", "这种计算方式要求 k >= 2。");
  }
  if (n < kFewRows) {
    ctx.warn("Only " + num(n) + " complete rows; a meaningful geocomplexity needs at least 30.",
             "完整记录只有 " + num(n) + " 行;至少需要 30 行,结果才有意义。");
  }
  // Gathered at the kept rows, so lon[j], lat[j] and values[i][j] all belong to layer row
  // rows.kept[j].
  d.lon = d.rows.gather(columns[0]);
  d.lat = d.rows.gather(columns[1]);
  check_coordinates(d.lon, d.lat, d.rows.kept);
  require_distinct_locations(layer.name(), xname, yname, d.lon, d.lat);
  // values[i] matches vars[i]; each variable is checked right after it is gathered, so the first
  // failing variable in request order is the one reported.
  for (std::size_t i = 0; i < vars.size(); ++i) {
    d.values.push_back(d.rows.gather(columns[2 + i]));
    check_variable(vars[i], d.values[i], d.rows.kept);
  }
  return d;
}

// The GC field of every variable, one after another (each one parallel inside).
std::vector<std::vector<double>> gc_fields(Context& ctx, const std::vector<std::string>& vars, const Data& d,
                                           const Neighbourhood& hood, bool calculator, bool exact) {
  // Progress runs from 0.1 toward 0.95 across the variables: with V = 4, variable i = 2 reports
  // 0.1 + 0.85 · 2/4 = 0.525.
  const std::size_t V = vars.size();
  std::vector<std::vector<double>> fields(V);
  for (std::size_t i = 0; i < V; ++i) {
    ctx.progress(0.1 + 0.85 * static_cast<double>(i) / static_cast<double>(V), "GC of " + vars[i]);
    // Each field is standardised, passed through local_moran over the shared neighbourhood, then
    // scaled with scale_to_unit; calculator picks the variant of both steps.
    const std::vector<double> z = standardise(d.values[i], calculator);
    fields[i] = scale_to_unit(local_moran(ctx, z, hood, exact), calculator);
    // Cancellation is checked between variables, after each field is done.
    ctx.check_cancel();
  }
  return fields;
}

// The per-variable records kept for the charts and maps.
struct VariableResult {
  BinMeans bins;
  BinCurve curve;
};

// The curves of every variable: the fit over all points, and the bins with
// their curve. A failure is held so that it surfaces where the variable's
// messages stop, as when the variables run one after another.
struct Curves {
  // All four vectors are indexed by variable; a null exception_ptr means that part succeeded.
  std::vector<CurveFit> fits;
  std::vector<VariableResult> binned;
  std::vector<std::exception_ptr> fit_failed, bins_failed;
};

// Each of the two curves of a variable is one task on the pool, writing only
// its own record.
Curves fit_curves(Context& ctx, const Data& d, const std::vector<std::vector<double>>& fields, bool exact) {
  // The vectors are sized before the pool starts, so each task only writes its own element and
  // nothing is resized while tasks run.
  const std::size_t V = fields.size();
  Curves c;
  c.fits.resize(V);
  c.binned.resize(V);
  c.fit_failed.resize(V);
  c.bins_failed.resize(V);
  // There are 2V tasks: task t works on variable t / 2, the fit over all points when t is even,
  // the bins when odd. With V = 3, task 5 is the bins of variable 2.
  parallel_for(ctx, static_cast<std::int64_t>(2 * V), 1, [&](std::int64_t task) {
    const auto i = static_cast<std::size_t>(task) / 2;
    try {
      if (task % 2 == 0) {
        c.fits[i] = fit_curve(d.values[i], fields[i], exact, kCurvePoints, &ctx);
      } else {
        // The bin curve is fitted on the bins just computed, so both steps stay in one task, in
        // this order.
        c.binned[i].bins = compute_bin_means(d.values[i], fields[i]);
        c.binned[i].curve = fit_bin_curve(c.binned[i].bins, kCurvePoints, &ctx);
      }
    } catch (const Cancelled&) {
      // Cancellation propagates at once and ends the run; any other failure is stored and rethrown
      // later by run_gc.
      throw;
    } catch (...) {
      (task % 2 == 0 ? c.fit_failed : c.bins_failed)[i] = std::current_exception();
    }
  });
  return c;
}

// The GC column of one variable over the layer's rows, NA at the dropped ones.
void add_gc_column(Result& out, Context& ctx, const std::string& v, const std::vector<double>& g, const RowMap& rows) {
  // defined becomes false if any value is non-finite; the column is still added, with a warning
  // after it.
  bool defined = true;
  for (const double x : g) defined = defined && std::isfinite(x);
  // Writes into the first output, which run_gc creates with add_fields before this is called.
  // scatter puts NA at the dropped rows.
  out.outputs.front().columns.push_back(Column::doubles("GC_" + v, rows.scatter(g)));
  if (!defined) {
    ctx.warn("GC of '" + v + "' is undefined: every location has the same local complexity.",
             "变量“" + v + "”的 GC 无定义:所有位置的局部复杂度相同。");
  }
}

// The rows of the table "curve" for one variable, with their messages.
void add_curve_rows(TableRows& table_rows, Context& ctx, const std::string& v, const CurveFit& curve) {
  // Messages come before the rows; the rows are appended whether or not the fit is ok.
  relay_warnings(ctx, curve.warnings, v, curve.method, "Curve", "曲线");
  if (curve.ok && curve.method == "lm") {
    ctx.log("Table 'curve', '" + v + "': loess failed on all points; a straight line (lm) instead.",
            "表“curve”,变量“" + v + "”:全部点上的 loess 拟合失败,改用直线(lm)。");
  } else if (!curve.ok) {
    ctx.log("Table 'curve', '" + v + "': the fit on all points cannot be evaluated on these values.",
            "表“curve”,变量“" + v + "”:全部点上的拟合无法计算。");
  }
  append_curve(table_rows, v, curve);
}

// The bin rows of one variable, with their messages.
void add_bin_rows(TableRows& table_rows, Context& ctx, const std::string& v, const VariableResult& r) {
  relay_warnings(ctx, r.curve.warnings, v, r.curve.method, "Chart", "图");
  // The log entry for fewer than 20 bins attributes the shortfall to tied values.
  const std::size_t nb = r.bins.x.size();
  if (nb < 20) {
    ctx.log("'" + v + "': " + num(nb) + " quantile bins (tied values).",
            "变量“" + v + "”:" + num(nb) + " 个分位数分箱(存在相同取值)。");
  }
  // A single bin gets the no-curve warning even when the fit reports ok.
  const bool single = nb == 1;
  if (!r.curve.ok || single) {
    ctx.warn("No curve for '" + v + "': too few bins of different values to fit (" + num(nb) + ").",
             "变量“" + v + "”没有曲线:取值不同的分箱太少(" + num(nb) + " 个),无法拟合。");
  } else if (r.curve.method == "lm") {
    ctx.warn("Curve of '" + v + "': loess failed on the bins' means; a straight line (lm) is shown instead.",
             "变量“" + v + "”的曲线:对分箱均值的 loess 拟合失败,改用直线(lm)。");
  }
  // The band warning is only issued when a curve exists, so at most one of the two curve warnings
  // appears besides the lm fallback.
  if (!single && r.curve.ok && !r.curve.band) {
    ctx.warn("No confidence band for '" + v + "': " + num(nb) + " bins leave no residual degrees of freedom.",
             "变量“" + v + "”没有置信带:" + num(nb) + " 个分箱没有剩余自由度。");
  }
  // Bin rows are appended even when there is no curve.
  append_bins(table_rows, v, r.bins, r.curve);
}

// One curve chart per variable; the charts share their legend when some or
// all of them have a curve.
void add_curve_charts(Result& out, const std::vector<std::string>& vars, const std::vector<VariableResult>& binned) {
  // has needs at least two bins and an ok curve. With curves on two of three variables, some_curve
  // is true and all_curves false; every chart gets the same pair and V.
  bool some_curve = false, all_curves = true;
  for (const VariableResult& r : binned) {
    const bool has = r.bins.x.size() >= 2 && r.curve.ok;
    some_curve = some_curve || has;
    all_curves = all_curves && has;
  }
  const auto V = static_cast<int>(vars.size());
  for (std::size_t i = 0; i < vars.size(); ++i) {
    // Documents are named by position in the request, curves_1 to curves_V.
    out.documents.push_back(
        Document{"curves_" + num(i + 1),
                 build_curve_chart(vars[i].c_str(), binned[i].bins, binned[i].curve, V, some_curve, all_curves)});
  }
}

}  // namespace

// Flow: check parameters, read and check data, build one neighbourhood, compute fields, fit curves
// in parallel, then emit per-variable messages and rows in request order, then charts, maps,
// tables and the summary.
Result run_gc(const Params& params, const Inputs& inputs, Context& ctx) {
  params.reject_unknown(kKeys);
  const std::vector<std::string> vars = params.strings("vars");
  check_names(vars);
  // Read unchecked because the upper end of k depends on the complete-row count; read_data checks
  // both ends.
  const std::int64_t k = params.integer(param_spec(kParams, "k"), Params::unchecked);
  const bool calculator = params.choice(param_spec(kParams, "variant")) == "calculator";
  const TableView& layer = layer_table(params, inputs);
  const Data data = read_data(vars, k, calculator, layer, ctx);

  // Serial mode selects the exact computation in the neighbourhood, the local statistics and the
  // curve fits.
  const bool exact = ctx.mode() == Mode::serial;
  ctx.progress(0.05, "k-nearest neighbours");
  // read_data has already limited k to the int range, so this cast keeps its value.
  const Neighbourhood hood = build_neighbourhood(ctx, data.lon, data.lat, static_cast<int>(k), calculator, exact);

  Result out;
  // Must precede add_gc_column, which appends to the first output.
  out.add_fields("gc", std::string(layer.name()));
  const std::vector<std::vector<double>> fields = gc_fields(ctx, vars, data, hood, calculator, exact);
  const Curves curves = fit_curves(ctx, data, fields, exact);
  TableRows table_rows;
  // A stored failure is rethrown where that variable's messages stop: a fit failure after its GC
  // column, a bin failure after its curve rows. Later variables then get no messages.
  for (std::size_t i = 0; i < vars.size(); ++i) {
    add_gc_column(out, ctx, vars[i], fields[i], data.rows);
    if (curves.fit_failed[i]) std::rethrow_exception(curves.fit_failed[i]);
    add_curve_rows(table_rows, ctx, vars[i], curves.fits[i]);
    if (curves.bins_failed[i]) std::rethrow_exception(curves.bins_failed[i]);
    add_bin_rows(table_rows, ctx, vars[i], curves.binned[i]);
  }
  add_curve_charts(out, vars, curves.binned);

  // The map inputs point at locals of this function, which stay alive until build_gc_maps returns.
  MapInputs maps;
  maps.names = &vars;
  maps.lon = data.lon;
  maps.lat = data.lat;
  maps.gc = &fields;
  maps.rows = &data.rows.kept;
  maps.layer = &layer;
  // An empty result adds no map document.
  if (std::optional<std::string> doc = build_gc_maps(maps, params, inputs, ctx)) {
    out.documents.push_back(Document{"gcmaps", std::move(*doc)});
  }
  // The tables come after every document; table_rows is moved and not used again.
  add_tables(out, std::move(table_rows));

  const std::string n = num(data.rows.size()), dropped = num(static_cast<std::size_t>(data.rows.dropped())),
                    ks = std::to_string(k);
  ctx.log("GC: " + n + " points (" + dropped + " dropped), k = " + ks + ", " +
              (calculator ? "older computation" : "geocomplexity package") + " variant.",
          "GC:" + n + " 个点(剔除 " + dropped + " 个),k = " + ks + "," + (calculator ? "旧算法" : "geocomplexity 包") +
              "算法。");
  ctx.progress(1.0, "done");
  return out;
}

}  // namespace velmor::methods::gc
