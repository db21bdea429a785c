// The shared parts of the sda and sdo field steps: number texts, the name
// checks, the catalogue, the field inputs and the baseline.
#include "methods/sd/sd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "core/number_text.hpp"
#include "core/thread_pool.hpp"
#include "gcf/model/readers.hpp"
#include "methods/sd/cv_step.hpp"
#include "methods/sd/params.hpp"
#include "methods/sd/select_step.hpp"
#include "methods/sd/steps.hpp"
#include "rcompat/spread.hpp"

namespace velmor::methods::sd {

namespace {

// Starting value for the nearest-cell search: any finite distance is smaller, so an infinite or
// NaN distance can never become the nearest.
constexpr double kInf = std::numeric_limits<double>::infinity();

[[noreturn]] void throw_empty_layer(const std::string& layer) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "Layer " + layer + " has no rows: the variables need at least one sample and one grid cell.",
              "图层 " + layer + " 没有行:生成变量至少需要一个样本和一个格元。");
}

// A value that is not R's NA and not finite: infinite, or NaN made by
// arithmetic on infinite values.
bool made_non_finite(double v) { return std::isinf(v) || (std::isnan(v) && !velmor_is_na_real(v)); }

// "<k> values of the SDO variables and <j> values of the baseline columns
// taken from the grid", leaving out a part that counts nothing.
std::pair<std::string, std::string> non_finite_counts(std::int64_t generated, std::int64_t baseline,
                                                      const std::string& method) {
  // Picks the singular for exactly one, e.g. 1 → "1 value", 3 → "3 values"; a zero count never
  // reaches here because its part is skipped below.
  auto values = [](std::int64_t k) { return std::to_string(k) + (k == 1 ? " value" : " values"); };
  std::string en, zh;
  // Each part appears only when its count is positive. Both counts zero would give two empty
  // texts, but warn_non_finite returns before calling this in that case.
  if (generated > 0) {
    en = values(generated) + " of the " + method + " variables";
    zh = method + " 变量中有 " + std::to_string(generated) + " 个值";
  }
  if (baseline > 0) {
    // The separator is added only when the first part exists, e.g. generated 1 and baseline 2 give
    // "1 value of the SDA variables and 2 values of the baseline columns taken from the grid".
    en += (en.empty() ? "" : " and ") + values(baseline) + " of the baseline columns taken from the grid";
    zh += (zh.empty() ? "" : "、") + std::string("取自格网的基线列中有 ") + std::to_string(baseline) + " 个值";
  }
  return {en, zh};
}

[[noreturn]] void throw_buffer_radius() {
  throw_error(VELMOR_E_INVALID_PARAMS, "Buffer radii must be positive numbers.", "缓冲半径必须是正数。");
}

}  // namespace

std::string format_r15_printf_specials(double x) {
  // Zero is tested with ==, so both +0 and -0 take the printf path, where %.15g keeps the sign;
  // the two therefore get different texts ("0" and "-0").
  if (x == 0.0 || !std::isfinite(x)) {
    return format_limited(32, "%.15g", x);
  }
  return format_significant15(x);
}

// Values are compared by their text, not as doubles, because that text is what ends up in variable
// names: values that print alike collide, and -0 and +0 do not.
void check_duplicate_numbers(const std::vector<double>& values, const std::string& what_en,
                             const std::string& what_zh) {
  std::set<std::string> seen;
  for (double v : values) {
    std::string text = format_r15_printf_specials(v);
    // insert reports false when the text is already in the set, so the error names the first
    // repeat in list order.
    if (!seen.insert(text).second)
      throw_error(VELMOR_E_INVALID_PARAMS, "The " + what_en + " " + text + " is given twice.",
                  what_zh + " " + text + " 重复了。");
  }
}

// Exact, case-sensitive comparison of whole names. The order of the list only decides which of two
// equal names triggers the error.
void check_name_clash(const std::vector<std::string>& names) {
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!seen.insert(name).second)
      throw_error(VELMOR_E_INVALID_PARAMS,
                  "The name " + name + " would be given to two columns: a covariate and a variable. Rename the covariate.",
                  "名称 " + name + " 会同时用于两列:一个协变量和一个变量。请给协变量改名。");
  }
}

