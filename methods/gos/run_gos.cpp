// The run function of "gos": parameters, samples and grid, the log and
// outlier steps, the cross-validation, the prediction at λ, then the outputs.
#include "methods/gos/run_gos.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "core/stage_progress.hpp"
#include "methods/gos/charts.hpp"
#include "methods/gos/cv.hpp"
#include "methods/gos/kernel.hpp"
#include "methods/gos/tables.hpp"
#include "methods/gos/text.hpp"
#include "rcompat/order.hpp"
#include "rcompat/spread.hpp"
#include "rcompat/summary.hpp"
#include "methods/gos/params.hpp"

namespace velmor::methods::gos {

namespace {

// The accepted keys, against which read_settings rejects any other parameter.
constexpr auto kKeys = param_keys(kParams);
// The least number of samples left after dropping incomplete rows and outliers.
constexpr std::size_t kMinSamples = 30;
constexpr const ParamSpec& kOutcoef = param_spec(kParams, "outcoef");
constexpr const ParamSpec& kKappas = param_spec(kParams, "kappas");
constexpr const ParamSpec& kZetaParam = param_spec(kParams, "zeta");

[[noreturn]] void throw_outcoef() {
  throw_error(VELMOR_E_INVALID_PARAMS, "The outlier coefficient must be a positive number.", "异常值系数必须是正数。");
}

[[noreturn]] void throw_kappa() {
  throw_error(VELMOR_E_INVALID_PARAMS, "Every κ must be greater than 0 and at most 1.", "每个 κ 都必须大于 0 且不超过 1。");
}

[[noreturn]] void throw_nrepeat() { throw_error(VELMOR_E_INVALID_PARAMS, "Repeats must be between 1 and 20.", "重复次数必须在 1 到 20 之间。"); }

[[noreturn]] void throw_nsplit() {
  throw_error(VELMOR_E_INVALID_PARAMS, "The training share must be between 0.1 and 0.9.", "训练集比例必须在 0.1 到 0.9 之间。");
}

[[noreturn]] void throw_zeta() {
  throw_error(VELMOR_E_INVALID_PARAMS, "ζ must be one of " + join_choices(kZetaParam, ", ") + ".",
              "ζ 必须是 " + join_choices(kZetaParam, "、") + " 之一。");
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  // For example, {"a", "b"} becomes "a, b", and an empty list gives an empty string.
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

Settings read_settings(const Params& params) {
  params.reject_unknown(kKeys);
  Settings s;
  s.samples = params.string(param_spec(kParams, "samples"));
  if (params.has("grid")) s.grid = params.string("grid");
  s.y = params.string("y");
  // Repeats are dropped before y is removed. For example, x = [a, y, a, b] with y as the response
  // leaves [a, b].
  for (std::string& name : without_repeats(params.strings("x"))) {
    if (name != s.y) s.covariates.push_back(std::move(name));
  }
  if (s.covariates.size() < 2) {
    throw_error(VELMOR_E_INVALID_PARAMS,
                "Select at least 2 covariates (other than y): GOS combines them with a minimum operator, so a "
                "single covariate is not a geographical configuration.",
                "请至少选择 2 个协变量(不含 y):GOS 用最小值算子组合协变量,单个协变量不构成地理配置。");
  }
  s.dolog = params.boolean(param_spec(kParams, "dolog"));
  s.dooutlier = params.boolean(param_spec(kParams, "dooutlier"));
  // Read without a check, and tested only when outlier removal is on, so any value passes
  // otherwise.
  s.outcoef = params.number(kOutcoef, Params::unchecked);
  if (s.dooutlier) Params::check(kOutcoef, s.outcoef, throw_outcoef);
  // The count is tested before the values.
  const std::vector<double> kappas = params.numbers(kKappas, Params::unchecked);
  if (kappas.size() < 2) throw_error(VELMOR_E_INVALID_PARAMS, "Give at least two candidate κ values.", "请至少给出两个候选 κ 值。");
  for (double k : kappas) Params::check(kKappas, k, throw_kappa);
  // Sorted ascending with duplicates removed, so [0.2, 0.05, 0.2] becomes [0.05, 0.2]. The κ
  // indices of the result follow this order.
  s.kappas = r::unique(r::sort(kappas, false, r::NaLast::remove));
  // The range check runs on the number before the cast truncates it to an integer.
  s.nrepeat = static_cast<std::int32_t>(params.number(param_spec(kParams, "nrepeat"), throw_nrepeat));
  s.nsplit = params.number(param_spec(kParams, "nsplit"), throw_nsplit);
  s.zeta = params.number(kZetaParam);
  // kZeta holds the levels in the table's order.
  const auto at = std::find(kZeta.begin(), kZeta.end(), s.zeta);
  // ζ must appear both in the parameter's choice list and in kZeta; zeta_index is its position in
  // kZeta.
  if (Params::choice_index(kZetaParam, s.zeta) == choice_list(kZetaParam).size() || at == kZeta.end()) throw_zeta();
  s.zeta_index = static_cast<std::size_t>(at - kZeta.begin());
  return s;
}

// Counts are written as 32-bit integers and the linear model takes 32-bit
// sizes, so a larger table is refused before anything is allocated for it.
void check_table_size(const TableView& table) {
  // Checked before any column is read, so no memory is allocated for an oversized table.
  if (table.n_rows() > std::numeric_limits<std::int32_t>::max()) {
    const std::string q = quote_name(table.name());
    throw_error(VELMOR_E_INVALID_INPUT, "The table " + q + " has too many rows (2^31 or more).",
                "表 " + q + " 的行数过多(2^31 行或更多)。");
  }
}

[[noreturn]] void throw_not_numeric(const TableView& table, const ColumnView& column) {
  const std::string f(column.name()), t(table.name());
  throw_error(VELMOR_E_INVALID_INPUT, "Field '" + f + "' of '" + t + "' is not numeric.",
              "'" + t + "' 的字段 '" + f + "' 不是数值型。");
}

[[noreturn]] void throw_too_few_samples(std::size_t usable) {
  const std::string count = std::to_string(usable), least = std::to_string(kMinSamples);
  throw_error(VELMOR_E_INVALID_INPUT, "Only " + count + " usable samples — at least " + least + " are needed.",
              "可用样本只有 " + count + " 个——至少需要 " + least + " 个。");
}

[[noreturn]] void throw_no_grid_rows(std::size_t) {
  throw_error(VELMOR_E_INVALID_INPUT, "The prediction grid has no usable rows.", "预测格网没有可用的行。");
}

// Column-major matrix of the listed rows of the columns.
Matrix gather(const std::vector<std::vector<double>>& columns, const std::vector<std::size_t>& rows) {
  Matrix m;
  m.rows = rows.size();
  m.cols = static_cast<std::int32_t>(columns.size());
  m.values.reserve(m.rows * columns.size());
  for (const auto& c : columns) {
    for (std::size_t r : rows) m.values.push_back(c[r]);
  }
  return m;
}

SampleData read_samples(const Settings& s, const Inputs& inputs) {
  const TableView& table = inputs.table(s.samples);
  check_table_size(table);
  // Recorded before the columns are converted to doubles; used for the outlier centre.
  const bool integer_y = table.column(s.y).type() == ColType::kInteger;
  std::vector<std::string> names{s.y};
  names.insert(names.end(), s.covariates.begin(), s.covariates.end());
  std::vector<std::vector<double>> covariates = numeric_columns(table, names, throw_not_numeric);
  // y is still the first column here, so a row is complete only when y and every covariate are
  // present. y is split off afterwards.
  const RowMap usable = complete_rows(table.n_rows(), covariates);
  std::vector<double> y = std::move(covariates.front());
  covariates.erase(covariates.begin());
  const std::vector<std::size_t>& complete = usable.kept;

  // An infinite value would make the similarities, or the response's sums,
  // undefined: it is named where it is, not by what it breaks.
  r::require_finite(usable.gather(y), complete, s.y);
  for (std::size_t c = 0; c < covariates.size(); ++c) {
    r::require_finite(usable.gather(covariates[c]), complete, s.covariates[c]);
  }

  SampleData out;
  out.table_rows = table.n_rows();
  out.incomplete = usable.dropped();

  if (s.dolog) {
    // Every response is checked before any is transformed, so a failure leaves y unchanged.
    for (std::size_t r : complete) {
      if (!(y[r] > 0.0)) {
        throw_error(VELMOR_E_INVALID_INPUT,
                    "The log-transform needs a strictly positive response; " + s.y + " has values <= 0.",
                    "对数变换要求因变量严格为正;" + s.y + " 含有 <= 0 的值。");
      }
    }
    for (std::size_t r : complete) y[r] = std::log(y[r]);
  }

  RowMap used = usable;
  if (s.dooutlier) {
    const std::vector<double> values = usable.gather(y);
    double centre = r::mean(values, false);
    // An integer response that is not logged takes its centre from the integer values. The spread
    // still comes from the doubles.
    if (integer_y && !s.dolog) {
      const std::vector<std::int32_t> int_values = usable.gather(table.column(s.y).ints());
      centre = r::mean(std::span<const std::int32_t>(int_values), false);
    }
    const double w = r::sd(values, false) * s.outcoef;
    used.kept.clear();
    for (std::size_t r : complete) {
      // A response within [centre - w, centre + w] is kept, bounds included. For example, centre
      // 10, sd 2 and outcoef 2.5 give w = 5, keeping 5 to 15.
      if (!(y[r] > centre + w || y[r] < centre - w)) used.kept.push_back(r);
    }
    out.outliers = static_cast<std::int64_t>(complete.size() - used.size());
  }
  // The minimum is applied after outlier removal, so removing outliers can itself cause this
  // error.
  require_rows(used, kMinSamples, throw_too_few_samples);
  out.covariates = gather(covariates, used.kept);
  out.response = used.gather(y);
  // The predictions are weighted sums of the response and κ is chosen by
  // squared errors: both need a response that varies within a double.
  r::require_spread(out.response, s.y,
                    {"form its weighted sums and squared errors", "计算加权和与平方误差",
                     "there is nothing to predict and no κ can be chosen by cross-validation; choose a response "
                     "that varies",
                     "没有可预测的变化,也无法通过交叉验证选择 κ;请选择有变化的因变量"});
  out.rows = std::move(used.kept);
  return out;
}

GridData read_grid(const Settings& s, const Inputs& inputs) {
  const TableView& table = inputs.table(s.grid);
  check_table_size(table);
  std::vector<std::string> missing;
  // All missing covariates are collected so that one error names them all.
  for (const std::string& name : s.covariates) {
    if (!table.find(name)) missing.push_back(name);
  }
  if (!missing.empty()) {
    const std::string names = join(missing);
    throw_error(VELMOR_E_INVALID_INPUT, "The prediction grid is missing these covariates: " + names + ".",
                "预测格网缺少这些协变量:" + names + "。");
  }
  const std::vector<std::vector<double>> covariates = numeric_columns(table, s.covariates, throw_not_numeric);
  RowMap usable = complete_rows(table.n_rows(), covariates);
  // At least one complete grid row must exist before the finiteness check.
  require_rows(usable, 1, throw_no_grid_rows);
  for (std::size_t c = 0; c < covariates.size(); ++c) {
    r::require_finite(usable.gather(covariates[c]), usable.kept, s.covariates[c], table.name());
  }
  GridData out;
  out.table_rows = usable.table_rows;
  out.incomplete = usable.dropped();
  out.covariates = gather(covariates, usable.kept);
  out.rows = std::move(usable.kept);
  return out;
}

// The prediction at λ with the kernel path of the run mode.
void predict_at_lambda(const Matrix& train, std::span<const double> y, const Matrix& points, Context& ctx,
                       GosResult& result) {
  // Serial mode runs the one-κ kernel. Otherwise gos_fast runs with a one-element κ list and
  // uncertainty index 0, which gos_fast documents as giving the same bits.
  if (ctx.mode() == Mode::serial) {
    Prediction p = gos_predict(train, y, points, ctx, result.lambda);
    result.predictions = std::move(p.predictions);
    result.uncertainties = std::move(p.uncertainties);
  } else {
    const double lambda[] = {result.lambda};
    // The stage "prediction" begins at 0.7 on this path; its points move the records.
    StageProgress stage(ctx, 0.7, 1.0, "prediction");
    KappaPredictions p = gos_fast(train, y, points, lambda, 0, ctx, &stage);
    result.predictions = std::move(p.predictions[0]);
    result.uncertainties = std::move(p.uncertainties);
  }
}

}  // namespace

Result run_gos(const Params& params, const Inputs& inputs, Context& ctx) {
  using namespace gos;
  // Settings, samples and grid are all read and tested before any logging or modelling.
  const Settings settings = read_settings(params);
  const SampleData samples = read_samples(settings, inputs);
  const bool grid_mode = !settings.grid.empty();
  GridData grid;
  if (grid_mode) grid = read_grid(settings, inputs);

  ctx.log("GOS: " + std::to_string(samples.response.size()) + " samples used (" +
              std::to_string(samples.incomplete) + " incomplete, " + std::to_string(samples.outliers) +
              " outliers removed), " + std::to_string(settings.covariates.size()) + " covariates, " +
              std::to_string(settings.kappas.size()) + " κ values × " + std::to_string(settings.nrepeat) +
              " repeats.",
          "GOS:使用 " + std::to_string(samples.response.size()) + " 个样本(剔除不完整 " +
              std::to_string(samples.incomplete) + " 个、异常值 " + std::to_string(samples.outliers) + " 个)," +
              std::to_string(settings.covariates.size()) + " 个协变量," + std::to_string(settings.kappas.size()) +
              " 个 κ × " + std::to_string(settings.nrepeat) + " 次重复。");
  if (grid_mode && grid.incomplete > 0) {
    const std::string n = std::to_string(grid.incomplete);
    ctx.warn(n + " grid cells with missing covariates were left out (their results are NA).",
             n + " 个格元的协变量有缺失,未参与计算(结果为 NA)。");
  }

  GosResult result;
  // Sets result.lambda, which predict_at_lambda reads next.
  cross_validate(settings, samples, ctx, result);

  if (grid_mode) {
    predict_at_lambda(samples.covariates, samples.response, grid.covariates, ctx, result);
    result.rows = grid.rows;
  } else {
    // Hold-out mode predicts the test part of repeat 1's split, trained on that split's training
    // part.
    const Split split = split_train_test(samples, 1, settings.nsplit);
    predict_at_lambda(split.training_covariates, split.training_response, split.test_covariates, ctx, result);
    // Test positions index the used samples; samples.rows maps them to samples-table rows.
    for (std::size_t k : split.test) result.rows.push_back(samples.rows[k]);
    result.observed = split.test_response;
  }
  // Sets the final progress value, which gos_fast's last task leaves unreported.
  ctx.progress(1.0, "");

  const std::string lambda = format_g7(result.lambda);
  const std::string n = std::to_string(result.rows.size());
  if (grid_mode) {
    ctx.log("GOS: λ = " + lambda + "; " + n + " grid cells predicted.", "GOS:λ = " + lambda + ";已预测 " + n + " 个格元。");
  } else {
    ctx.log("GOS: λ = " + lambda + "; " + n + " held-out samples predicted (no grid given).",
            "GOS:λ = " + lambda + ";已预测 " + n + " 个留出样本(未提供格网)。");
  }

  std::size_t unpredicted = 0;
  // A NaN prediction comes from the 0 / 0 case of the kernel, where every kept similarity is 0.
  for (const double p : result.predictions) unpredicted += std::isnan(p) ? 1 : 0;
  if (unpredicted > 0) {
    const std::string k = std::to_string(unpredicted);
    ctx.warn(k + " of the " + n + " predicted points have no prediction (NA): their similarities to every training "
                 "sample underflow to 0 (covariate values far outside the samples').",
             n + " 个预测点中有 " + k + " 个没有预测值(NA):它们与全部训练样本的相似度下溢为 0(协变量取值远离样本)。");
  }

  Result out = gos_tables(settings, samples, grid_mode ? &grid : nullptr, result);
  out.documents.push_back({"kappa_rmse_chart", kappa_rmse_chart(settings, result).dump()});
  if (grid_mode) {
    // The map settings are read only here, after the prediction.
    const TableView& grid_table = inputs.table(settings.grid);
    // A second chart is built because gos_maps takes its own copy by move.
    Json chart = kappa_rmse_chart(settings, result);
    // The geographic flag and map units are read only in grid mode, where the maps use them.
    const bool geographic = params.geographic(settings.grid);
    const std::string units = params.map_units();
    std::string page = gos_maps(settings, result, grid_table, std::move(chart), geographic, units, params, inputs, ctx);
    if (!page.empty()) out.documents.push_back({"predictionplot", std::move(page)});
  }
  return out;
}

}  // namespace velmor::methods::gos
