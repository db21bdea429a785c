// The run function of "lisp": parameters, fields and complete rows, the
// pipeline, then the fields and tables, the class table and the documents.
#include "methods/lisp/run_lisp.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charts/outline.hpp"
#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "methods/lisp/classes.hpp"
#include "methods/lisp/documents.hpp"
#include "methods/lisp/pipeline.hpp"
#include "methods/lisp/records.hpp"
#include "methods/lisp/tables.hpp"
#include "rcompat/spread.hpp"
#include "methods/lisp/params.hpp"

namespace velmor::methods::lisp {
namespace {

// Compile-time list of the accepted parameter keys; run_lisp passes it to reject_unknown before
// reading anything else, so an unknown key stops the run before any input is touched.
constexpr auto kKeys = param_keys(lisp::kParams);
// Passed to prepare_numeric together with throw_too_few_rows, whose message states the same 30 in
// both languages, so the number and the text must change together.
constexpr std::size_t kMinRows = 30;

std::int32_t bounded_integer(const Params& params, const ParamSpec& entry) {
  return static_cast<std::int32_t>(params.integer(entry));
}

[[noreturn]] void throw_kappa_km() {
  throw_error(VELMOR_E_INVALID_PARAMS, "The local extent set by hand must be a distance above 0 km.", "手动指定的局部范围必须是大于 0 km 的距离。");
}

// Fills only the fields the request carries; min_window (10), alpha (0.05) and kept_window_entries
// keep their Settings defaults. When kappa_km is absent it stays 0, and the pipeline then takes
// kappa = multiplier × practical range, e.g. 2 × 30 km = 60 km.
Settings read_settings(const Params& params) {
  Settings s;
  using lisp::kParams;
  // Any choice other than "automap" selects the grid-search calculator. vario_bins and
  // vario_cutoff are read in both cases, but the pipeline uses them only for the calculator.
  s.automap = params.choice(param_spec(kParams, "variogram_fit")) == "automap";
  s.vario_bins = bounded_integer(params, param_spec(kParams, "vario_bins"));
  s.vario_cutoff = bounded_integer(params, param_spec(kParams, "vario_cutoff"));
  s.multiplier = params.number(param_spec(kParams, "multiplier"));
  // throw_kappa_km is the failure callback for this one number, so a bad hand-set extent gets its
  // own message.
  if (params.has("kappa_km")) s.kappa_km = params.number(param_spec(kParams, "kappa_km"), throw_kappa_km);
  s.discnum = bounded_integer(params, param_spec(kParams, "discnum"));
  s.n_pairs = bounded_integer(params, param_spec(kParams, "n_pairs"));
  s.n_velmor = bounded_integer(params, param_spec(kParams, "n_velmor"));
  return s;
}

// The explanatory names: none empty-listed, none a coordinate or the
// response, none twice; each name is tested fully before the next.
std::vector<std::string> read_explanatory(const Params& params, const std::string& lon, const std::string& lat,
                                          const std::string& y) {
  std::vector<std::string> names = params.strings("x");
  if (names.empty()) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Select at least one explanatory variable.", "请至少选择一个解释变量。");
  }
  // The repeat index is found once, then checked in the same loop after the coordinate test, so a
  // name that is both repeated and a coordinate reports the coordinate error.
  const std::size_t repeat = first_repeat(names);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& x = names[k];
    if (x == lon || x == lat || x == y) {
      throw_error(VELMOR_E_INVALID_PARAMS, "The explanatory variables must not include lon, lat or y ('" + x + "').",
                  "解释变量不能包含经度、纬度或 y(“" + x + "”)。");
    }
    if (k == repeat) {
      throw_error(VELMOR_E_INVALID_PARAMS, "Explanatory variable '" + x + "' is selected twice.",
                  "解释变量“" + x + "”被重复选择。");
    }
  }
  return names;
}

[[noreturn]] void throw_too_few_rows(std::size_t kept) {
  const std::string count = std::to_string(kept);
  throw_error(VELMOR_E_INVALID_INPUT,
              "Only " + count + " complete rows — at least 30 are needed for a meaningful LISP.",
              "只有 " + count + " 行完整数据——LISP 至少需要 30 行。");
}

