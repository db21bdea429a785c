/*
 * Reads the grid table and its covariates for the field step, fills FieldParams with defaults
 * taken from the grid spacing, checks the inputs, runs compute_field in the arithmetic chosen by
 * parse_gcf_arith and turns the FieldResult into the "candidates", "catalog" and optional "sweep"
 * outputs. The result's values are stored one variable after another: variable v holds locations
 * [v*n, (v+1)*n), in the same order as names and catalog. Raw covariates (category X) appear in
 * the catalog but not in the candidates output.
 */
#include "methods/gcf/field_step.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "gcf/model/readers.hpp"
#include "methods/gcf/field/engine.hpp"
#include "methods/gcf/field/point_grid.hpp"
#include "methods/gcf/run_gcf.hpp"
#include "rcompat/spread.hpp"

namespace velmor::methods::gcf {

std::vector<double> seq_by(const std::string& name, double from, double to, double by) {
  (void)name;
  // From and to both zero give the single value to without dividing by by.
  if (to == 0.0 && to - from == 0.0) return {to};
  // The 1e-10 lets a quotient a hair below a whole number still count that step. For example from
  // 0, to 1, by 0.05 gives a quotient of about 20, so count is 20 and there are 21 values 0, 0.05,
  // …, 1.
  const double q = (to - from) / by + 1e-10;
  // Truncated toward zero; NaN gives 0. Clamped while a double so a huge
  // quotient never reaches the conversion (the caller bounds by).
  const double t = std::isnan(q) ? 0.0 : std::trunc(std::clamp(q, -1.0, 1e9));
  if (t < 0.0) return {};
  const auto count = static_cast<std::int64_t>(t);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(count) + 1);
  for (std::int64_t i = 0; i <= count; ++i) {
    const double v = from + by * static_cast<double>(i);
    // Clipping to to keeps a last value that rounding pushed past the end from ever exceeding to.
    out.push_back(to < v ? to : v);
  }
  return out;
}

namespace {

// Rounds v to six significant digits by printing it with %.6g and parsing the text back.
double g6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return std::strtod(buf, nullptr);
}

}  // namespace

// There are twelve candidates: 1, 2, 2.5 and 5 times 10^(e-1), 10^e and 10^(e+1). Each scores
// |log(s/c)|, and because the comparison is strict a tie keeps the earlier candidate. For example
// s = 3.4 gives e = 0; 2.5 scores 0.31 and 5 scores 0.39, so the unit is 2.5.
double default_unit(double s) {
  if (!(s > 0.0 && std::isfinite(s))) return 1.0;
  const double e = std::floor(std::log10(s));
  std::vector<double> candidates;
  for (double p : {exp10(e - 1), exp10(e), exp10(e + 1)}) {
    candidates.push_back(p);
    candidates.push_back(p + p);
    candidates.push_back(p * 2.5);
    candidates.push_back(p * 5);
  }
  double best = 1.0, score = INFINITY;
  // A candidate that underflows to zero for a tiny s gives an infinite score. It is skipped here
  // and can never win the strict comparison below. If every score is infinite the result stays 1.
  const double first = std::fabs(std::log(s / candidates[0]));
  if (std::isfinite(first)) {
    best = candidates[0];
    score = first;
  }
  for (std::size_t c = 1; c < candidates.size(); ++c) {
    const double sc = std::fabs(std::log(s / candidates[c]));
    if (sc < score) {
      score = sc;
      best = candidates[c];
    }
  }
  return g6(best);
}

namespace {

// Degrees are assumed only when every point lies within ±180 by ±90 and the typical spacing is
// finite and below one coordinate unit. Reads y[i] for each index of x.
bool looks_like_degrees(const std::vector<double>& x, const std::vector<double>& y) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!(x[i] >= -180 && x[i] <= 180 && y[i] >= -90 && y[i] <= 90)) return false;
  const velmor::gcf::PointGrid grid(x, y, 1.0);
  const double s = velmor::gcf::typical_spacing(grid);
  return std::isfinite(s) && s < 1;
}

// Takes v by value and returns it sorted ascending without duplicates, so front() is the smallest
// buffer and back() the largest.
std::vector<double> sorted_unique(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

velmor::gcf::FieldResult compute(int arith, const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names,
                                 const velmor::gcf::FieldParams& p, bool sweep, bool parallel, Context& ctx) {
  // Arith 1 is Swift and 2 is RLinux. Everything else, both 0 ("native") and 3 ("r-arm64"), runs
  // RArm64Arith.
  switch (arith) {
    case 1:
      return velmor::gcf::compute_field<velmor::gcf::SwiftArith>(x, y, columns, names, p, sweep, parallel, ctx);
    case 2:
      return velmor::gcf::compute_field<velmor::gcf::RLinuxArith>(x, y, columns, names, p, sweep, parallel, ctx);
    default:
      return velmor::gcf::compute_field<velmor::gcf::RArm64Arith>(x, y, columns, names, p, sweep, parallel, ctx);
  }
}

}  // namespace

