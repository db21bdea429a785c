/*
 * Turns a sda or sdo request into the input of the select and cv steps. load_model_input keeps
 * only the records with a finite response and location. It keeps every raw covariate and leaves
 * out any derived variable that is not finite at some usable sample, then gives each usable sample
 * a spatial block id. read_catalog maps each chosen variable name to its recipe by looking up the
 * catalogue CSV by header name. Every error goes through throw_error with an English and a Chinese
 * message, and counts and left-out variables go to the context's log and warn.
 */
#include "methods/sd/model_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/csv.hpp"
#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/number_text.hpp"
#include "core/text_file.hpp"
#include "gcf/model/fit.hpp"
#include "gcf/model/selection.hpp"
#include "spatial/albers.hpp"

namespace velmor::methods::sd {

namespace {

// Fewest usable samples; the too-few message spells out the same number, so both must change
// together.
constexpr std::int64_t kMinSamples = 10;
// How many left-out names the warning lists; with 11 left out, 8 names are listed and then ", …".
constexpr std::size_t kListedAside = 8;

[[noreturn]] void throw_no_catalog(const std::string& name) {
  throw_error(VELMOR_E_INVALID_PARAMS,
              "Give the variable catalogue of the Scales step (which covariate each " + name + " variable belongs to).",
              "请提供“尺度”一步的变量目录(每个 " + name + " 变量属于哪个协变量)。");
}

[[noreturn]] void throw_no_candidates(const std::string& name) {
  throw_error(VELMOR_E_INVALID_PARAMS, "Choose the " + name + " variables.", "请选择 " + name + " 变量。");
}

[[noreturn]] void throw_too_few_samples() {
  throw_error(VELMOR_E_INVALID_INPUT, "Fewer than 10 samples have a value of y and a location.",
              "同时有 y 值和位置的样本少于 10 个。");
}

[[noreturn]] void throw_all_set_aside(std::size_t t, const std::string& name) {
  const std::string n = std::to_string(t);
  throw_error(VELMOR_E_INVALID_INPUT,
              "All " + n + " " + name +
                  " variables have missing values at the samples (empty neighbourhoods): use larger buffer radii.",
              "全部 " + n + " 个 " + name + " 变量在样本上都有缺失值(邻域为空):请增大缓冲半径。");
}

[[noreturn]] void throw_missing_column(const std::string& column) {
  throw_error(VELMOR_E_INVALID_INPUT, "The variable catalogue has no column " + column + ": run the Scales step again.",
              "变量目录没有 " + column + " 列:请重新运行“尺度”一步。");
}

[[noreturn]] void throw_short_row(const std::string& variable) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "The variable catalogue row of " + variable + " is incomplete: run the Scales step again.",
              "变量目录中 " + variable + " 的行不完整:请重新运行“尺度”一步。");
}

// The two skip counts never overlap: a record without y is counted there even when it also lacks a
// location.
void report_counts(Context& ctx, std::int64_t usable, std::int64_t records, std::int64_t without_y,
                   std::int64_t without_location) {
  const std::string n = std::to_string(usable), all = std::to_string(records), a = std::to_string(without_y),
                    b = std::to_string(without_location);
  ctx.log(n + " samples from " + all + " records (" + a + " without y, " + b + " without a location).",
          "共 " + all + " 条记录,使用 " + n + " 个样本(" + a + " 条缺 y," + b + " 条缺位置)。");
}

void report_set_aside(Context& ctx, const std::vector<std::string>& aside, std::size_t t, const std::string& name) {
  std::string list;
  for (std::size_t i = 0; i < aside.size() && i < kListedAside; ++i) list += (i ? ", " : "") + aside[i];
  if (aside.size() > kListedAside) list += ", …";
  const std::string d = std::to_string(aside.size()), all = std::to_string(t);
  ctx.warn(d + " of " + all + " " + name +
               " variables were left out because they have missing values at the samples (empty neighbourhoods): " +
               list + ".",
           "共 " + all + " 个 " + name + " 变量中,有 " + d + " 个在样本上有缺失值(邻域为空),已去掉:" + list + "。");
}

