/*
 * Runs the cross-validation step of a method described by a Method record. It cross-validates and
 * then selects variables on the samples, and rebuilds the chosen variables over the grid with the
 * method's generator. It then predicts each usable grid cell twice: once from the raw covariates
 * alone and once from the selected variables. Method.km decides which recipe parameter is checked,
 * tau or s, and map_writer can add a map document. Progress runs 0–0.6 in cross-validation,
 * 0.6–0.7 in selection and 0.7–0.9 in the generator, then jumps to 1. Every error carries an
 * English and a Chinese text.
 */
#include "methods/sd/cv_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "charts/outline.hpp"
#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "gcf/charts/cv.hpp"
#include "gcf/charts/prediction.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/cross_validation.hpp"
#include "gcf/model/cv_report.hpp"
#include "gcf/model/fit.hpp"
#include "gcf/model/model_data.hpp"
#include "gcf/model/prediction_tables.hpp"
#include "gcf/model/selected_variables.hpp"
#include "gcf/model/selection.hpp"

namespace velmor::methods::sd {

namespace {

using Policy = velmor::gcf::RArm64Arith;

// These are progress fractions at which each phase ends. They are passed as the end and start
// points of cross_validate, select and the generator.
constexpr double kCvEnd = 0.6;
constexpr double kSelectEnd = 0.7;
constexpr double kGeneratorEnd = 0.9;

[[noreturn]] void throw_no_partition() {
  throw_error(VELMOR_E_INVALID_PARAMS, "Choose at least one kind of cross-validation.", "请至少选择一种交叉验证。");
}

[[noreturn]] void throw_grid_lacks(const std::string& grid, const std::string& covariate) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "The grid " + grid + " has no field " + covariate + ": the prediction needs every covariate on the grid.",
              "格网 " + grid + " 没有字段 " + covariate + ":预测需要格网上有全部协变量。");
}

[[noreturn]] void throw_no_cell() {
  throw_error(VELMOR_E_INVALID_INPUT,
              "No grid cell has a value of every variable of the model, so nothing can be predicted.",
              "没有格元同时具备模型全部变量的值,无法预测。");
}

[[noreturn]] void throw_doubled_row(const std::string& variable) {
  throw_error(
      VELMOR_E_INVALID_INPUT,
      "The variable catalogue lists " + variable + " twice with different covariates: run the Scales step again.",
      "变量目录中 " + variable + " 出现两次且协变量不同:请重新运行“尺度”一步。");
}

[[noreturn]] void throw_invalid_recipe(const std::string& variable, const std::string& column, double value) {
  const std::string text = format_r15_printf_specials(value);
  throw_error(VELMOR_E_INVALID_INPUT,
              "The variable catalogue gives " + variable + " an invalid " + column + " (" + text +
                  "): run the Scales step again.",
              "变量目录中 " + variable + " 的 " + column + " 无效(" + text + "):请重新运行“尺度”一步。");
}

[[noreturn]] void throw_raw_elsewhere(const std::string& raw, const std::string& group) {
  throw_error(
      VELMOR_E_INVALID_INPUT,
      "The variable catalogue files the raw covariate " + raw + " under " + group + ": run the Scales step again.",
      "变量目录把原始协变量 " + raw + " 归在 " + group + " 之下:请重新运行“尺度”一步。");
}

[[noreturn]] void throw_internal(const std::string& en, const std::string& zh) {
  throw_error(VELMOR_E_INTERNAL, "Internal error: " + en + ".", "内部错误:" + zh + "。");
}

// Position of the first entry equal to `name`, or the list's size.
std::size_t position_of(const std::vector<std::string>& list, const std::string& name) {
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), name) - list.begin());
}

// Throws rather than returning the list size, because every caller indexes the model's parallel
// vectors with the result.
std::size_t model_entry(const ModelInput& model, const std::string& name) {
  const std::size_t k = position_of(model.names, name);
  if (k == model.names.size())
    throw_internal("the variable " + name + " is not among the model variables", "变量 " + name + " 不在模型变量中");
  return k;
}

