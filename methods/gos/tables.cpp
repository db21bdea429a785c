// The gos outputs. Counts are 64-bit in the records and written as 32-bit
// integers; the run function has checked that the tables fit.
#include "methods/gos/tables.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "methods/gos/kernel.hpp"
#include "rcompat/rinterface.hpp"

namespace velmor::methods::gos {

// The order of these names is also the index order of GosResult::uncertainties in add_fields and
// of settings.zeta_index in add_summary, so all three must agree.
const std::array<std::string_view, 6> kUncertaintyNames = {"uncertainty90",   "uncertainty95",   "uncertainty99",
                                                           "uncertainty99.5", "uncertainty99.9", "uncertainty100"};

namespace {

// Narrows the 64-bit sample counts for the summary table without any check of its own.
std::int32_t as_int(std::int64_t v) { return static_cast<std::int32_t>(v); }

// (baseline - gos) / baseline * 100 in plain double arithmetic: a zero baseline
// gives -Inf or NaN, never NA.
double reduction(double baseline, double gos) { return (baseline - gos) / baseline * 100.0; }

// Writes two tables: "kappa_rmse" with one row per κ, and "kappa_rmse_repeats" with one row per
// pair of κ and repeat. For example, 4 kappas with 10 repeats each give 40 rows there, with repeat
// running 1 to 10 within each κ.
void add_kappa_tables(Result& out, const Settings& settings, const GosResult& result) {
  const std::size_t nk = settings.kappas.size();
  std::vector<std::int32_t> optimal(nk);
  // The flag is an exact double comparison with result.lambda, so a κ is marked only if it equals
  // lambda bit for bit. Duplicate kappas equal to lambda are all marked.
  for (std::size_t i = 0; i < nk; ++i) optimal[i] = settings.kappas[i] == result.lambda ? 1 : 0;
  Output& table = out.add_table("kappa_rmse");
  table.columns.push_back(Column::doubles("kappa", settings.kappas));
  table.columns.push_back(Column::doubles("cv_rmse", result.cv_rmse));
  table.columns.push_back(Column::logicals("optimal", std::move(optimal)));

  std::vector<double> kappa, rmse;
  std::vector<std::int32_t> repeat;
  for (std::size_t i = 0; i < nk; ++i) {
    // Each κ uses the length of its own repeat list, so the long table has as many rows as all
    // these lists together.
    for (std::size_t r = 0; r < result.rmse_by_repeat[i].size(); ++r) {
      kappa.push_back(settings.kappas[i]);
      repeat.push_back(static_cast<std::int32_t>(r + 1));
      rmse.push_back(result.rmse_by_repeat[i][r]);
    }
  }
  Output& repeats = out.add_table("kappa_rmse_repeats");
  repeats.columns.push_back(Column::doubles("kappa", std::move(kappa)));
  repeats.columns.push_back(Column::ints("repeat", std::move(repeat)));
  repeats.columns.push_back(Column::doubles("rmse", std::move(rmse)));
}

// The rows are GOS, BCS and MLR. BCS is reported at κ = 1 and MLR has no κ (NA). The reduction
// columns compare GOS with each baseline, and the GOS row itself is NA. Example: bcs_rmse 2.0 and
// gos_rmse 1.5 give (2.0 − 1.5) / 2.0 × 100 = 25.
void add_accuracy(Result& out, const GosResult& r) {
  Output& table = out.add_table("accuracy");
  table.columns.push_back(Column::strings("model", {"GOS", "BCS", "MLR"}));
  table.columns.push_back(Column::doubles("kappa", {r.lambda, 1.0, R_NaReal}));
  table.columns.push_back(Column::doubles("mae", {r.gos_mae, r.bcs_mae, r.mlr_mae}));
  table.columns.push_back(Column::doubles("rmse", {r.gos_rmse, r.bcs_rmse, r.mlr_rmse}));
  table.columns.push_back(Column::doubles(
      "mae_reduction_pct", {R_NaReal, reduction(r.bcs_mae, r.gos_mae), reduction(r.mlr_mae, r.gos_mae)}));
  table.columns.push_back(Column::doubles(
      "rmse_reduction_pct", {R_NaReal, reduction(r.bcs_rmse, r.gos_rmse), reduction(r.mlr_rmse, r.gos_rmse)}));
}

// Each column is spread back onto the full input table. It starts as all NA, and value k goes to
// row r.rows[k], so rows that were not predicted stay NA. Example: 5 table rows and r.rows = {0,
// 3} give values at rows 0 and 3 and NA elsewhere. at() throws std::out_of_range for a row index
// past the table.
void add_fields(Result& out, const Settings& settings, const SampleData& samples, const GridData* grid,
                const GosResult& r) {
  const std::int64_t rows = grid ? grid->table_rows : samples.table_rows;
  const auto spread = [&](std::string name, const std::vector<double>& values) {
    std::vector<double> column(static_cast<std::size_t>(rows), R_NaReal);
    for (std::size_t k = 0; k < r.rows.size(); ++k) column.at(r.rows[k]) = values[k];
    return Column::doubles(std::move(name), std::move(column));
  };
  Output& fields = grid ? out.add_fields("prediction", settings.grid) : out.add_fields("holdout", settings.samples);
  // Only hold-out mode has observed responses to show next to the predictions.
  if (!grid) fields.columns.push_back(spread("gos_observed", r.observed));
  fields.columns.push_back(spread("gos_pred", r.predictions));
  if (settings.dolog) {
    std::vector<double> original(r.predictions.size());
    // With dolog the predictions are on the log scale, so an extra column maps them back with
    // exp_near_zero. The uncertainty columns are not back-transformed.
    for (std::size_t k = 0; k < original.size(); ++k) original[k] = exp_near_zero(r.predictions[k]);
    fields.columns.push_back(spread("gos_pred_original_scale", original));
  }
  for (std::size_t z = 0; z < kUncertaintyNames.size(); ++z) {
    fields.columns.push_back(spread(std::string(kUncertaintyNames[z]), r.uncertainties[z]));
  }
}

// Writes a one-row table that describes the run.
void add_summary(Result& out, const Settings& settings, const SampleData& samples, const GridData* grid,
                 const GosResult& r) {
  const auto used = static_cast<double>(samples.response.size());
  Output& table = out.add_table("summary");
  table.columns.push_back(Column::strings("mode", {grid ? "grid" : "holdout"}));
  table.columns.push_back(Column::ints("n_samples", {as_int(samples.table_rows)}));
  table.columns.push_back(Column::ints("n_incomplete", {as_int(samples.incomplete)}));
  table.columns.push_back(Column::ints("n_outliers", {as_int(samples.outliers)}));
  table.columns.push_back(Column::ints("n_used", {static_cast<std::int32_t>(samples.response.size())}));
  // n_train is floored, so for example nsplit 0.7 with 143 samples used gives floor(100.1) = 100.
  table.columns.push_back(Column::ints("n_train", {static_cast<std::int32_t>(std::floor(settings.nsplit * used))}));
  table.columns.push_back(Column::ints("n_kappa", {static_cast<std::int32_t>(settings.kappas.size())}));
  table.columns.push_back(Column::ints("nrepeat", {settings.nrepeat}));
  table.columns.push_back(Column::doubles("nsplit", {settings.nsplit}));
  table.columns.push_back(Column::doubles("lambda", {r.lambda}));
  table.columns.push_back(Column::ints("n_predicted", {static_cast<std::int32_t>(r.rows.size())}));
  // In hold-out mode there is no grid, so this cell is the integer NA.
  table.columns.push_back(Column::ints("n_grid_incomplete", {grid ? as_int(grid->incomplete) : na_integer}));
  table.columns.push_back(Column::doubles("zeta", {settings.zeta}));
  table.columns.push_back(
      Column::strings("uncertainty_field", {std::string(kUncertaintyNames[settings.zeta_index])}));
}

}  // namespace

// Adds the outputs in a fixed order: the κ tables, accuracy, the prediction or hold-out fields,
// then the summary.
Result gos_tables(const Settings& settings, const SampleData& samples, const GridData* grid, const GosResult& result) {
  Result out;
  add_kappa_tables(out, settings, result);
  add_accuracy(out, result);
  add_fields(out, settings, samples, grid, result);
  add_summary(out, settings, samples, grid, result);
  return out;
}

}  // namespace velmor::methods::gos