// True only when the column is finite at every usable sample; rows are record indices, so the
// column must span the whole table.
bool finite_at(const std::vector<double>& column, const std::vector<std::int64_t>& rows) {
  for (std::int64_t r : rows)
    if (!std::isfinite(column[static_cast<std::size_t>(r)])) return false;
  return true;
}

// Block ids of the usable samples: Albers kilometres for sda (with the
// message naming the projection), the raw coordinates for sdo.
std::vector<std::string> block_ids(std::vector<double> x, std::vector<double> y, double size, const Method& method,
                                   Context& ctx) {
  // sdo blocks use the coordinates as they are; sda projects them to Albers equal-area metres,
  // with the projection picked from the samples' own coordinates, and divides by 1000 so the block
  // size is read in km.
  if (!method.km) return velmor::gcf::spatial_block_ids(x, y, size);
  const std::size_t n = x.size();
  const spatial::AlbersProjection proj = spatial::auto_projection(x.data(), n, y.data(), n);
  std::vector<double> px(n), py(n);
  spatial::project_aea(x.data(), n, y.data(), proj, px.data(), py.data());
  for (std::size_t i = 0; i < n; ++i) {
    px[i] /= 1000.0;
    py[i] /= 1000.0;
  }
  const std::string s = format_r15_printf_specials(size);
  ctx.log("Spatial blocks of " + s + " km on " + proj.proj + ".", "空间块边长 " + s + " km,投影为 " + proj.proj + "。");
  return velmor::gcf::spatial_block_ids(px, py, size);
}