// The grid as the generators' field input: every cell is also a sample, and
// the covariates are those of every model variable.
FieldInput grid_input(const Params& params, const Inputs& inputs, const ModelInput& model) {
  FieldInput in;
  in.grid = params.string("grid");
  const TableView& grid = inputs.table(in.grid);
  const auto [x_name, y_name] = velmor::gcf::table_coordinates(grid);
  in.grid_x = velmor::gcf::numeric_field(grid, x_name);
  in.grid_y = velmor::gcf::numeric_field(grid, y_name);
  // The generators take each cell's variables from the cells around it.
  require_distinct_locations(in.grid, x_name, y_name, in.grid_x, in.grid_y);
  // The sample coordinates are the grid's own, so each cell is both a place to predict and a
  // neighbour the generators read from.
  in.sample_x = in.grid_x;
  in.sample_y = in.grid_y;
  // without_repeats lists each covariate once even when several model variables share a group. A
  // group with no grid field stops the run.
  for (std::string& g : without_repeats(model.groups)) {
    if (!grid.find(g)) throw_grid_lacks(in.grid, g);
    in.grid_values.push_back(velmor::gcf::numeric_field(grid, g));
    in.covariates.push_back(std::move(g));
  }
  // A raw covariate that the catalogue files under another name would have no
  // grid values of its own to predict from.
  const NameSet covariates(in.covariates);
  for (std::size_t k = 0; k < model.names.size(); ++k)
    if (model.categories[k] == "X" && !covariates.contains(model.names[k]))
      throw_raw_elsewhere(model.names[k], model.groups[k]);
  return in;
}

// A catalogue edited or doubled after the field step can give recipes the
// generators cannot follow; the field step's own rules decide.
void check_specs(const ModelInput& model, const std::vector<VariableSpec>& recipes, const Method& method) {
  // Each check is written as !(valid range) so that NaN, which fails every comparison, is also
  // rejected. A buffer must be positive and finite. With km, tau must lie in [0, 1]; otherwise s
  // must be non-negative and finite.
  for (const VariableSpec& s : recipes) {
    if (model.groups[model_entry(model, s.name)] != s.group) throw_doubled_row(s.name);
    if (!(s.buffer > 0 && s.buffer < std::numeric_limits<double>::infinity()))
      throw_invalid_recipe(s.name, "buffer", s.buffer);
    if (method.km && !(s.tau >= 0 && s.tau <= 1)) throw_invalid_recipe(s.name, "tau", s.tau);
    if (!method.km && !(s.s >= 0 && std::isfinite(s.s))) throw_invalid_recipe(s.name, "s", s.s);
  }
}

// variables is taken by value so its columns can be moved into the table. cell_row numbers the
// cells from 1.
void add_grid_variables(Result& out, const std::vector<VariableSpec>& recipes, std::vector<std::vector<double>> variables,
                        std::size_t cells) {
  std::vector<std::int32_t> row(cells);
  for (std::size_t i = 0; i < cells; ++i) row[i] = static_cast<std::int32_t>(i + 1);
  Output& t = out.add_table("gridVariables");
  t.columns.push_back(Column::ints("cell_row", std::move(row)));
  for (std::size_t j = 0; j < recipes.size(); ++j)
    t.columns.push_back(Column::doubles(recipes[j].name, std::move(variables[j])));
}

}  // namespace

// The new column is the model's sample values for the variable followed by its grid values. Sample
// rows are therefore 0..samples−1 and grid cell i is row samples+i. Any cell whose grid value is
// not finite is marked unpredictable.
void append_grid_variable(const ModelInput& model, const std::string& name, const std::vector<double>& grid_values,
                          std::vector<std::string>& names, std::vector<std::string>& groups,
                          std::vector<std::string>& categories, std::vector<std::vector<double>>& columns,
                          std::size_t cells, std::vector<std::uint8_t>& predictable) {
  const std::size_t k = model_entry(model, name);
  if (grid_values.size() != cells || predictable.size() != cells)
    throw_internal("the grid values of " + name + " do not match the grid", name + " 的格网值与格网不符");
  std::vector<double> column;
  column.reserve(model.columns[k].size() + cells);
  column = model.columns[k];
  column.insert(column.end(), grid_values.begin(), grid_values.end());
  names.push_back(name);
  groups.push_back(model.groups[k]);
  categories.push_back(model.categories[k]);
  columns.push_back(std::move(column));
  for (std::size_t i = 0; i < cells; ++i)
    if (predictable[i] != 0 && !std::isfinite(grid_values[i])) predictable[i] = 0;
}