Result run_gcf_field(const Params& params, const Inputs& inputs, Context& ctx) {
  velmor::gcf::check_unknown_params(params, gcf_field_keys);
  const std::string first(inputs.primary().name());
  // The grid defaults to the first input table.
  const std::string grid_name = params.string("grid", first);
  const TableView& grid = inputs.table(grid_name);
  const auto [xn, yn] = velmor::gcf::table_coordinates(grid);
  const std::vector<double> x = velmor::gcf::numeric_field(grid, xn), y = velmor::gcf::numeric_field(grid, yn);

  std::vector<std::string> covariates = params.strings("covariates", {});
  // Without an explicit list, every double or integer column whose name is not a coordinate name
  // becomes a covariate.
  if (covariates.empty()) {
    for (std::int32_t c = 0; c < grid.n_columns(); ++c) {
      const ColumnView col = grid.column_at(c);
      const std::string name(col.name());
      if ((col.type() == ColType::kDouble || col.type() == ColType::kInteger) && !velmor::gcf::is_coordinate_name(name))
        covariates.push_back(name);
    }
  }
  if (covariates.empty()) throw_error(VELMOR_E_INVALID_PARAMS, "Choose at least one covariate.", "请至少选择一个协变量。");
  for (const std::string& c : covariates) {
    if (velmor::gcf::is_coordinate_name(c))
      throw_error(VELMOR_E_INVALID_PARAMS, "The covariates must be different from the coordinates (.x, .y, x, y).",
                 "协变量不能是坐标(.x、.y、x、y)。");
  }
  std::vector<std::vector<double>> columns;
  for (const std::string& c : covariates) columns.push_back(velmor::gcf::numeric_field(grid, c));
  // Equal names would give equal output columns.
  if (const std::size_t i = first_repeat(covariates); i < covariates.size())
    throw_error(VELMOR_E_INVALID_PARAMS, "Covariate '" + covariates[i] + "' is listed twice.", "协变量“" + covariates[i] + "”重复列出。");

  // Buffers, neighbours and local variograms all rest on the distances.
  require_distinct_locations(grid_name, xn, yn, x, y);
  // This is only a warning; the computation still runs in the given units.
  if (looks_like_degrees(x, y)) {
    ctx.warn("The coordinates look like longitude/latitude (degrees). GCF's buffers, neighbours and local variograms "
             "need projected coordinates in the buffers' unit; project the layer first.",
             "坐标看起来是经纬度(度)。GCF 的缓冲半径、近邻和局部变异函数需要与缓冲半径同单位的投影坐标;请先投影图层。");
  }

  velmor::gcf::FieldParams p;
  // Given buffers are used as listed. The sorted, deduplicated ladder only feeds the defaults of
  // the bands and dNorm.
  if (params.has("buffers")) {
    p.buffers = params.numbers("buffers");
  } else {
    const velmor::gcf::PointGrid spacing_grid(x, y, 1.0);
    const double u = default_unit(velmor::gcf::typical_spacing(spacing_grid));
    for (int i = 2; i <= 10; ++i) {
      char buf[64];
      // Each radius u*i is rounded to six significant digits, so u = 0.1 gives 0.3 rather than
      // 0.30000000000000004.
      std::snprintf(buf, sizeof buf, "%.6g", u * i);
      p.buffers.push_back(std::strtod(buf, nullptr));
    }
  }
  const std::vector<double> ladder = sorted_unique(p.buffers);
  if (params.has("probs")) {
    p.probs = params.numbers("probs");
  } else {
    const double qstep = params.number(param_spec(gcf_field_params, "qstep"));
    // With the default qstep of 0.05 this gives the 21 levels 0, 0.05, …, 1.
    p.probs = seq_by("qstep", 0, 1, qstep);
  }
  // An empty buffer list leaves both bands empty and dNorm at 0.
  p.fine_band = params.numbers("fineBand", ladder.empty() ? std::vector<double>{} : std::vector<double>{ladder.front()});
  p.broad_band = params.numbers("broadBand", ladder.empty() ? std::vector<double>{} : std::vector<double>{ladder.back()});
  p.d_norm = params.number("dNorm", ladder.empty() ? 0.0 : ladder.back());
  p.theta = params.number(param_spec(gcf_field_params, "theta"));
  p.bins = static_cast<std::int32_t>(params.integer(param_spec(gcf_field_params, "bins")));
  p.vario_exp = params.boolean(param_spec(gcf_field_params, "varioExp"));
  p.vario_buffers = params.numbers(param_spec(gcf_field_params, "varioBuffers"));
  const bool sweep = params.boolean(param_spec(gcf_field_params, "sweep"));
  // Parallel unless the context runs in serial mode.
  const bool parallel = ctx.mode() != Mode::serial;
  const int arith = parse_gcf_arith(params);
  // Fixed, not read from the parameters.
  p.gc_k = 23;

  // Every covariate is standardised; a spread that overflows would give
  // empty and zero variables without a word. Non-finite values are
  // replaced by the median, so they do not count here.
  for (std::size_t i = 0; i < covariates.size(); ++i)
    if (r::spread_of(r::finite_values(columns[i])) == r::Spread::kOverflows)
      r::throw_overflowing_variable(covariates[i], {"standardise", "标准化", "", ""});
  const velmor::gcf::FieldResult r = compute(arith, x, y, columns, covariates, p, sweep, parallel, ctx);

  // Covariates dropped as constant and medians filled in for missing values are reported after the
  // computation.
  for (const std::string& d : r.dropped) ctx.warn("Dropped constant covariate " + d + ".", "已删除常数协变量 " + d + "。");
  for (const auto& [name, count] : r.missing) {
    const std::string k = std::to_string(count);
    ctx.warn(name + ": " + k + " missing value(s) replaced by the median.", name + ":" + k + " 个缺失值已用中位数替换。");
  }
  // Only P and D are counted. The X count printed below is the number of covariates.
  std::size_t np = 0, nd = 0;
  for (const velmor::gcf::CatalogEntry& e : r.catalog) {
    np += e.category == "P" ? 1 : 0;
    nd += e.category == "D" ? 1 : 0;
  }
  const std::string n = std::to_string(r.n), c = std::to_string(r.covariates.size()), m = std::to_string(r.names.size());
  ctx.log(n + " locations, " + c + " covariates \u2192 " + m + " candidates (X " + c + ", P " + std::to_string(np) +
              ", D " + std::to_string(nd) + ").",
          n + " 个位置," + c + " 个协变量 \u2192 " + m + " 个候选变量(X " + c + ",P " + std::to_string(np) + ",D " +
              std::to_string(nd) + ")。");

  Result out;
  // un is the stride between variables in r.values and r.sweep_values.
  const auto un = static_cast<std::size_t>(r.n);
  Output& cand = out.add_fields("candidates", grid_name);
  for (std::size_t v = 0; v < r.names.size(); ++v) {
    // Raw covariates are already columns of the grid, so only derived variables are written to
    // candidates.
    if (r.catalog[v].category == "X") continue;
    cand.columns.push_back(Column::doubles(
        r.names[v], std::vector<double>(r.values.begin() + static_cast<long>(v * un),
                                        r.values.begin() + static_cast<long>((v + 1) * un))));
  }
  // The catalog has one row per entry, X rows included. Operator and scale go through text_or_na
  // because entries may have none.
  Output& cat = out.add_table("catalog");
  std::vector<std::optional<std::string>> feature, group, category, op, scale, en, zh;
  for (const velmor::gcf::CatalogEntry& e : r.catalog) {
    feature.emplace_back(e.feature);
    group.emplace_back(e.group);
    category.emplace_back(e.category);
    op.push_back(text_or_na(e.op));
    scale.push_back(text_or_na(e.scale));
    en.emplace_back(e.description);
    zh.emplace_back(e.description_zh);
  }
  cat.columns.push_back(Column::strings("feature", std::move(feature)));
  cat.columns.push_back(Column::strings("group", std::move(group)));
  cat.columns.push_back(Column::strings("category", std::move(category)));
  cat.columns.push_back(Column::strings("operator", std::move(op)));
  cat.columns.push_back(Column::strings("scale", std::move(scale)));
  cat.columns.push_back(Column::strings("description", std::move(en)));
  cat.columns.push_back(Column::strings("description_zh", std::move(zh)));
  // Sweep columns use the same per-variable stride un as the candidates.
  if (sweep) {
    Output& sw = out.add_fields("sweep", grid_name);
    for (std::size_t j = 0; j < r.sweep_names.size(); ++j) {
      sw.columns.push_back(Column::doubles(
          r.sweep_names[j], std::vector<double>(r.sweep_values.begin() + static_cast<long>(j * un),
                                               r.sweep_values.begin() + static_cast<long>((j + 1) * un))));
    }
  }
  // Marks the step complete after all outputs are built.
  ctx.progress(1.0, "");
  return out;
}

}  // namespace velmor::methods::gcf