// Turns the row records into one vector per column, then appends the columns. The tau, sign, s and
// min_cells vectors are filled for every row, but only the ones for the chosen method are written.
void write_catalog(Result& out, const std::vector<CatalogEntry>& catalog, bool sda) {
  const std::size_t n = catalog.size();
  std::vector<std::optional<std::string>> feature(n), group(n), category(n), op(n), scale(n), sign(n), desc(n),
      desc_zh(n);
  std::vector<double> buffer(n), tau(n), s(n), min_cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CatalogEntry& e = catalog[i];
    feature[i] = e.feature;
    group[i] = e.group;
    category[i] = e.category;
    op[i] = e.operation;
    scale[i] = text_or_na(e.scale);
    buffer[i] = e.buffer;
    tau[i] = e.tau;
    sign[i] = text_or_na(e.sign);
    s[i] = e.s;
    min_cells[i] = e.min_cells;
    desc[i] = e.description;
    desc_zh[i] = e.description_zh;
  }
  // The order of the push_back calls is the column order of the table. The entry's operation field
  // is written under the column name "operator".
  Output& t = out.add_table("catalog");
  t.columns.push_back(Column::strings("feature", std::move(feature)));
  t.columns.push_back(Column::strings("group", std::move(group)));
  t.columns.push_back(Column::strings("category", std::move(category)));
  t.columns.push_back(Column::strings("operator", std::move(op)));
  t.columns.push_back(Column::strings("scale", std::move(scale)));
  t.columns.push_back(Column::doubles("buffer", std::move(buffer)));
  // sda gets 8 shared columns plus tau (9); sdo gets sign, s and min_cells instead (11).
  if (sda) {
    t.columns.push_back(Column::doubles("tau", std::move(tau)));
  } else {
    t.columns.push_back(Column::strings("sign", std::move(sign)));
    t.columns.push_back(Column::doubles("s", std::move(s)));
    t.columns.push_back(Column::doubles("min_cells", std::move(min_cells)));
  }
  t.columns.push_back(Column::strings("description", std::move(desc)));
  t.columns.push_back(Column::strings("description_zh", std::move(desc_zh)));
}

// Checks in a fixed order: the covariates, then the radii, then empty layers, then repeated
// locations. The first failure throws, so later problems are reported only after earlier ones are
// resolved.
FieldInput read_field_input(const Params& params, const Inputs& inputs) {
  FieldInput in;
  in.samples = params.string("samples");
  in.grid = params.string("grid");
  const TableView& samples = inputs.table(in.samples);
  const TableView& grid = inputs.table(in.grid);
  const auto [sxn, syn] = velmor::gcf::table_coordinates(samples);
  const auto [gxn, gyn] = velmor::gcf::table_coordinates(grid);
  in.sample_x = velmor::gcf::numeric_field(samples, sxn);
  in.sample_y = velmor::gcf::numeric_field(samples, syn);
  in.grid_x = velmor::gcf::numeric_field(grid, gxn);
  in.grid_y = velmor::gcf::numeric_field(grid, gyn);

  // grid_values[k] is read for covariates[k] in the same iteration, so the two vectors stay
  // aligned by index.
  const std::vector<std::string> names = params.strings("covariates");
  if (names.empty())
    throw_error(VELMOR_E_INVALID_PARAMS, "Choose at least one covariate.", "请至少选择一个协变量。");
  const std::size_t repeat = first_repeat(names);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    // The coordinate test runs before the repeat test for each name, so {"x", "x"} is reported as
    // a coordinate, not as a repeat.
    if (velmor::gcf::is_coordinate_name(name))
      throw_error(VELMOR_E_INVALID_PARAMS, "The covariates must be different from the coordinates (.x, .y, x, y).",
                  "协变量不能是坐标(.x、.y、x、y)。");
    if (k == repeat)
      throw_error(VELMOR_E_INVALID_PARAMS, "The covariate " + name + " is chosen twice.",
                  "协变量 " + name + " 被选了两次。");
    in.grid_values.push_back(velmor::gcf::numeric_field(grid, name));
    in.covariates.push_back(name);
  }

  // An empty list has no value to test, so the count is tested after.
  in.buffers = params.numbers(param_spec(field_common_params, "buffers"), throw_buffer_radius);
  if (in.buffers.empty())
    throw_error(VELMOR_E_INVALID_PARAMS, "Give at least one buffer radius.", "请至少给出一个缓冲半径。");
  // Radii are compared by text, so giving the same radius twice fails here rather than producing
  // two columns with one name.
  check_duplicate_numbers(in.buffers, "buffer radius", "缓冲半径");
  // An empty layer would give variables without a single value.
  if (in.sample_x.empty()) throw_empty_layer(in.samples);
  if (in.grid_x.empty()) throw_empty_layer(in.grid);
  // Every variable is taken from the cells within a distance of a sample.
  require_distinct_locations(in.samples, sxn, syn, in.sample_x, in.sample_y);
  require_distinct_locations(in.grid, gxn, gyn, in.grid_x, in.grid_y);
  return in;
}

