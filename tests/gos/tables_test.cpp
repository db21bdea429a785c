// The gos tables and fields: built directly from hand-made records, and from
// runs of the shipped example in grid and hold-out mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gos_support.hpp"
#include "methods/gos/tables.hpp"
#include "rcompat/rinterface.hpp"
#include "run_support.hpp"
#include "support/numbers.hpp"

namespace {

using velmor::Mode;
using velmor::TableBuffer;
using namespace velmor::methods::gos;
using velmor::testing::column;
using velmor::testing::GosRun;
using velmor::testing::output;
using velmor::testing::run_gos_on;

using velmor::testing::kInf;

// Separates the NA marker from an ordinary NaN. The reduction test expects a NaN that is not NA,
// and std::isnan alone cannot tell the two apart.
bool is_r_na(double v) { return velmor_is_na_real(v); }

// Hand-made inputs for gos_tables: three kappas with four repeats each, and a 35-row sample table
// of which 31 rows are used. Four predictions sit on scattered table rows, so each table's
// contents can be checked value by value.
struct HandRecords {
  Settings settings;
  SampleData samples;
  GosResult result;
  HandRecords() {
    settings.samples = "samples";
    settings.kappas = {0.05, 0.2, 1.0};
    settings.nrepeat = 4;
    settings.nsplit = 0.5;
    settings.zeta = 0.99;
    // zeta_index 2 picks the third of the six uncertainty fields, which the summary reports as
    // uncertainty99.
    settings.zeta_index = 2;
    // 31 responses give n_used 31. The summary then expects n_train 15, half of 31 rounded down.
    samples.response.assign(31, 1.0);
    samples.table_rows = 35;
    samples.incomplete = 3;
    samples.outliers = 1;
    // The lowest CV RMSE, 0.4, sits at index 1, matching lambda_index 1 and lambda 0.2, so only
    // the second kappa is flagged optimal.
    result.cv_rmse = {0.5, 0.4, 0.6};
    result.rmse_by_repeat = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    result.lambda_index = 1;
    result.lambda = 0.2;
    // A tiny value, an NA, a zero and 2.0. Each tests how a prediction lands in the field table
    // and, under dolog, on the original scale.
    result.predictions = {1e-9, velmor_na_real(), 0.0, 2.0};
    // Field z starts with 0.1 × z, so the fifth field, uncertainty99.9, holds 0.4 for the first
    // prediction, which lands on table row 4.
    for (std::size_t z = 0; z < 6; ++z) result.uncertainties[z] = {0.1 * z, 0.2, 0.3, 0.4};
    // Prediction i goes to table row rows[i]: 1e-9 to row 4, the NA to row 0, 0.0 to row 33 and
    // 2.0 to row 7. Rows listed nowhere stay NA.
    result.rows = {4, 0, 33, 7};
    result.observed = {1.5, 2.5, 3.5, 4.5};
  }
};

TEST(GosTables, KappaTablesAndSummary) {
  const HandRecords h;
  // A null grid gives hold-out mode: the field table is named holdout and n_grid_incomplete is NA.
  const velmor::Result out = gos_tables(h.settings, h.samples, nullptr, h.result);
  std::vector<std::string> ids;
  for (const auto& o : out.outputs) ids.push_back(o.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"kappa_rmse", "kappa_rmse_repeats", "accuracy", "holdout", "summary"}));
  EXPECT_TRUE(out.documents.empty());
  EXPECT_EQ(column(output(out, "kappa_rmse"), "optimal").int_values, (std::vector<std::int32_t>{0, 1, 0}));
  // Long form of rmse_by_repeat: each kappa is repeated once per repeat, repeats count from 1, and
  // rows run kappa by kappa.
  const auto& repeats = output(out, "kappa_rmse_repeats");
  EXPECT_EQ(column(repeats, "kappa").double_values,
            (std::vector<double>{0.05, 0.05, 0.05, 0.05, 0.2, 0.2, 0.2, 0.2, 1, 1, 1, 1}));
  EXPECT_EQ(column(repeats, "repeat").int_values, (std::vector<std::int32_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(column(repeats, "rmse").double_values, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  const auto& summary = output(out, "summary");
  EXPECT_EQ(*column(summary, "mode").string_values[0], "holdout");
  const struct {
    const char* name;
    std::int32_t value;
  } ints[] = {{"n_samples", 35}, {"n_incomplete", 3}, {"n_outliers", 1}, {"n_used", 31},   {"n_train", 15},
              {"n_kappa", 3},    {"nrepeat", 4},      {"n_predicted", 4}, {"n_grid_incomplete", velmor::na_integer}};
  for (const auto& i : ints) EXPECT_EQ(column(summary, i.name).int_values, std::vector<std::int32_t>{i.value}) << i.name;
  EXPECT_EQ(*column(summary, "uncertainty_field").string_values[0], "uncertainty99");
}

TEST(GosTables, ReductionsInPlainArithmetic) {
  HandRecords h;
  // GOS MAE 2 against BCS 4 gives (4 − 2) / 4 × 100 = 50, and against MLR 0 it gives −Inf. GOS
  // RMSE 0 against BCS 0 gives 0 / 0, while against MLR 5 it gives (5 − 0) / 5 × 100 = 100.
  h.result.gos_mae = 2;
  h.result.gos_rmse = 0;
  h.result.bcs_mae = 4;
  h.result.bcs_rmse = 0;  // both zero: NaN
  h.result.mlr_mae = 0;   // GOS positive: -Inf
  h.result.mlr_rmse = 5;
  const velmor::Result out = gos_tables(h.settings, h.samples, nullptr, h.result);
  const auto& acc = output(out, "accuracy");
  EXPECT_EQ(column(acc, "model").string_values,
            (std::vector<std::optional<std::string>>{"GOS", "BCS", "MLR"}));
  const auto& kappa = column(acc, "kappa").double_values;
  EXPECT_EQ(kappa[0], 0.2);
  EXPECT_EQ(kappa[1], 1.0);
  EXPECT_TRUE(is_r_na(kappa[2]));
  const auto& mae = column(acc, "mae_reduction_pct").double_values;
  const auto& rmse = column(acc, "rmse_reduction_pct").double_values;
  // The GOS row's own reductions are NA, not 0.
  EXPECT_TRUE(is_r_na(mae[0]) && is_r_na(rmse[0]));
  EXPECT_EQ(mae[1], 50.0);
  EXPECT_EQ(mae[2], -kInf);
  // The 0 / 0 case must stay a plain NaN, never the NA marker.
  EXPECT_TRUE(std::isnan(rmse[1]) && !is_r_na(rmse[1]));
  EXPECT_EQ(rmse[2], 100.0);
}

TEST(GosTables, FieldsFollowTheInputRows) {
  HandRecords h;
  // The log run adds gos_pred_original_scale, so the table grows from 8 columns (observed,
  // prediction, six uncertainty fields) to 9.
  for (bool dolog : {false, true}) {
    h.settings.dolog = dolog;
    const velmor::Result out = gos_tables(h.settings, h.samples, nullptr, h.result);
    const auto& fields = output(out, "holdout");
    EXPECT_EQ(fields.input, "samples");
    EXPECT_EQ(fields.columns.size(), dolog ? 9u : 8u);
    const auto& pred = column(fields, "gos_pred").double_values;
    // Field tables span every sample-table row (35), not only the 31 used or the 4 predicted.
    ASSERT_EQ(pred.size(), 35u);
    EXPECT_EQ(pred[4], 1e-9);
    EXPECT_EQ(pred[33], 0.0);
    for (std::size_t r : {1, 2, 3, 34}) EXPECT_TRUE(is_r_na(pred[r])) << r;
    EXPECT_EQ(column(fields, "gos_observed").double_values[7], 4.5);
    EXPECT_EQ(column(fields, "uncertainty99.9").double_values[4], 0.4);
    if (dolog) {
      const auto& original = column(fields, "gos_pred_original_scale").double_values;
      // The original scale is exp of the prediction: 1e-9 gives 1 + 1e-9, 0 gives 1 and 2 gives
      // e².
      EXPECT_EQ(original[4], 1 + 1e-9);
      EXPECT_EQ(original[33], 1.0);
      EXPECT_EQ(original[7], std::exp(2.0));
      EXPECT_EQ(std::memcmp(&original[0], &h.result.predictions[1], sizeof(double)), 0);  // NA with its payload
    }
  }
  // In grid mode the field table is named prediction and takes its input name and its 40 rows from
  // the grid. It has no observed column (7 columns, 8 with dolog), and the summary reports the
  // grid's 2 incomplete rows.
  GridData grid;
  grid.table_rows = 40;
  grid.incomplete = 2;
  h.settings.grid = "grid";
  h.settings.dolog = false;
  const velmor::Result out = gos_tables(h.settings, h.samples, &grid, h.result);
  const auto& fields = output(out, "prediction");
  EXPECT_EQ(fields.input, "grid");
  EXPECT_EQ(fields.columns.size(), 7u);
  EXPECT_EQ(column(fields, "gos_pred").double_values.size(), 40u);
  h.settings.dolog = true;
  EXPECT_EQ(output(gos_tables(h.settings, h.samples, &grid, h.result), "prediction").columns.size(), 8u);
  EXPECT_EQ(column(output(out, "summary"), "n_grid_incomplete").int_values[0], 2);
  EXPECT_EQ(*column(output(out, "summary"), "mode").string_values[0], "grid");
}

// Grid mode with zeta 0.95, and hold-out mode with dolog, so the holdout table carries
// gos_pred_original_scale next to gos_observed.
const char kGridParams[] = R"({"samples": "samples", "grid": "grid", "y": "y", "x": ["a", "b", "c"], "zeta": 0.95})";
const char kHoldoutParams[] =
    R"({"samples": "samples", "y": "y", "x": ["a", "b", "c"], "dolog": true, "dooutlier": true})";

// Expected column name and the numeric type code the Output column records.
struct ColumnShape {
  const char* name;
  std::int32_t type;
};

// Checks the count first so the loop never indexes past the real columns. A failed ASSERT returns
// only from this helper, and the caller goes on.
void expect_shape(const velmor::Output& o, std::vector<ColumnShape> shape) {
  ASSERT_EQ(o.columns.size(), shape.size()) << o.id;
  for (std::size_t c = 0; c < shape.size(); ++c) {
    EXPECT_EQ(o.columns[c].name, shape[c].name) << o.id;
    EXPECT_EQ(o.columns[c].type, shape[c].type) << o.id << " " << shape[c].name;
  }
}

TEST(GosExample, OutputsInOrderWithTheirColumns) {
  const TableBuffer samples = velmor::testing::example_table("samples.csv", "samples");
  const TableBuffer grid = velmor::testing::example_table("grid.csv", "grid");
  // Both modes must give the same five outputs, differing only in the field table's name and its
  // observed and original-scale columns.
  for (const bool grid_mode : {true, false}) {
    const GosRun run = grid_mode ? run_gos_on({&samples, &grid}, kGridParams) : run_gos_on({&samples}, kHoldoutParams);
    const auto& o = run.result.outputs;
    ASSERT_EQ(o.size(), 5u);
    expect_shape(o[0], {{"kappa", 0}, {"cv_rmse", 0}, {"optimal", 2}});
    expect_shape(o[1], {{"kappa", 0}, {"repeat", 1}, {"rmse", 0}});
    expect_shape(o[2], {{"model", 4}, {"kappa", 0}, {"mae", 0}, {"rmse", 0}, {"mae_reduction_pct", 0},
                        {"rmse_reduction_pct", 0}});
    std::vector<ColumnShape> fields;
    if (!grid_mode) fields.push_back({"gos_observed", 0});
    fields.push_back({"gos_pred", 0});
    if (!grid_mode) fields.push_back({"gos_pred_original_scale", 0});
    for (const char* u : {"uncertainty90", "uncertainty95", "uncertainty99", "uncertainty99.5", "uncertainty99.9",
                          "uncertainty100"}) {
      fields.push_back({u, 0});
    }
    EXPECT_EQ(o[3].id, grid_mode ? "prediction" : "holdout");
    EXPECT_EQ(o[3].kind, 1);
    expect_shape(o[3], fields);
    expect_shape(o[4], {{"mode", 4}, {"n_samples", 1}, {"n_incomplete", 1}, {"n_outliers", 1}, {"n_used", 1},
                        {"n_train", 1}, {"n_kappa", 1}, {"nrepeat", 1}, {"nsplit", 0}, {"lambda", 0},
                        {"n_predicted", 1}, {"n_grid_incomplete", 1}, {"zeta", 0}, {"uncertainty_field", 4}});
    const auto& optimal = column(o[0], "optimal").int_values;
    // Exactly one kappa is flagged optimal.
    EXPECT_EQ(std::count(optimal.begin(), optimal.end(), 1), 1);
    const auto& summary = o[4];
    EXPECT_EQ(column(summary, "n_samples").int_values[0], 200);
    EXPECT_EQ(column(summary, "n_incomplete").int_values[0], 2);
    if (grid_mode) {
      EXPECT_EQ(column(summary, "n_predicted").int_values[0], 2460);
      EXPECT_EQ(column(summary, "n_grid_incomplete").int_values[0], 40);
      // Incomplete grid rows keep NA in every field.
      const auto& pred = column(o[3], "gos_pred").double_values;
      EXPECT_EQ(std::count_if(pred.begin(), pred.end(), is_r_na), 40);
    } else {
      const std::int32_t used = column(summary, "n_used").int_values[0];
      // Hold-out predicts the rows not trained on, used − used / 2 (16 of 31, say), and the field
      // table holds exactly that many non-NA predictions.
      EXPECT_EQ(column(summary, "n_predicted").int_values[0], used - used / 2);
      EXPECT_EQ(column(summary, "n_grid_incomplete").int_values[0], velmor::na_integer);
      const auto& pred = column(o[3], "gos_pred").double_values;
      EXPECT_EQ(std::count_if(pred.begin(), pred.end(), [](double v) { return !is_r_na(v); }), used - used / 2);
    }
  }
}

// Each mode runs with 1, 2 and 8 threads in normal mode and once in serial mode. Every result must
// match the one-thread normal run bit for bit, and progress stages and English log texts must not
// change either.
TEST(GosExample, ThreadCountsAndRunModesGiveTheSameBytes) {
  const TableBuffer samples = velmor::testing::example_table("samples.csv", "samples");
  const TableBuffer grid = velmor::testing::example_table("grid.csv", "grid");
  for (const bool grid_mode : {true, false}) {
    const auto run = [&](int threads, Mode mode) {
      return grid_mode ? run_gos_on({&samples, &grid}, kGridParams, threads, mode)
                       : run_gos_on({&samples}, kHoldoutParams, threads, mode);
    };
    const GosRun base = run(1, Mode::normal);
    for (int threads : {2, 8}) {
      const GosRun other = run(threads, Mode::normal);
      EXPECT_TRUE(velmor::testing::same_bits(base.result, other.result)) << threads;
      EXPECT_EQ(velmor::testing::stage_starts(other.progress),
                velmor::testing::stage_starts(base.progress));
    }
    const GosRun serial = run(1, Mode::serial);
    EXPECT_TRUE(velmor::testing::same_bits(base.result, serial.result));
    ASSERT_EQ(serial.logs.size(), base.logs.size());
    for (std::size_t i = 0; i < base.logs.size(); ++i) EXPECT_EQ(serial.logs[i].en, base.logs[i].en);
    // Normal mode reports one stage per repeat, 0.2 apart from 0.02, then accuracy at 0.65 and
    // prediction at 0.7.
    EXPECT_EQ(velmor::testing::stage_starts(base.progress), (std::vector<std::string>{"0.02 repeat 1", "0.22 repeat 2", "0.42 repeat 3",
                                                       "0.65 accuracy", "0.7 prediction", "1 "}));
    // Serial mode reports one stage per kappa instead, six spaced evenly from 0.02 by 0.5 / 6,
    // e.g. 0.02 + 0.0833… = 0.1033333333 for the second. The empty-text stage at 1 closes both
    // lists.
    EXPECT_EQ(serial.progress,
              (std::vector<std::string>{"0.02 κ = 0.01", "0.1033333333 κ = 0.03", "0.1866666667 κ = 0.05",
                                        "0.27 κ = 0.08", "0.3533333333 κ = 0.2", "0.4366666667 κ = 1",
                                        "0.52 accuracy", "0.72 prediction", "1 "}));
  }
}

}  // namespace