GridPrediction predict_grid(const ModelInput& model, const FieldInput& grid,
                            const velmor::gcf::SelectionResult& selection, const velmor::gcf::CVParams& cv,
                            const std::vector<VariableSpec>& recipes, bool parallel, Context& ctx,
                            const Method& method) {
  GridPrediction out;
  // The generator rebuilds every recipe variable over the whole grid, covering progress 0.7 to
  // 0.9.
  out.variables = method.generator(recipes, grid, ctx, kSelectEnd, kGeneratorEnd);
  const std::size_t cells = grid.grid_x.size();
  if (out.variables.size() != recipes.size())
    throw_internal(
        "the generator returned " + std::to_string(out.variables.size()) + " variables for " +
            std::to_string(recipes.size()),
        "生成器为 " + std::to_string(recipes.size()) + " 个变量返回了 " + std::to_string(out.variables.size()) + " 个");
  // Only a recipe whose covariate is not on the grid comes back short.
  for (std::size_t j = 0; j < recipes.size(); ++j)
    if (out.variables[j].size() != cells) throw_doubled_row(recipes[j].name);
  // The sample count is taken from the first model column, or 0 when there are no columns. It is
  // the offset of the grid rows in every appended column.
  const std::size_t samples = model.columns.empty() ? 0 : model.columns[0].size();

  // A cell starts predictable only when both coordinates are finite; each appended variable can
  // then clear it.
  std::vector<std::uint8_t> predictable(cells);
  for (std::size_t i = 0; i < cells; ++i)
    predictable[i] = std::isfinite(grid.grid_x[i]) && std::isfinite(grid.grid_y[i]) ? 1 : 0;
  std::vector<std::string> names, groups, categories;
  std::vector<std::vector<double>> columns;
  // Raw covariates are appended first, then the recipe variables, and this order is kept in the
  // model data built below.
  for (const std::string& r : selection.raw) {
    const std::size_t c = position_of(grid.covariates, r);
    if (c == grid.covariates.size())
      throw_internal("the raw covariate " + r + " has no grid values", "原始协变量 " + r + " 没有格网值");
    append_grid_variable(model, r, grid.grid_values[c], names, groups, categories, columns, cells, predictable);
  }
  for (std::size_t j = 0; j < recipes.size(); ++j)
    append_grid_variable(model, recipes[j].name, out.variables[j], names, groups, categories, columns, cells,
                         predictable);

  // Test rows are positions in the appended columns. For example, with 50 samples, cell 3 is row
  // 53.
  std::vector<std::int64_t> test;
  for (std::size_t i = 0; i < cells; ++i)
    if (predictable[i] != 0) test.push_back(static_cast<std::int64_t>(samples + i));
  if (test.empty()) throw_no_cell();
  if (test.size() < cells) {
    const std::string m = std::to_string(cells - test.size()), n = std::to_string(cells);
    ctx.warn(m + " of " + n + " grid cells have a missing value of a model variable and are not predicted.",
             "共 " + n + " 个格元中,有 " + m + " 个缺少模型变量的值,未作预测。");
  }

  const velmor::gcf::ModelData<Policy> data(std::move(names), std::move(groups), std::move(categories),
                                            std::move(columns));
  // Fit 0 uses only the raw covariates (the base) and fit 1 the selected variables. The parallel
  // tasks write separate slots, so they do not share output.
  const std::vector<std::string>* vars[2] = {&selection.raw, &selection.selected};
  std::vector<double> fits[2];
  velmor::gcf::for_tasks(ctx, 2, parallel, [&](std::int64_t f) {
    fits[f] = velmor::gcf::fit_predict(data, *vars[f], model.rows, model.y, test, cv.trees, cv.learner_seed);
  });

  const double na = velmor_na_real();
  out.base.assign(cells, na);
  out.model.assign(cells, na);
  out.diff.assign(cells, na);
  // Each test row maps back to cell test[k]−samples. Unpredicted cells keep NA in base, model and
  // diff, and diff is model minus base.
  for (std::size_t k = 0; k < test.size(); ++k) {
    const auto c = static_cast<std::size_t>(test[k]) - samples;
    out.base[c] = fits[0][k];
    out.model[c] = fits[1][k];
    out.diff[c] = fits[1][k] - fits[0][k];
  }
  return out;
}