// Truncated toward zero; NaN gives 0, values beyond the 64-bit range its ends.
std::int64_t truncate_to_int64(double v) {
  // NaN is tested first because every comparison with NaN is false and casting it is undefined;
  // 2^63 is exactly representable as a double while the largest int64 is not, so both bounds
  // compare against it.
  if (std::isnan(v)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

ModelInput load_model_input(const Params& params, const Inputs& inputs, Context& ctx, const Method& method) {
  ModelInput in;
  const TableView& table = inputs.table(params.string("samples"));
  if (!params.has("catalog")) throw_no_catalog(method.name);
  const std::vector<std::string> covariates = params.strings("covariates");
  const std::vector<std::string> candidates = params.strings("candidates");
  if (candidates.empty()) throw_no_candidates(method.name);
  // read_select_params fills block_size through its reference argument; it is used only at the end
  // for the block ids.
  double block_size = 0;
  in.select_params = velmor::gcf::read_select_params(params, block_size);
  in.select_params.label = method.name;
  velmor::gcf::VariableLists vars = velmor::gcf::resolve_model_variables(params, covariates, candidates, method.name);

  const std::vector<double> response = velmor::gcf::numeric_field(table, params.string("y"));
  const auto [x_name, y_name] = velmor::gcf::table_coordinates(table);
  const std::vector<double> x = velmor::gcf::numeric_field(table, x_name);
  const std::vector<double> y = velmor::gcf::numeric_field(table, y_name);

  std::vector<double> ux, uy;
  const std::int64_t records = table.n_rows();
  // Each record falls into exactly one of three cases, tested in this order; a usable one keeps
  // its 0-based index, so rows stays ascending and y, ux and uy stay aligned with it.
  for (std::int64_t r = 0; r < records; ++r) {
    const auto i = static_cast<std::size_t>(r);
    if (!std::isfinite(response[i])) {
      ++in.n_without_y;
    } else if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
      ++in.n_without_location;
    } else {
      in.rows.push_back(r);
      in.y.push_back(response[i]);
      ux.push_back(x[i]);
      uy.push_back(y[i]);
    }
  }
  const auto usable = static_cast<std::int64_t>(in.rows.size());
  report_counts(ctx, usable, records, in.n_without_y, in.n_without_location);
  // The counts are logged before this check, so they are reported even when the step then fails.
  if (usable < kMinSamples) throw_too_few_samples();
  // The selection's spatial blocks rest on the samples' locations.
  require_distinct_locations(table.name(), x_name, y_name, ux, uy);
  velmor::gcf::check_response(in.y, params.string("y"));

  std::vector<std::string> raw_names, aside;
  std::vector<std::vector<double>> raw_columns;
  std::size_t others = 0;
  // A raw covariate (category "X") is always kept, and its missing values are checked afterwards
  // by check_missing_values; any other variable is kept only when finite at every usable sample.
  // others counts the non-raw ones so the case where all of them are left out can be told apart.
  for (std::size_t v = 0; v < vars.names.size(); ++v) {
    std::vector<double> column = velmor::gcf::numeric_field(table, vars.names[v]);
    const bool raw = vars.categories[v] == "X";
    if (raw) {
      raw_names.push_back(vars.names[v]);
      raw_columns.push_back(column);
    } else {
      ++others;
      if (!finite_at(column, in.rows)) {
        aside.push_back(vars.names[v]);
        continue;
      }
    }
    in.names.push_back(std::move(vars.names[v]));
    in.groups.push_back(std::move(vars.groups[v]));
    in.categories.push_back(std::move(vars.categories[v]));
    in.columns.push_back(std::move(column));
  }
  velmor::gcf::check_missing_values(raw_names, raw_columns, in.rows, false, "samples", "样本");
  if (!aside.empty()) {
    // Losing every derived variable fails the step, while losing only some of them just warns;
    // with no derived variables, aside stays empty and neither happens.
    if (aside.size() == others) throw_all_set_aside(others, method.name);
    report_set_aside(ctx, aside, others, method.name);
  }
  in.blocks = block_ids(std::move(ux), std::move(uy), block_size, method, ctx);
  return in;
}

std::vector<VariableSpec> read_catalog(const Params& params, const std::vector<std::string>& names,
                                       const Method& method) {
  // Row 0 is the header; index maps each header text to its column, and a repeated header keeps
  // its later column.
  const std::vector<std::vector<CsvCell>> rows = parse_csv(read_file(params.string("catalog")));
  std::map<std::string, std::size_t> index;
  if (!rows.empty())
    for (std::size_t c = 0; c < rows[0].size(); ++c) index[rows[0][c].text] = c;  // the later of equal names
  // An sda recipe needs tau; an sdo recipe needs the outlier settings instead.
  const std::vector<std::string> required =
      method.km ? std::vector<std::string>{"feature", "group", "buffer", "tau"}
                : std::vector<std::string>{"feature", "group", "buffer", "operator", "sign", "s", "min_cells"};
  // widest is the highest column index any lookup needs, so a row with more cells than widest
  // serves every lookup.
  std::size_t widest = 0;
  for (const std::string& column : required) {
    const auto it = index.find(column);
    if (it == index.end()) throw_missing_column(column);
    widest = std::max(widest, it->second);
  }
  const std::size_t feature = index["feature"];

  std::vector<VariableSpec> recipes;
  recipes.reserve(names.size());
  for (const std::string& name : names) {
    const std::vector<CsvCell>* match = nullptr;
    // Linear scan for the first data row whose feature cell equals the name, skipping rows too
    // short to have that cell; the cost grows with names times rows.
    for (std::size_t r = 1; r < rows.size() && match == nullptr; ++r)
      if (rows[r].size() > feature && rows[r][feature].text == name) match = &rows[r];
    if (match == nullptr) velmor::gcf::throw_not_in_catalog(method.name, name);
    // A row cut short cannot be a row the field step wrote.
    if (match->size() <= widest) throw_short_row(name);
    // Looks a cell up by header name; every required column's index is at most widest, which the
    // row-length check above keeps within the row.
    const auto cell = [&](const char* column) -> const std::string& { return (*match)[index[column]].text; };
    VariableSpec recipe;
    recipe.name = name;
    recipe.group = cell("group");
    recipe.buffer = leading_number(cell("buffer"));
    if (method.km) {
      recipe.tau = leading_number(cell("tau"));
    } else {
      recipe.operation = cell("operator");
      recipe.sign = cell("sign");
      recipe.s = leading_number(cell("s"));
      // Truncated toward zero: a parsed 10.9 gives 10 and −0.5 gives 0.
      recipe.min_cells = truncate_to_int64(leading_number(cell("min_cells")));
    }
    recipes.push_back(std::move(recipe));
  }
  return recipes;
}

}  // namespace velmor::methods::sd