void check_outlier_covariate(const std::vector<double>& grid_values, const std::string& name) {
  if (r::spread_of(r::finite_values(grid_values)) == r::Spread::kOverflows)
    r::throw_overflowing_variable(name, {"standardise", "标准化", "", ""});
}

void NameListing::add(const std::string& name) {
  // Only the first eight names enter the text, but every call is counted; e.g. ten calls leave
  // eight names and count 10, and the warning adds an ellipsis for the rest.
  if (count < 8) names += (count > 0 ? ", " : "") + name;
  ++count;
}

bool same_at_every_sample(const std::vector<double>& values) {
  // A single sample, or none, is never reported as constant.
  if (values.size() < 2) return false;
  for (const double v : values)
    if (std::isnan(v) || !(v == values[0])) return false;
  return true;
}

void warn_same_at_every_sample(const NameListing& same, const std::string& method, std::int64_t total,
                               Context& ctx) {
  if (same.count == 0) return;
  const std::string k = std::to_string(same.count), v = std::to_string(total);
  // The ellipsis is shown only when the listing dropped names, i.e. more than eight were added.
  const bool more = same.count > 8;
  // The unit advice depends on the method text being exactly "SDA"; any other method is told to
  // use the coordinates' unit.
  const bool km = method == "SDA";
  ctx.warn(k + " of " + v + " " + method + " variables have the same value at every sample (" + same.names +
               (more ? ", …" : "") + "). Check that the buffer radii are " +
               (km ? "in km" : "in the coordinates' unit") +
               ": a radius that reaches across the whole grid gives every sample the same cells.",
           "共 " + v + " 个 " + method + " 变量中,有 " + k + " 个在所有样本上取值相同(" + same.names +
               (more ? ",…" : "") + ")。" + (km ? "请检查缓冲半径是否以 km 为单位" : "请检查缓冲半径与坐标单位是否一致") +
               ":半径覆盖整个格网时,每个样本的格元都相同。");
}

void warn_non_finite(const Output& variables, std::size_t baseline_columns, const FieldInput& in,
                     const std::string& method, Context& ctx) {
  // Columns with an index below baseline_columns are counted as baseline, so the caller must place
  // the baseline columns first. NA values are not counted because made_non_finite excludes them.
  std::int64_t generated = 0, baseline = 0;
  for (std::size_t j = 0; j < variables.columns.size(); ++j)
    for (const double v : variables.columns[j].double_values)
      if (made_non_finite(v)) ++(j < baseline_columns ? baseline : generated);
  if (generated + baseline == 0) return;
  std::string names;
  // Finds the covariates whose grid holds ±Inf. If there are none, the non-finite values are put
  // down to overflow, and the first message is used.
  for (std::size_t c = 0; c < in.covariates.size(); ++c) {
    const std::vector<double>& v = in.grid_values[c];
    if (std::none_of(v.begin(), v.end(), [](double x) { return std::isinf(x); })) continue;
    names += (names.empty() ? "" : ", ") + in.covariates[c];
  }
  const auto [en, zh] = non_finite_counts(generated, baseline, method);
  if (names.empty()) {
    ctx.warn(en + " overflow to infinite or NaN values; the result holds them as they are (Inf, -Inf or NaN). "
                  "Rescale the covariates, e.g. divide by a power of ten.",
             zh + "溢出为无穷或 NaN;结果中按原样保留(Inf、-Inf 或 NaN)。请先缩放协变量,例如除以 10 的幂。");
    return;
  }
  ctx.warn(en + " are infinite or NaN, because the grid holds infinite values of " + names +
               "; the result holds them as they are (Inf, -Inf or NaN). Replace the infinite grid values by numbers "
               "or by NA.",
           "由于格网中 " + names + " 含无穷值," + zh +
               "为无穷或 NaN;结果中按原样保留(Inf、-Inf 或 NaN)。请把格网中的无穷值改为数值或 NA。");
}