// The class table, then what the maps draw besides the values (the layer's
// unit polygons, the boundary, the units text), then the documents. "map_units"
// and "boundary" are read here, after the computation, as the maps need them.
void add_maps_and_charts(Result& out, const lisp::PipelineResult& result, const lisp::TableInputs& table_in,
                         const lisp::VariogramCurve& curve, std::span<const double> lon, std::span<const double> lat,
                         const Params& params, const Inputs& inputs, const TableView& layer, Context& ctx) {
  // Local q of every variable is pooled into one list, so all single-variable maps share one set
  // of quintile breaks.
  std::vector<double> pooled;
  for (const std::vector<double>& q : result.q) pooled.insert(pooled.end(), q.begin(), q.end());
  const std::vector<double> q_breaks = lisp::quintile_breaks(pooled);
  // ω0 and every pair's q share a second scale; omega0_breaks, computed from ω0 alone, reaches
  // only the charts and not the class table.
  pooled.assign(result.omega0.begin(), result.omega0.end());
  for (const std::vector<double>& q : result.pair_q) pooled.insert(pooled.end(), q.begin(), q.end());
  const std::vector<double> omega_breaks = lisp::quintile_breaks(pooled);
  // Swapping with an empty vector releases the pooled buffer before the boundary and unit rings
  // are loaded.
  std::vector<double>().swap(pooled);
  const std::vector<double> omega0_breaks = lisp::quintile_breaks(result.omega0);
  lisp::ClassColumns classes;
  lisp::append_class_rows(classes, "q", q_breaks);
  lisp::append_class_rows(classes, "omega", omega_breaks);
  lisp::add_class_table(out, std::move(classes));

  const std::string map_units = params.map_units();
  // The rings are taken at the complete rows, so they line up with the points of the result.
  const std::vector<std::optional<std::string>> unit_rings = lisp::kept_unit_rings(layer, table_in.rows.kept, ctx);
  const std::string boundary = charts::load_boundary(params, inputs, ctx);
  const std::string units = map_units.empty() ? "degrees" : map_units;

  lisp::build_lisp_charts(out, lisp::ChartInputs{result, table_in.names, curve.dist, curve.gamma, lon, lat, q_breaks,
                                                 omega_breaks, omega0_breaks, boundary, units, unit_rings});
}

}  // namespace

Result run_lisp(const Params& params, const Inputs& inputs, Context& ctx) {
  params.reject_unknown(kKeys);
  const std::string layer_key = params.string(param_spec(lisp::kParams, "layer"));
  // With a single input table, that table is used whatever the layer key says.
  const TableView& layer = inputs.size() == 1 ? inputs[0] : inputs.table(layer_key);

  const std::string lon_name = params.string("lon");
  const std::string lat_name = params.string("lat");
  const std::string y_name = params.string("y");
  if (lon_name == lat_name || lon_name == y_name || lat_name == y_name) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Longitude, latitude and the response must be three different fields.",
                "经度、纬度与因变量必须是三个不同的字段。");
  }
  const std::vector<std::string> names = read_explanatory(params, lon_name, lat_name, y_name);
  const Settings settings = read_settings(params);

  // Every field as doubles (an integer NA becomes R's NA), in request order,
  // at the complete rows.
  std::vector<std::string> fields{lon_name, lat_name, y_name};
  fields.insert(fields.end(), names.begin(), names.end());
  // The columns come back in the order of `fields`: lon, lat, y, then the explanatory variables,
  // which is why indices 0, 1 and 2 and the offset of 3 below are fixed.
  PreparedColumns prepared = prepare_numeric(layer, fields, kMinRows, throw_too_few_rows);
  const std::vector<std::vector<double>>& kept = prepared.columns;
  const std::size_t n = prepared.rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The negated tests also reject NaN, because every comparison with NaN is false. Longitudes up
    // to 360 are accepted, e.g. 200 passes, while a projected easting such as 500000 fails.
    if (!(std::fabs(kept[0][i]) <= 360.0) || !(std::fabs(kept[1][i]) <= 90.0)) {
      throw_error(
          VELMOR_E_INVALID_INPUT,
          "Location values outside valid degree ranges — are these projected coordinates? LISP expects WGS84 degrees.",
          "坐标超出经纬度的有效范围——是否为投影坐标?LISP 需要 WGS84 经纬度。");
    }
  }
  // Starts at 2, because the coordinates were already bounded above.
  for (std::size_t f = 2; f < kept.size(); ++f) {
    for (double v : kept[f]) {
      if (!std::isfinite(v)) {
        throw_error(VELMOR_E_INVALID_INPUT, "y and the explanatory variables must not contain infinite values.",
                    "y 与解释变量不能含有无穷值。");
      }
    }
  }
  // The variogram and q rest on squared differences of y; a constant y is
  // left to the variogram fit, which says why it fails.
  if (r::spread_of(kept[2]) == r::Spread::kOverflows) {
    r::throw_overflowing_variable(y_name, {"fit its variogram", "拟合变异函数", "", ""});
  }
  if (prepared.rows.dropped() > 0) {
    const std::string dropped = std::to_string(prepared.rows.dropped());
    ctx.log(dropped + " rows with missing values dropped.", "已去掉 " + dropped + " 行含缺失值的数据。");
  }
  // These spans view the columns of `prepared`, which stays in scope for the whole pipeline call.
  std::vector<std::span<const double>> xs(kept.begin() + 3, kept.end());
  lisp::PipelineResult result = lisp::run_lisp_pipeline(ctx, kept[0], kept[1], kept[2], xs, names, settings);

  Result out;
  lisp::TableInputs table_in;
  table_in.layer_name = std::string(layer.name());
  // Only the rows are moved out of `prepared`; n was read before this line, and the columns that
  // `kept` refers to stay in place for the chart call below.
  table_in.rows = std::move(prepared.rows);
  table_in.names = names;
  table_in.automap = settings.automap;
  // The tables are added first; the variogram curve they return feeds the charts.
  const lisp::VariogramCurve curve = lisp::add_lisp_tables(out, result, table_in);
  add_maps_and_charts(out, result, table_in, curve, kept[0], kept[1], params, inputs, layer, ctx);
  // Sent only after the charts are built, so the progress record shows 1.0 only once all output
  // exists.
  ctx.progress(1.0, "");
  return out;
}

}  // namespace velmor::methods::lisp
