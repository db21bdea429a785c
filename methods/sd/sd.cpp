// The shared parts of the sda and sdo field steps: number texts, the name
// checks, the catalogue, the field inputs and the baseline.
#include "methods/sd/sd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>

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

constexpr double kInf = std::numeric_limits<double>::infinity();

[[noreturn]] void throw_empty_layer(const std::string& layer) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "Layer " + layer + " has no rows: the variables need at least one sample and one grid cell.",
              "图层 " + layer + " 没有行:生成变量至少需要一个样本和一个格元。");
}

[[noreturn]] void throw_one_cell(const std::string& covariate) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "Variable '" + covariate +
                  "' has a value in only one grid cell; its outlier strengths are undefined. Give a grid with more "
                  "cells that have a value.",
              "变量“" + covariate + "”只有一个格元有值,其异常强度无定义。请提供有更多有值格元的格网。");
}

// A value that reads as missing in the output but is not R's NA: infinite, or
// NaN made by arithmetic on infinite values.
bool made_non_finite(double v) { return std::isinf(v) || (std::isnan(v) && !velmor_is_na_real(v)); }

[[noreturn]] void throw_buffer_radius() {
  throw_error(VELMOR_E_INVALID_PARAMS, "Buffer radii must be positive numbers.", "缓冲半径必须是正数。");
}

}  // namespace

std::string format_r15_printf_specials(double x) {
  if (x == 0.0 || !std::isfinite(x)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    return buf;
  }
  return format_significant15(x);
}

void check_duplicate_numbers(const std::vector<double>& values, const std::string& what_en,
                             const std::string& what_zh) {
  std::set<std::string> seen;
  for (double v : values) {
    std::string text = format_r15_printf_specials(v);
    if (!seen.insert(text).second)
      throw_error(VELMOR_E_INVALID_PARAMS, "The " + what_en + " " + text + " is given twice.",
                  what_zh + " " + text + " 重复了。");
  }
}

void check_name_clash(const std::vector<std::string>& names) {
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!seen.insert(name).second)
      throw_error(VELMOR_E_INVALID_PARAMS,
                  "The name " + name + " would be given to two columns: a covariate and a variable. Rename the covariate.",
                  "名称 " + name + " 会同时用于两列:一个协变量和一个变量。请给协变量改名。");
  }
}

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
  Output& t = out.add_table("catalog");
  t.columns.push_back(Column::strings("feature", std::move(feature)));
  t.columns.push_back(Column::strings("group", std::move(group)));
  t.columns.push_back(Column::strings("category", std::move(category)));
  t.columns.push_back(Column::strings("operator", std::move(op)));
  t.columns.push_back(Column::strings("scale", std::move(scale)));
  t.columns.push_back(Column::doubles("buffer", std::move(buffer)));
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

  const std::vector<std::string> names = params.strings("covariates");
  if (names.empty())
    throw_error(VELMOR_E_INVALID_PARAMS, "Choose at least one covariate.", "请至少选择一个协变量。");
  const std::size_t repeat = first_repeat(names);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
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
  const std::vector<double> finite = r::finite_values(grid_values);
  // No value at all is reported where it shows: the zero warning of the
  // field step, the cv step's "no grid cell" failure.
  if (finite.empty()) return;
  if (finite.size() == 1) throw_one_cell(name);
  r::require_spread(finite, name,
                    {"standardise", "标准化", "its outlier strengths are undefined. Leave it out of the covariates",
                     "其异常强度无定义。请从协变量中去掉它"});
}

void warn_non_finite(const Output& variables, const FieldInput& in, Context& ctx) {
  std::int64_t count = 0;
  for (const Column& col : variables.columns)
    for (const double v : col.double_values)
      if (made_non_finite(v)) ++count;
  if (count == 0) return;
  std::string names;
  for (std::size_t c = 0; c < in.covariates.size(); ++c) {
    const std::vector<double>& v = in.grid_values[c];
    if (std::none_of(v.begin(), v.end(), [](double x) { return std::isinf(x); })) continue;
    names += (names.empty() ? "" : ", ") + in.covariates[c];
  }
  const std::string k = std::to_string(count);
  if (names.empty()) {
    ctx.warn(k + " values of the variables overflow; they are written as missing. Rescale the covariates, e.g. "
                 "divide by a power of ten.",
             "变量中有 " + k + " 个值溢出,已写为缺失值。请先缩放协变量,例如除以 10 的幂。");
    return;
  }
  ctx.warn(k + " values of the variables are infinite or undefined, because the grid holds infinite values of " +
               names + "; they are written as missing. Replace the infinite grid values by numbers or by NA.",
           "由于格网中 " + names + " 含无穷值,变量中有 " + k +
               " 个值为无穷或无定义,已写为缺失值。请把格网中的无穷值改为数值或 NA。");
}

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
  std::vector<double> d(static_cast<std::size_t>(m), 0.0);
  for (std::int64_t a = first; a < last; ++a) {
    job.ctx->check_cancel();
    for (std::int64_t j = 0; j < m; ++j) d[static_cast<std::size_t>(j)] = (*job.distance)(a, j);
    for (std::size_t k = 0; k < job.lacking->size(); ++k) {
      const std::vector<double>& v = job.input->grid_values[(*job.lacking)[k]];
      double best_d = kInf;
      std::int64_t best = -1;
      for (std::int64_t j = 0; j < m; ++j) {
        const auto u = static_cast<std::size_t>(j);
        if (d[u] < best_d && !std::isnan(v[u])) {
          best_d = d[u];
          best = j;
        }
      }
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
  for (std::size_t c = 0; c < input.covariates.size(); ++c) {
    const std::string& name = input.covariates[c];
    CatalogEntry e;
    e.feature = e.group = name;
    e.category = "X";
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
  if (lacking.empty()) return base;

  std::vector<std::vector<double>> values(lacking.size(), std::vector<double>(static_cast<std::size_t>(n), velmor_na_real()));
  const BaselineJob job{m, &ctx, &distance, &lacking, &input, &values};
  if (parallel) {
    parallel_for(ctx, n, 16, [&](std::int64_t b, std::int64_t e) { fill_baseline_range(job, b, e); });
  } else {
    fill_baseline_range(job, 0, n);
  }
  std::string names;
  for (std::size_t k = 0; k < lacking.size(); ++k) {
    if (k > 0) names += ", ";
    names += input.covariates[lacking[k]];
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
  const std::string name = covariate + "_" + sign + "_b" + bt;
  bool all_zero = true;
  for (double v : values)
    if (v != 0.0) {
      all_zero = false;
      break;
    }
  if (all_zero) {
    if (state.zero_count < 8) {
      if (state.zero_count > 0) state.zero_names += ", ";
      state.zero_names += name;
    }
    ++state.zero_count;
  }
  state.variables->columns.push_back(Column::doubles(name, std::move(values)));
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
  const std::string step = params.choice(kStepParam);
  if (step == "field") return field(params, inputs, ctx, method);
  if (step == "select") return run_select_step(params, inputs, ctx, method);
  return run_cv_step(params, inputs, ctx, method);
}

}  // namespace velmor::methods::sd