// c must be a valid covariate index. Only the one covariate's name and grid column are copied; the
// locations are copied in full.
FieldInput single_covariate(const FieldInput& in, std::size_t c) {
  FieldInput one;
  one.grid = in.grid;
  one.sample_x = in.sample_x;
  one.sample_y = in.sample_y;
  one.grid_x = in.grid_x;
  one.grid_y = in.grid_y;
  one.covariates = {in.covariates[c]};
  one.grid_values = {in.grid_values[c]};
  return one;
}

void fill_baseline_range(const BaselineJob& job, std::int64_t first, std::int64_t last) {
  const std::int64_t m = job.cells;
  // Each call has its own distance buffer, so parallel ranges share nothing writable except their
  // own sample slots in job.values.
  std::vector<double> d(static_cast<std::size_t>(m), 0.0);
  for (std::int64_t a = first; a < last; ++a) {
    job.ctx->check_cancel();
    // The distances for sample a are computed once and reused for every lacking covariate.
    for (std::int64_t j = 0; j < m; ++j) d[static_cast<std::size_t>(j)] = (*job.distance)(a, j);
    for (std::size_t k = 0; k < job.lacking->size(); ++k) {
      const std::vector<double>& v = job.input->grid_values[(*job.lacking)[k]];
      double best_d = kInf;
      std::int64_t best = -1;
      for (std::int64_t j = 0; j < m; ++j) {
        const auto u = static_cast<std::size_t>(j);
        // The strict < keeps the lowest cell index on ties. NA/NaN values are skipped, and a NaN
        // distance never wins. Example: d = {5, 3, 3}, v = {1, NA, 7}: cell 1 is skipped, cell 2
        // wins with distance 3, giving 7.
        if (d[u] < best_d && !std::isnan(v[u])) {
          best_d = d[u];
          best = j;
        }
      }
      // When no cell qualifies, best stays -1 and the slot keeps the NA that make_baseline preset.
      if (best >= 0) (*job.values)[k][static_cast<std::size_t>(a)] = v[static_cast<std::size_t>(best)];
    }
  }
}