Result run_cv_step(const Params& params, const Inputs& inputs, Context& ctx, const Method& method) {
  velmor::gcf::check_unknown_params(params, cv_step_keys);
  const velmor::gcf::CVParams cv = velmor::gcf::read_cv_params(params);
  const std::vector<std::string> partitions = velmor::gcf::read_cv_partitions(params);
  // Fails before any loading when no cross-validation kind is chosen.
  if (partitions.empty()) throw_no_partition();
  const ModelInput model = load_model_input(params, inputs, ctx, method);
  const FieldInput grid = grid_input(params, inputs, model);
  const bool parallel = ctx.mode() != Mode::serial;

  // The model data is built from copies because model's names, groups and categories are read
  // again by predict_grid and the selection tables.
  const velmor::gcf::ModelData<Policy> data(model.names, model.groups, model.categories, model.columns);
  ctx.progress(0.0, "Selecting variables");
  const velmor::gcf::CVResult result = velmor::gcf::cross_validate(
      data, model.rows, model.y, model.blocks, model.select_params, cv, partitions, parallel, ctx, nullptr, kCvEnd);
  // The final selection trains on every sample row, 0..n−1, after cross-validation has scored the
  // partitions.
  std::vector<std::int64_t> train(model.rows.size());
  for (std::size_t i = 0; i < train.size(); ++i) train[i] = static_cast<std::int64_t>(i);
  const velmor::gcf::SelectionResult selection = velmor::gcf::select(
      data, model.rows, model.y, model.blocks, train, model.select_params, parallel, ctx, kCvEnd, kSelectEnd);
  velmor::gcf::report_selection(selection, ctx, method.labels);
  velmor::gcf::report_cv(result, ctx);

  const std::vector<VariableSpec> recipes = read_catalog(params, selection.chosen, method);
  check_specs(model, recipes, method);
  // When km is false, each recipe's covariate found on the grid is checked with
  // check_outlier_covariate before prediction.
  if (!method.km)
    for (const VariableSpec& s : recipes)
      if (const std::size_t c = position_of(grid.covariates, s.group); c < grid.covariates.size())
        check_outlier_covariate(grid.grid_values[c], s.group);
  GridPrediction prediction = predict_grid(model, grid, selection, cv, recipes, parallel, ctx, method);

  Result out;
  velmor::gcf::add_prediction_fields(out, grid.grid, prediction.base, prediction.model, prediction.diff, method.id);
  velmor::gcf::add_selection_tables(out, selection,
                                    velmor::gcf::VariableLists{model.names, model.groups, model.categories});
  add_grid_variables(out, recipes, prediction.variables, grid.grid_x.size());
  velmor::gcf::add_cv_table(out, result, method.labels);
  velmor::gcf::add_oof_table(out, model.rows, model.y, model.blocks, result, "sample_row", method.id);

  const std::optional<charts::MapOutline> outline =
      charts::make_map_outline(params, inputs, grid.grid_x, grid.grid_y, ctx, &inputs.table(grid.grid));
  // shape is null when no map outline could be made, and the map builders receive it as is.
  const charts::MapOutline* shape = outline ? &*outline : nullptr;
  const std::string units = params.map_units();
  if (method.map_writer) {
    // The method's map document is added only when the writer returns a non-empty text.
    std::string maps = method.map_writer(recipes, prediction.variables, grid, shape, units, ctx);
    if (!maps.empty()) out.documents.push_back(Document{method.map_key, std::move(maps)});
  }
  // The prediction, cross-validation and observed-versus-predicted documents are always added,
  // after any method map.
  out.documents.push_back(Document{"predictionplot", velmor::gcf::build_prediction_maps(
                                                         grid.grid_x, grid.grid_y, prediction.model, prediction.base,
                                                         params.string("y"), method.labels, method.km, shape, units)});
  out.documents.push_back(Document{"cvplot", velmor::gcf::build_cv_r2_chart(result, method.labels)});
  out.documents.push_back(
      Document{"scatter", velmor::gcf::observed_predicted_chart_json(result, model.y, method.labels)});
  ctx.progress(1.0);
  return out;
}

}  // namespace velmor::methods::sd