Baseline make_baseline(const FieldInput& input, const Inputs& inputs, bool parallel, const DistanceFn& distance,
                       Context& ctx) {
  const TableView& samples = inputs.table(input.samples);
  const auto n = static_cast<std::int64_t>(input.sample_x.size());
  const auto m = static_cast<std::int64_t>(input.grid_x.size());
  Baseline base;
  std::vector<std::size_t> lacking;
  // Each covariate gets one category "X" row, in covariate order, whether it is read from the
  // sample or taken from the grid. Only those the samples lack also get a column.
  for (std::size_t c = 0; c < input.covariates.size(); ++c) {
    const std::string& name = input.covariates[c];
    CatalogEntry e;
    e.feature = e.group = name;
    e.category = "X";
    // Radius and the method parameters do not apply to baseline rows, so they are written as NA.
    e.buffer = e.tau = e.s = e.min_cells = velmor_na_real();
    if (samples.find(name)) {
      (void)velmor::gcf::numeric_field(samples, name);  // only its type matters here
      e.operation = "sample";
      e.description = name + ": the sample's own field.";
      e.description_zh = name + ":样本自身的字段。";
    } else {
      lacking.push_back(c);
      e.operation = "nearest";
      e.description = name + ": the value of the nearest grid cell that has one.";
      e.description_zh = name + ":最近的有值格元的值。";
    }
    base.entries.push_back(std::move(e));
  }
  // When every covariate is a sample field, there are no columns and no warning.
  if (lacking.empty()) return base;

  // Preset to NA so that samples without any valued cell need no further write.
  std::vector<std::vector<double>> values(lacking.size(), std::vector<double>(static_cast<std::size_t>(n), velmor_na_real()));
  // The job holds pointers to these locals. They outlive the parallel_for or the serial call
  // below, which both finish before the locals go out of scope.
  const BaselineJob job{m, &ctx, &distance, &lacking, &input, &values};
  if (parallel) {
    // Ranges cover disjoint sample indices, so the shared job can be read concurrently.
    parallel_for(ctx, n, 16, [&](std::int64_t b, std::int64_t e) { fill_baseline_range(job, b, e); });
  } else {
    fill_baseline_range(job, 0, n);
  }
  std::string names;
  for (std::size_t k = 0; k < lacking.size(); ++k) {
    if (k > 0) names += ", ";
    names += input.covariates[lacking[k]];
    // Columns are named after their covariate and follow the lacking order, which is covariate
    // order. One warning then lists them all.
    base.columns.push_back(Column::doubles(input.covariates[lacking[k]], std::move(values[k])));
  }
  ctx.warn("The samples have no field " + names +
               ": the baseline takes it from the nearest grid cell that has a value (noted in the catalogue).",
           "样本没有字段 " + names + ":基线取最近的有值格元的值(已在变量目录中注明)。");
  return base;
}

void describe_sdo_variable(SdoDescribeState& state, const std::string& covariate, const std::string& sign,
                           std::size_t radius, std::vector<double> values) {
  const double b = state.buffers[radius];
  const std::string bt = sd::format_r15_printf_specials(b);
  // E.g. covariate "ph", sign "p", radius 2.5 → "ph_p_b2.5".
  const std::string name = covariate + "_" + sign + "_b" + bt;
  // An empty vector stays all_zero and is listed as zero. NaN != 0 holds, so a column with NA is
  // never all-zero.
  bool all_zero = true;
  for (double v : values)
    if (v != 0.0) {
      all_zero = false;
      break;
    }
  if (all_zero) {
    state.zero.add(name);
  } else if (same_at_every_sample(values)) {
    state.same.add(name);  // zeros are the zero warning's
  }
  // The values are moved into the column, so the caller's vector is not used afterwards.
  state.variables->columns.push_back(Column::doubles(name, std::move(values)));
  // Only a sign starting with 'p' is positive; any other text, including an empty one, is
  // catalogued as negative.
  const bool positive = !sign.empty() && sign[0] == 'p';
  const std::string st = sd::format_r15_printf_specials(state.s);
  sd::CatalogEntry e;
  e.feature = name;
  e.group = covariate;
  e.category = positive ? "SDO_p" : "SDO_n";
  e.operation = state.statistic;
  e.scale = "b" + bt;
  e.buffer = b;
  e.tau = velmor_na_real();
  e.sign = sign;
  e.s = state.s;
  e.min_cells = static_cast<double>(state.min_cells);
  e.description = std::string(positive ? "Positive" : "Negative") + " outlier strength (" + state.statistic +
                  ", s = " + st + ") of " + covariate + " within radius " + bt + " of the sample.";
  e.description_zh = "样本半径 " + bt + " 内 " + covariate + " 的" + (positive ? "正" : "负") + "异常强度(" +
                     state.statistic + ",s = " + st + ")。";
  state.catalog->push_back(std::move(e));
}

Result dispatch_step(const Params& params, const Inputs& inputs, Context& ctx, const Method& method,
                     FieldStep field) {
  // "field" runs the method's own field function and "select" runs selection; any other value
  // falls through to the cross-validation step.
  const std::string step = params.choice(kStepParam);
  if (step == "field") return field(params, inputs, ctx, method);
  if (step == "select") return run_select_step(params, inputs, ctx, method);
  return run_cv_step(params, inputs, ctx, method);
}

}  // namespace velmor::methods::sd
