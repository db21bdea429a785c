// The cv step of sda and sdo: outputs and documents in order, the grid
// prediction (masked cells, pred_diff, no usable cell), the grid variables
// against the field step's, the step's failures and refused catalogues, and
// equal results across run modes and thread counts, with cancellation.
#include "methods/sd/cv_step.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "gcf/model/arith.hpp"
#include "gcf/model/fit.hpp"
#include "gcf/model/model_data.hpp"
#include "sd_support.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"
#include "support/temp_files.hpp"

namespace sd_cv_step_tests {

using velmor::Column;
using velmor::Context;
using velmor::Error;
using velmor::LogLine;
using velmor::Mode;
using velmor::Output;
using velmor::Params;
using velmor::Result;
using velmor::TableBuffer;
using velmor::methods::sd::testing::Request;
using velmor::methods::sd::testing::xy_table;

// Bit pattern every unpredicted cell must carry. The test at 945 compares bits against it even for
// cells whose input was a plain NaN or an infinity, so those cells come out as this exact value,
// not as the NaN they went in with.
const double NA = velmor_na_real();

// Files of one test program run, removed with the directory at exit.
const velmor::testing::TempDir& files() {
  // Built on the first call and kept until the program ends. Every catalogue file written by
  // cv_params lands in this one directory, so files from earlier tests are still there when later
  // tests reuse their names.
  static const velmor::testing::TempDir f;
  return f;
}

// Linear search that returns the first output with the given id, or null when there is none. Most
// callers dereference the result directly, so the named output must be there.
const Output* find_output(const Result& r, const std::string& id) {
  for (const Output& o : r.outputs)
    if (o.id == id) return &o;
  return nullptr;
}

// Same first-match search over an output's columns by name, returning null when no column has the
// name.
const Column* find_column(const Output& o, const std::string& name) {
  for (const Column& c : o.columns)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> column_names(const Output& o) {
  std::vector<std::string> names;
  for (const Column& c : o.columns) names.push_back(c.name);
  return names;
}

// Formats one cell the way a saved CSV holds it. Type 0 is the double column: NaN becomes NA, and
// %.17g gives enough digits for the text to read back to the same double. A missing string is NA.
// A string with a comma, quote or newline is quoted, and inner quotes are doubled, so a"b becomes
// "a""b".
std::string csv_cell(const Column& c, std::size_t i) {
  if (c.type == 0) {
    if (std::isnan(c.double_values[i])) return "NA";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", c.double_values[i]);
    return buf;
  }
  const std::optional<std::string>& s = c.string_values[i];
  if (!s) return "NA";
  if (s->find_first_of(",\"\n") == std::string::npos) return *s;
  std::string q = "\"";
  for (char ch : *s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

// The field step's table "catalog" as the host saves it.
std::string catalog_csv(const Output& catalog) {
  // Writes a header of column names, then one line per row. Every line ends with a newline, which
  // edited_catalog relies on when it splits the text. The row count is read from the first column,
  // so the catalogue needs at least one.
  std::string text;
  for (std::size_t c = 0; c < catalog.columns.size(); ++c) text += (c ? "," : "") + catalog.columns[c].name;
  text += "\n";
  for (std::size_t i = 0; i < catalog.columns[0].size(); ++i) {
    for (std::size_t c = 0; c < catalog.columns.size(); ++c) text += (c ? "," : "") + csv_cell(catalog.columns[c], i);
    text += "\n";
  }
  return text;
}

// Smooth elevation surface with a cross term, so no single axis explains it. Rain adds a spike of
// 12 wherever int(3i + 5j) mod 11 is 3. For example, i = 1, j = 0 gives 3, so that cell gets the
// spike.
double elev_at(double i, double j) { return 100 + 8 * std::sin(i * 0.5) + 5 * std::cos(j * 0.7) + 0.3 * i * j; }
double rain_at(double i, double j) {
  return 50 + 10 * std::cos(i * 0.3 + j * 0.2) + (static_cast<int>(i * 3 + j * 5) % 11 == 3 ? 12 : 0);
}

// The grid is 24 by 16, which is 384 cells. Several tests below assert that count and the
// 60-sample count directly.
constexpr int kNx = 24;
constexpr int kNy = 16;
constexpr int kSamples = 60;

// Grid position (i, j) as coordinates: unit cells for sdo, 0.02 degrees for sda.
double to_x(bool sda, double i) { return sda ? 110 + 0.02 * i : i; }
// For sda the grid spans 110 to 110.46 in x and 30 to 30.30 in y. For sdo the coordinates are the
// indices themselves.
double to_y(bool sda, double j) { return sda ? 30 + 0.02 * j : j; }

// A 24 x 16 grid of elev and rain; `edit` may change any cell's x, y, elev or
// rain before the table is made.
using CellEdit = std::function<void(std::size_t cell, double& x, double& y, double& elev, double& rain)>;
// Cells run row by row with i changing fastest, so the cell index is j * 24 + i. The edit callback
// gets that index, read as x.size() before the push. With with_rain false the rain column is left
// out entirely, not filled with NA.
TableBuffer grid_table(bool sda, const CellEdit& edit = {}, bool with_rain = true) {
  std::vector<double> x, y, elev, rain;
  for (int j = 0; j < kNy; ++j)
    for (int i = 0; i < kNx; ++i) {
      double cx = to_x(sda, i), cy = to_y(sda, j), e = elev_at(i, j), r = rain_at(i, j);
      if (edit) edit(x.size(), cx, cy, e, r);
      x.push_back(cx);
      y.push_back(cy);
      elev.push_back(e);
      rain.push_back(r);
    }
  std::vector<Column> more{Column::doubles("elev", elev)};
  if (with_rain) more.push_back(Column::doubles("rain", rain));
  return xy_table("cells", x, y, std::move(more));
}

// What the field step gives for 60 scattered samples that carry elev only,
// and the samples table of the later steps with a made-up response.
struct Scenario {
  bool sda = false;
  std::string field_params;  // without samples, grid and step
  TableBuffer samples{"pts", {}};
  std::string catalog;  // CSV text
  // Every column name from the field step's variables output except rain. These become the
  // request's candidates list.
  std::vector<std::string> candidates;
};

std::string field_settings(bool sda) {
  // JSON members without braces, spliced into both the field-step requests and the comparison at
  // 980. sda adds quantiles and sdo adds s.
  return sda ? R"("covariates":["elev","rain"],"buffers":[3,6],"quantiles":[0.1,0.5,0.9])"
             : R"("covariates":["elev","rain"],"buffers":[2,4],"s":1)";
}

// Through the method's entry, or straight into the cv step with `method`.
Result run_step(bool sda, const std::string& params, const std::vector<TableBuffer>& tables, Context& ctx,
                const velmor::methods::sd::Method* method = nullptr) {
  // Three routes: with a method, straight into run_cv_step; otherwise the public sda or sdo entry.
  // validate_result runs only when the step returns. A failure thrown by the step skips it and
  // reaches the caller, where failure_of catches it.
  Request req(tables);
  const Params p = Params::parse(params);
  Result r = method != nullptr ? velmor::methods::sd::run_cv_step(p, *req.inputs, ctx, *method)
             : sda             ? velmor::methods::sd::run_sda(p, *req.inputs, ctx)
                               : velmor::methods::sd::run_sdo(p, *req.inputs, ctx);
  velmor::validate_result(r, *req.inputs);
  return r;
}

Scenario make_scenario(bool sda) {
  // Builds the field step's output once per method, then attaches a synthetic response that
  // depends on some of its variables. The cv step should then have something real to select.
  Scenario s;
  s.sda = sda;
  std::vector<double> x, y, elev;
  for (int k = 0; k < kSamples; ++k) {
    // Sample positions come from the fractional parts of multiples of two fixed constants, scaled
    // to 0..23 and 0..15. This scatters 60 points deterministically across the grid, off the cell
    // centres.
    const double u = std::fmod((k + 1) * 0.6180339887498949, 1.0) * (kNx - 1);
    const double v = std::fmod((k + 1) * 0.7548776662466927, 1.0) * (kNy - 1);
    x.push_back(to_x(sda, u));
    y.push_back(to_y(sda, v));
    // elev is read from the same surface as the grid, so sample and cell values are consistent.
    // The samples carry no rain of their own; rain comes from the field step.
    elev.push_back(elev_at(u, v));
  }
  const TableBuffer field_samples = xy_table("pts", x, y, {Column::doubles("elev", elev)});
  // One thread, normal mode: the catalogue and variables are fixed before any test varies threads
  // or modes.
  Context ctx(1, Mode::normal);
  const Result field = run_step(sda, R"({"samples":"pts","grid":"cells",)" + field_settings(sda) + "}",
                                {field_samples, grid_table(sda)}, ctx);
  const Output& vars = *find_output(field, "variables");
  s.catalog = catalog_csv(*find_output(field, "catalog"));

  // A generated variable the response leans on. find_column is dereferenced, so the field step
  // must produce this exact name for the method's settings.
  const std::string driver = sda ? "rain_b6t0.9" : "rain_p_b4";
  const std::vector<double>& d = find_column(vars, driver)->double_values;
  const std::vector<double>& rain = find_column(vars, "rain")->double_values;
  std::vector<double> response;
  for (int k = 0; k < kSamples; ++k)
    response.push_back(2 + 0.05 * elev[k] + 0.1 * rain[k] + 0.4 * d[k] + 0.3 * std::sin(k * 12.9898));
  std::vector<Column> cols{Column::doubles("elev", elev)};
  for (const Column& c : vars.columns) {
    cols.push_back(c);
    if (c.name != "rain") s.candidates.push_back(c.name);
  }
  cols.push_back(Column::doubles("yield", response));
  // Column order is elev, then every variable from the field step in its order, then yield.
  s.samples = xy_table("pts", x, y, std::move(cols));
  return s;
}

const Scenario& scenario(bool sda) {
  // Both statics live in one function, so the first call for either method builds both scenarios.
  // Each field step then runs once per program.
  static const Scenario a = make_scenario(true);
  static const Scenario o = make_scenario(false);
  return sda ? a : o;
}

std::string quoted_list(const std::vector<std::string>& names) {
  // Produces ["a","b"] from {"a", "b"}, with no escaping of quotes inside names.
  std::string t = "[";
  for (std::size_t i = 0; i < names.size(); ++i) t += (i ? ",\"" : "\"") + names[i] + "\"";
  return t + "]";
}

// The cv request over the scenario; the members of `extra` are added or
// replace those of the request.
std::string cv_params(const Scenario& s, const std::string& extra = "", const std::string& catalog_text = "") {
  // The file name joins the method with a hash of the text. The same catalogue text always maps to
  // the same file, and an edited one gets its own.
  const std::string& text = catalog_text.empty() ? s.catalog : catalog_text;
  const std::string path = files().write(
      std::string(s.sda ? "sda" : "sdo") + "_" + std::to_string(std::hash<std::string>{}(text)) + ".csv", text);
  // Base request: 3 folds, 40 trees, seed 3, and a block size of 12 for sda or 6 for sdo. The
  // tests read grid and samples through the tables named here.
  velmor::Json p = velmor::Json::parse(
      R"({"step":"cv","samples":"pts","covariates":["elev","rain"],"candidates":)" + quoted_list(s.candidates) +
      R"(,"catalog":")" + path + R"(","y":"yield","blockSize":)" + (s.sda ? "12" : "6") +
      R"(,"B":8,"ktop":3,"selectTrees":30,"seed":3,"grid":"cells","trees":40,"folds":3})");
  const velmor::Json more = velmor::Json::parse("{" + extra + "}");
  // Each member of extra overwrites the base member with the same key or is added. For example,
  // "folds":1 replaces the 3, and an unknown key reaches the step unchanged.
  for (const auto& [key, value] : more.members()) p.set(key, value);
  return p.dump();
}

// out is empty whenever the step failed. status, en and zh then hold the failure; on success
// status stays 0 and the texts stay empty.
struct CvRun {
  std::optional<Result> out;
  int status = 0;
  std::string en, zh;
  std::vector<LogLine> logs;
  double top = 0;  // highest progress reported
};

CvRun run_cv(const Scenario& s, const std::string& params, const TableBuffer& grid, int threads = 1,
             Mode mode = Mode::normal, std::function<bool(double, const char*)> cancel = {},
             const velmor::methods::sd::Method* method = nullptr) {
  CvRun run;
  // Every progress report raises top to the largest fraction seen, then asks the optional cancel
  // hook. Returning true from the hook is what ends the run with status 5 in the test at 1302.
  auto progress = [&run, cancel](double f, const char* text) {
    run.top = std::max(run.top, f);
    return cancel ? cancel(f, text) : false;
  };
  Context ctx(threads, mode, progress, velmor::methods::sd::testing::fast_clock);
  const velmor::testing::Failure f =
      velmor::testing::failure_of([&] { run.out = run_step(s.sda, params, {s.samples, grid}, ctx, method); });
  if (f.failed()) {
    run.status = f.status;
    run.en = f.en;
    run.zh = f.zh;
  }
  // Logs are taken whether or not the step failed. The test at 1033 checks them after a failure.
  run.logs = ctx.take_logs();
  return run;
}

CvRun run_cv(const Scenario& s, const std::string& params) { return run_cv(s, params, grid_table(s.sda)); }

// Exact match on the English text, not a prefix.
bool has_log(const CvRun& r, const std::string& en) {
  return std::any_of(r.logs.begin(), r.logs.end(), [&](const LogLine& l) { return l.en == en; });
}

// The parameter picks the method: true runs sda, false runs sdo. Every TEST_P below therefore runs
// once per method.
class CvStep : public ::testing::TestWithParam<bool> {
 protected:
  const Scenario& s() const { return scenario(GetParam()); }
  std::string id() const { return GetParam() ? "sda" : "sdo"; }
};

INSTANTIATE_TEST_SUITE_P(Methods, CvStep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "sda" : "sdo"; });

// ---- outputs -------------------------------------------------------------------

TEST_P(CvStep, OutputsDocumentsAndMessagesInOrder) {
  const CvRun r = run_cv(s(), cv_params(s()));
  ASSERT_TRUE(r.out) << r.en;
  std::vector<std::string> ids;
  for (const Output& o : r.out->outputs) ids.push_back(o.id);
  // The prediction comes first, then the selection, the variables at the cells, and the
  // cross-validation tables.
  EXPECT_EQ(ids, (std::vector<std::string>{"prediction", "selection", "gridVariables", "cv", "folds", "foldSelections",
                                           "oof"}));
  const Output& pred = r.out->outputs[0];
  // The prediction is tied to the grid input "cells", so its rows are the grid's rows.
  EXPECT_EQ(pred.kind, 1);
  EXPECT_EQ(pred.input, "cells");
  EXPECT_EQ(column_names(pred), (std::vector<std::string>{"pred_base", "pred_" + id(), "pred_diff"}));
  EXPECT_EQ(column_names(*find_output(*r.out, "oof")),
            (std::vector<std::string>{"sample_row", "y", "block", "fold_spatial", "oof_base_spatial",
                                      "oof_" + id() + "_spatial", "fold_random", "oof_base_random",
                                      "oof_" + id() + "_random"}));
  EXPECT_NE(find_column(*find_output(*r.out, "cv"), "R2_" + id()), nullptr);
  const Column& sample_row = *find_column(*find_output(*r.out, "oof"), "sample_row");
  // Rows of oof number the samples from 1, so the 60 samples run from 1 to 60.
  ASSERT_EQ(sample_row.int_values.size(), static_cast<std::size_t>(kSamples));
  EXPECT_EQ(sample_row.int_values.front(), 1);
  EXPECT_EQ(sample_row.int_values.back(), kSamples);

  std::vector<std::string> keys;
  for (const auto& d : r.out->documents) keys.push_back(d.key);
  if (GetParam()) {
    EXPECT_EQ(keys, (std::vector<std::string>{"predictionplot", "cvplot", "scatter"}));
  } else {
    EXPECT_EQ(keys, (std::vector<std::string>{"outliermaps", "predictionplot", "cvplot", "scatter"}));
    EXPECT_NE(r.out->documents[0].json.find(R"("id":"sdo-outliermaps")"), std::string::npos);
  }
  // Each document's JSON must equal its own parse-and-dump, so documents are written in that
  // canonical form.
  for (const auto& d : r.out->documents) EXPECT_EQ(velmor::Json::parse(d.json).dump(), d.json) << d.key;

  // The model input's count first, then the selection, then one per partition.
  ASSERT_GE(r.logs.size(), 4u);
  // rfind with position 0 is a prefix test: it returns 0 only when the line starts with the text.
  EXPECT_EQ(r.logs[0].en.rfind("60 samples from 60 records", 0), 0u) << r.logs[0].en;
  // Starts at logs.size(), meaning not found. The loop keeps the last line that starts with
  // "Selected ".
  std::size_t selected = r.logs.size();
  for (std::size_t i = 0; i < r.logs.size(); ++i)
    if (r.logs[i].en.rfind("Selected ", 0) == 0) selected = i;
  // The two partition lines must follow the selection line. The default request runs both
  // partitions, spatial before random.
  ASSERT_LT(selected + 2, r.logs.size());
  EXPECT_NE(r.logs[selected].en.find(GetParam() ? " SDA) using " : " SDO) using "), std::string::npos);
  EXPECT_EQ(r.logs[selected + 1].en.rfind("Spatial-block CV: R² ", 0), 0u) << r.logs[selected + 1].en;
  EXPECT_EQ(r.logs[selected + 2].en.rfind("Random CV: R² ", 0), 0u) << r.logs[selected + 2].en;
  EXPECT_EQ(r.top, 1.0);
}

TEST_P(CvStep, PredictionDifferenceIsModelMinusBaseEverywhere) {
  const CvRun r = run_cv(s(), cv_params(s()));
  ASSERT_TRUE(r.out) << r.en;
  const Output& pred = r.out->outputs[0];
  const auto& base = pred.columns[0].double_values;
  const auto& model = pred.columns[1].double_values;
  const auto& diff = pred.columns[2].double_values;
  ASSERT_EQ(base.size(), static_cast<std::size_t>(kNx * kNy));
  for (std::size_t i = 0; i < base.size(); ++i) {
    ASSERT_TRUE(std::isfinite(base[i]) && std::isfinite(model[i])) << i;
    const double expected = model[i] - base[i];
    // Bit comparison, so pred_diff must be exactly the double subtraction of the two stored
    // columns, not a separately rounded value.
    EXPECT_EQ(velmor::testing::double_bits(diff[i]), velmor::testing::double_bits(expected)) << i;
  }
  // The models differ somewhere, or the comparison above says little.
  EXPECT_TRUE(std::any_of(diff.begin(), diff.end(), [](double d) { return d != 0; }));
}

TEST_P(CvStep, PredictionsAreTheForestsOfTheSamplesAtTheCells) {
  // Rebuilt by hand: each model's variables at the 60 samples, then at the
  // 384 cells (raw covariates from the grid, the chosen ones from
  // gridVariables), fitted on the samples and predicted at the cells.
  const CvRun r = run_cv(s(), cv_params(s()));
  ASSERT_TRUE(r.out) << r.en;
  const Output& selection = *find_output(*r.out, "selection");
  const Output& gv = *find_output(*r.out, "gridVariables");
  Request req({s().samples, grid_table(GetParam())});
  const velmor::TableView& samples = req.inputs->table("pts");
  const velmor::TableView& grid = req.inputs->table("cells");
  std::vector<std::string> names, raw, selected;
  std::vector<std::vector<double>> columns;
  // Selection columns used here: 0 is the name, 1 the category, with "X" marking a raw covariate,
  // and 3 the chosen flag. Rows not flagged 1 are skipped.
  for (std::size_t i = 0; i < selection.columns[0].size(); ++i) {
    if (selection.columns[3].int_values[i] != 1) continue;
    const std::string name = *selection.columns[0].string_values[i];
    const bool is_raw = *selection.columns[1].string_values[i] == "X";
    std::vector<double> column = velmor::gcf::numeric_field(samples, name);
    const std::vector<double> cells =
        is_raw ? velmor::gcf::numeric_field(grid, name) : find_column(gv, name)->double_values;
    // Each column holds the 60 sample values followed by the 384 cell values. That matches the
    // train rows 0..59 and test rows 60..443 below.
    column.insert(column.end(), cells.begin(), cells.end());
    names.push_back(name);
    columns.push_back(std::move(column));
    (is_raw ? raw : selected).push_back(name);
  }
  ASSERT_FALSE(selected.empty());
  // The base model fits on the raw covariates only. The full model fits on the raw ones followed
  // by the chosen generated ones, in selection order.
  selected.insert(selected.begin(), raw.begin(), raw.end());
  const velmor::gcf::ModelData<velmor::gcf::RArm64Arith> data(names, names, std::vector<std::string>(names.size(), "X"),
                                                              columns);
  std::vector<std::int64_t> train(kSamples), test(kNx * kNy);
  for (std::size_t i = 0; i < train.size(); ++i) train[i] = static_cast<std::int64_t>(i);
  for (std::size_t i = 0; i < test.size(); ++i) test[i] = static_cast<std::int64_t>(kSamples + i);
  const std::vector<double> y = velmor::gcf::numeric_field(samples, "yield");
  const Output& pred = r.out->outputs[0];
  // 40 matches the request's "trees". Bit equality shows the step fits and predicts the same data
  // in the same order.
  EXPECT_TRUE(velmor::testing::same_bits(velmor::gcf::fit_predict(data, raw, train, y, test, 40, 1),
                                         pred.columns[0].double_values));
  EXPECT_TRUE(velmor::testing::same_bits(velmor::gcf::fit_predict(data, selected, train, y, test, 40, 1),
                                         pred.columns[1].double_values));
}

TEST_P(CvStep, CellsMissingACoordinateOrAValueAreNotPredicted) {
  // Cell 5 lacks x, cell 40 y, cells 100 and 101 rain; cell 200 has a plain
  // NaN elev and cell 300 an infinite rain.
  const TableBuffer grid = grid_table(GetParam(), [](std::size_t c, double& x, double& y, double& e, double& r) {
    // Cell 5 is i = 5 in row 0. Cell 40 is i = 16 in row 1. Cells 100 and 101 are i = 4 and 5 in
    // row 4.
    if (c == 5) x = NA;
    if (c == 40) y = NA;
    if (c == 100 || c == 101) r = NA;
    if (c == 200) e = std::nan("");
    if (c == 300) r = HUGE_VAL;
  });
  const CvRun r = run_cv(s(), cv_params(s()), grid);
  ASSERT_TRUE(r.out) << r.en;
  const std::vector<std::size_t> missing = {5, 40, 100, 101, 200, 300};
  const Output& pred = r.out->outputs[0];
  for (const Column& c : pred.columns)
    for (std::size_t i = 0; i < c.double_values.size(); ++i) {
      const bool gone = std::find(missing.begin(), missing.end(), i) != missing.end();
      if (gone) {
        EXPECT_EQ(velmor::testing::double_bits(c.double_values[i]), velmor::testing::double_bits(NA))
            << c.name << " cell " << i;
      } else {
        EXPECT_TRUE(std::isfinite(c.double_values[i])) << c.name << " cell " << i;
      }
    }
  // All six edited cells count as missing, the NaN elev and infinite rain included.
  EXPECT_TRUE(has_log(r, "6 of 384 grid cells have a missing value of a model variable and are not predicted."));
  bool zh = false;
  for (const LogLine& l : r.logs) zh = zh || l.zh == "共 384 个格元中,有 6 个缺少模型变量的值,未作预测。";
  EXPECT_TRUE(zh);
  // Their rows are still in gridVariables, with what the generator gave.
  const Output& gv = *find_output(*r.out, "gridVariables");
  // gridVariables keeps all 384 rows, unpredicted ones too. cell_row is 1-based, so index 100
  // holds 101.
  ASSERT_EQ(gv.columns[0].int_values.size(), 384u);
  EXPECT_EQ(gv.columns[0].int_values[100], 101);
  ASSERT_GT(gv.columns.size(), 1u);
}

TEST_P(CvStep, GridVariablesEqualTheFieldStepAtTheCells) {
  // The field step given the grid cells as samples writes the same columns,
  // bit for bit, in either run mode.
  for (const Mode mode : {Mode::normal, Mode::serial}) {
    // A fresh grid in each mode, and two threads in both the cv run and the field run.
    const TableBuffer grid = grid_table(GetParam());
    const CvRun r = run_cv(s(), cv_params(s()), grid, 2, mode);
    ASSERT_TRUE(r.out) << r.en;
    Context ctx(2, mode);
    const Result field =
        run_step(GetParam(), R"({"samples":"cells","grid":"cells",)" + field_settings(GetParam()) + "}", {grid}, ctx);
    const Output& at_cells = *find_output(field, "variables");
    const Output& gv = *find_output(*r.out, "gridVariables");
    ASSERT_GT(gv.columns.size(), 1u) << "no variable was chosen";
    // Column 0 is the row key. Every later column must exist in the field output under the same
    // name and match it bit for bit.
    EXPECT_EQ(gv.columns[0].name, "cell_row");
    for (std::size_t c = 1; c < gv.columns.size(); ++c) {
      const Column* same = find_column(at_cells, gv.columns[c].name);
      ASSERT_NE(same, nullptr) << gv.columns[c].name;
      EXPECT_TRUE(velmor::testing::same_bits(gv.columns[c].double_values, same->double_values)) << gv.columns[c].name;
    }
  }
}

// ---- failures ------------------------------------------------------------------

TEST_P(CvStep, RequestFailures) {
  struct Case {
    const char* what;
    std::string extra;
    int status;
    std::string en;
  };
  // Status 1 marks a bad parameter; status 2 marks a missing input or a data problem. The first
  // case also names a missing samples table yet expects status 1, so the partition list is checked
  // before the samples are read.
  const std::vector<Case> cases = {
      {"no partition, before the samples are read", R"("partitions":[],"samples":"nowhere")", 1,
       "Choose at least one kind of cross-validation."},
      {"a partition twice", R"("partitions":["spatial","spatial"])", 1,
       "Cross-validation partition 'spatial' is listed twice."},
      {"an unknown partition", R"("partitions":["blocks"])", 1,
       "Cross-validation partitions are 'spatial' and 'random'."},
      {"gcf's map colours", R"("map_colours":"kind")", 1, "Unknown parameter 'map_colours'."},
      {"the field step's buffers", R"("buffers":[1])", 1, "Unknown parameter 'buffers'."},
      {"folds out of range", R"("folds":1)", 1, "Parameter 'folds' must be between 2 and 100 (got 1)."},
      {"no grid", R"("grid":"nowhere")", 2, "Input 'nowhere' is missing."},
  };
  // Each case overrides one member of the otherwise valid request, and no case may yield a result.
  for (const Case& c : cases) {
    const CvRun r = run_cv(s(), cv_params(s(), c.extra));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.en, c.en) << c.what;
    EXPECT_FALSE(r.out) << c.what;
  }
  // An underscore key passes.
  EXPECT_EQ(run_cv(s(), cv_params(s(), R"("_note":1,"partitions":["random"])")).status, 0);
}

TEST_P(CvStep, TheGridMustCarryEveryCovariateBeforeAnySelection) {
  // Grid without a rain column. The step stops with status 2 before any selection log and before
  // any progress, so top stays 0.
  const CvRun r = run_cv(s(), cv_params(s()), grid_table(GetParam(), {}, false));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.en, "The grid cells has no field rain: the prediction needs every covariate on the grid.");
  EXPECT_EQ(r.zh, "格网 cells 没有字段 rain:预测需要格网上有全部协变量。");
  // It fails before the cross-validation: no selection was reported.
  EXPECT_FALSE(
      std::any_of(r.logs.begin(), r.logs.end(), [](const LogLine& l) { return l.en.rfind("Selected", 0) == 0; }));
  EXPECT_EQ(r.top, 0.0);
}

TEST_P(CvStep, NoUsableCellWritesNothing) {
  struct Case {
    const char* what;
    TableBuffer grid;
  };
  const bool sda = GetParam();
  // In the second case odd cells lose x and even cells lose y, so every cell lacks a coordinate.
  // The empty grid has both covariate columns but no rows. All three end in the same status 2
  // message.
  const std::vector<Case> cases = {
      {"every cell lacks rain", grid_table(sda, [](std::size_t, double&, double&, double&, double& r) { r = NA; })},
      {"every cell lacks a coordinate",
       grid_table(sda, [](std::size_t c, double& x, double& y, double&, double&) { (c % 2 ? x : y) = NA; })},
      {"an empty grid", xy_table("cells", {}, {}, {Column::doubles("elev", {}), Column::doubles("rain", {})})},
  };
  for (const Case& c : cases) {
    const CvRun r = run_cv(s(), cv_params(s()), c.grid);
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.en;
    EXPECT_EQ(r.en, "No grid cell has a value of every variable of the model, so nothing can be predicted.") << c.what;
    EXPECT_EQ(r.zh, "没有格元同时具备模型全部变量的值,无法预测。") << c.what;
    EXPECT_FALSE(r.out);
  }
}

TEST_P(CvStep, MapSettingsAreReadAfterThePrediction) {
  struct Case {
    const char* extra;
    int status;
    std::string en;
  };
  // A bad unit is a parameter error with status 1; a missing boundary table is status 2. In both
  // the run has reported at least 0.85, so these settings are checked only after the grid
  // variables are made.
  const std::vector<Case> cases = {
      {R"("map_units":"miles")", 1, "Parameter 'map_units' must be one of: auto, degrees, metres, km (got 'miles')."},
      {R"("boundary":"nowhere")", 2, "Input 'nowhere' is missing."},
  };
  for (const Case& c : cases) {
    const CvRun r = run_cv(s(), cv_params(s(), c.extra));
    EXPECT_EQ(r.status, c.status) << c.extra;
    EXPECT_EQ(r.en, c.en);
    EXPECT_GE(r.top, 0.85) << c.extra;  // the generator at the cells has run
    EXPECT_FALSE(r.out);
  }
  // With valid ones the maps carry the units and the outline.
  const double lo = GetParam() ? 109.99 : -0.5, hi_x = GetParam() ? 110.2 : 10.5, hi_y = GetParam() ? 30.2 : 10.5;
  const std::string ring = "POLYGON ((" + std::to_string(lo) + " " + std::to_string(GetParam() ? 29.99 : -0.5) + ", " +
                           std::to_string(hi_x) + " " + std::to_string(GetParam() ? 29.99 : -0.5) + ", " +
                           std::to_string(hi_x) + " " + std::to_string(hi_y) + ", " + std::to_string(lo) + " " +
                           std::to_string(hi_y) + ", " + std::to_string(lo) + " " +
                           std::to_string(GetParam() ? 29.99 : -0.5) + "))";
  const TableBuffer area("area", {Column::strings(".geom", {ring})});
  CvRun ok;
  {
    Context ctx(1, Mode::normal);
    // Only the English message is kept, so the ASSERT below can show why no result came back.
    ok.en = velmor::testing::failure_of([&] {
              ok.out = run_step(GetParam(),
                                cv_params(s(), R"("map_units":"km","boundary":"area","partitions":["random"])"),
                                {s().samples, grid_table(GetParam()), area}, ctx);
            }).en;
  }
  ASSERT_TRUE(ok.out) << ok.en;
  for (const auto& d : ok.out->documents) {
    // Only these two map documents must carry the units and the outline flag.
    if (d.key == "predictionplot" || d.key == "outliermaps") {
      EXPECT_NE(d.json.find(R"("units":"km")"), std::string::npos) << d.key;
      EXPECT_NE(d.json.find(R"("outline":true)"), std::string::npos) << d.key;
    }
  }
}

TEST(CvStepSda, TheGeneratorNeedsDegreesOnTheGrid) {
  // Cells in metres under the sda samples in degrees.
  const CvRun r = run_cv(scenario(true), cv_params(scenario(true)),
                         grid_table(false, [](std::size_t, double& x, double& y, double&, double&) {
                           // An sdo-style unit grid scaled by 1000, so cells reach 23000 by 15000.
                           // These cannot be longitude and latitude under the sda samples in
                           // degrees.
                           x *= 1000;
                           y *= 1000;
                         }));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.en.rfind("Layer cells has coordinates that are not longitude/latitude in degrees", 0), 0u) << r.en;
  EXPECT_FALSE(r.out);
}

// ---- catalogues edited after the field step ------------------------------------

// The catalogue with `edit` applied to the cells of every generated variable's
// row (columns by name).
std::string edited_catalog(const std::string& text,
                           const std::function<void(std::map<std::string, std::string>&)>& edit,
                           bool prepend_copy = false) {
  std::vector<std::string> lines;
  // Splits at each newline. catalog_csv ends every line with one, so the loop ends exactly at the
  // text's end and leaves no empty last line.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Only the simple leading cells are edited; descriptions stay as they are.
  const auto split = [](const std::string& line) {
    // Reads one CSV line into cells, keeping the quotes of a quoted cell. For a,"x,""y""",b the
    // cells are a, "x,""y""" and b: a doubled quote moves b two places, and a quote followed by
    // anything else closes the cell.
    std::vector<std::string> cells;
    std::size_t a = 0;
    while (true) {
      if (a < line.size() && line[a] == '"') {
        std::size_t b = a + 1;
        while (b < line.size() && !(line[b] == '"' && (b + 1 >= line.size() || line[b + 1] != '"')))
          b += line[b] == '"' ? 2 : 1;
        cells.push_back(line.substr(a, b + 1 - a));
        // Skips the closing quote and the comma after it.
        a = b + 2;
      } else {
        const std::size_t b = line.find(',', a);
        cells.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
      }
      if (a > line.size()) break;
    }
    return cells;
  };
  // Rows are matched to the header by position. A header name missing from a row's map comes out
  // empty in the rebuilt line.
  const std::vector<std::string> header = split(lines[0]);
  std::string out = lines[0] + "\n";
  for (std::size_t r = 1; r < lines.size(); ++r) {
    std::vector<std::string> cells = split(lines[r]);
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < cells.size(); ++c) row[header[c]] = cells[c];
    // Rows whose category is not "X", the generated variables, are edited. Raw covariate rows are
    // copied unchanged.
    if (row["category"] != "X") {
      std::map<std::string, std::string> changed = row;
      edit(changed);
      std::string line;
      for (std::size_t c = 0; c < header.size(); ++c) line += (c ? "," : "") + changed[header[c]];
      if (prepend_copy) {
        // With prepend_copy the edited line goes above the original, so each generated variable is
        // listed twice.
        out += line + "\n" + lines[r] + "\n";
        continue;
      }
      out += line + "\n";
      continue;
    }
    out += lines[r] + "\n";
  }
  return out;
}

TEST_P(CvStep, DoubledRowsWithAnotherCovariateAreRefused) {
  // Above every generated variable's row a copy filed under the other
  // covariate: the model input keeps the lower row, the recipe the upper.
  const std::string text = edited_catalog(
      s().catalog, [](auto& row) { row["group"] = row["group"] == "elev" ? "rain" : "elev"; }, true);
  // The upper copy names the other covariate. The step refuses the catalogue rather than choose
  // between the two rows.
  const CvRun r = run_cv(s(), cv_params(s(), "", text));
  EXPECT_EQ(r.status, 2) << r.en;
  EXPECT_EQ(r.en.rfind("The variable catalogue lists ", 0), 0u) << r.en;
  EXPECT_TRUE(r.en.ends_with(" twice with different covariates: run the Scales step again.")) << r.en;
  EXPECT_TRUE(r.zh.ends_with(" 出现两次且协变量不同:请重新运行“尺度”一步。")) << r.zh;
  EXPECT_FALSE(r.out);
  // A doubled row that names the same covariate is read from the upper row.
  const std::string same = edited_catalog(
      s().catalog, [](auto&) {}, true);
  EXPECT_EQ(run_cv(s(), cv_params(s(), R"("partitions":["random"])", same)).status, 0);
}

TEST_P(CvStep, EditedRecipesAreRefusedWithTheFieldStepsRules) {
  struct Case {
    std::string column, cell, text;
    bool sda_only, sdo_only;
  };
  // column is the catalogue cell to overwrite and cell its new text. text is how the message
  // prints the value, so an NA buffer is reported as 0. tau cases apply only to sda and s cases
  // only to sdo.
  const std::vector<Case> cases = {
      {"buffer", "0", "0", false, false},     {"buffer", "-2", "-2", false, false},
      {"buffer", "inf", "inf", false, false}, {"buffer", "NA", "0", false, false},
      {"buffer", "nan", "nan", false, false}, {"tau", "1.5", "1.5", true, false},
      {"tau", "-0.1", "-0.1", true, false},   {"tau", "nan", "nan", true, false},
      {"s", "-1", "-1", false, true},         {"s", "inf", "inf", false, true},
      {"s", "nan", "nan", false, true},
  };
  for (const Case& c : cases) {
    // Skips cases for the other method's columns.
    if ((c.sda_only && !GetParam()) || (c.sdo_only && GetParam())) continue;
    const std::string text = edited_catalog(s().catalog, [&](auto& row) { row[c.column] = c.cell; });
    const CvRun r = run_cv(s(), cv_params(s(), R"("partitions":["random"])", text));
    EXPECT_EQ(r.status, 2) << c.column << " " << c.cell << ": " << r.en;
    EXPECT_TRUE(r.en.ends_with(" an invalid " + c.column + " (" + c.text + "): run the Scales step again.")) << r.en;
    EXPECT_TRUE(r.zh.ends_with(" 的 " + c.column + " 无效(" + c.text + "):请重新运行“尺度”一步。")) << r.zh;
    EXPECT_FALSE(r.out);
  }
}

TEST_P(CvStep, ARawCovariateFiledUnderAnotherOneIsRefused) {
  // rain filed under elev, and only elev's variables chosen from: no grid
  // values of rain would be read.
  std::string text = s().catalog;
  const std::size_t at = text.find("\nrain,rain,X,");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 12, "\nrain,elev,X,");
  std::vector<std::string> elev_only;
  for (const std::string& c : s().candidates)
    if (c.rfind("elev", 0) == 0) elev_only.push_back(c);
  // A copy of the cached scenario, so changing its candidates leaves the shared one as it was.
  Scenario only = s();
  only.candidates = elev_only;
  const CvRun r = run_cv(only, cv_params(only, "", text));
  EXPECT_EQ(r.status, 2) << r.en;
  EXPECT_EQ(r.en, "The variable catalogue files the raw covariate rain under elev: run the Scales step again.");
  EXPECT_EQ(r.zh, "变量目录把原始协变量 rain 归在 elev 之下:请重新运行“尺度”一步。");
}

// A covariate without outliers on the grid has true zero strengths there; one
// whose spread overflows cannot be standardised and is refused.
TEST(CvStepSdo, FlatCovariatesOnTheGridGiveZerosOverflowingOnesAreRefused) {
  const Scenario& s = scenario(false);
  struct Case {
    const char* what;
    std::function<double(std::size_t)> rain;  // of the cell
    int status;
    std::string en, zh;
  };
  // rain per cell: constant, constant with every ninth cell from index 4 missing, one value only,
  // or alternating +1.7e308 and -1.7e308. In the last case the spread overflows a double.
  const std::vector<Case> cases = {
      {"constant", [](std::size_t) { return 50.0; }, 0, "", ""},
      {"constant where it has a value", [](std::size_t c) { return c % 9 == 4 ? NA : 50.0; }, 0, "", ""},
      {"a value in only one cell", [](std::size_t c) { return c == 100 ? 61.0 : NA; }, 0, "", ""},
      {"a spread that overflows", [](std::size_t c) { return c % 2 ? 1.7e308 : -1.7e308; }, 2,
       "Variable 'rain' has values too large to standardise (its standard deviation overflows); rescale it, e.g. "
       "divide by a power of ten.",
       "变量“rain”的数值过大,无法标准化(标准差溢出);请先缩放,例如除以 10 的幂。"},
  };
  for (const Case& c : cases) {
    const TableBuffer grid =
        grid_table(false, [&](std::size_t cell, double&, double&, double&, double& r) { r = c.rain(cell); });
    // With rain flat wherever it has a value, every generated rain column at the cells must be
    // positive zero. same_bits would reject -0.0.
    const CvRun one = run_cv(s, cv_params(s), grid, 1, Mode::normal);
    EXPECT_EQ(one.status, c.status) << c.what << ": " << one.en;
    if (c.status != 0) {
      EXPECT_EQ(one.en, c.en) << c.what;
      EXPECT_EQ(one.zh, c.zh) << c.what;
      EXPECT_FALSE(one.out) << c.what;
      continue;
    }
    ASSERT_TRUE(one.out) << c.what;
    const Output& gv = *find_output(*one.out, "gridVariables");
    int rain_columns = 0;
    for (const Column& col : gv.columns) {
      if (col.name.rfind("rain_", 0) != 0) continue;
      ++rain_columns;
      for (const double v : col.double_values) ASSERT_TRUE(velmor::testing::same_bits(v, 0.0)) << c.what << " " << col.name;
    }
    // At least one rain variable must be chosen, otherwise the zero check above tested nothing.
    EXPECT_GT(rain_columns, 0) << c.what << ": the selection chose no rain variable";
    // Each accepted case is repeated with 8 threads and in serial mode. The whole result must
    // match the single-thread one bit for bit.
    for (const auto& [threads, mode] : {std::pair{8, Mode::normal}, std::pair{1, Mode::serial}}) {
      const CvRun other = run_cv(s, cv_params(s), grid, threads, mode);
      ASSERT_TRUE(other.out) << c.what << ": " << other.en;
      EXPECT_TRUE(velmor::testing::same_bits(*one.out, *other.out)) << c.what << ", " << threads << " threads";
    }
  }
}

// ---- determinism and cancellation ------------------------------------------------

TEST_P(CvStep, SameBytesAtAnyThreadCountAndInBothRunModes) {
  const CvRun one = run_cv(s(), cv_params(s()), grid_table(GetParam()), 1, Mode::normal);
  ASSERT_TRUE(one.out) << one.en;
  struct Case {
    int threads;
    Mode mode;
  };
  // Two, eight and one thread in normal mode, and one and eight in serial. The result and the
  // English log sequence must match the baseline in every combination.
  for (const Case c : {Case{2, Mode::normal}, Case{8, Mode::normal}, Case{1, Mode::serial}, Case{8, Mode::serial}}) {
    const CvRun other = run_cv(s(), cv_params(s()), grid_table(GetParam()), c.threads, c.mode);
    ASSERT_TRUE(other.out) << other.en;
    EXPECT_TRUE(velmor::testing::same_bits(*one.out, *other.out)) << c.threads << " threads, mode " << int(c.mode);
    // Logs must match in count and text too, not only the outputs.
    ASSERT_EQ(one.logs.size(), other.logs.size());
    for (std::size_t i = 0; i < one.logs.size(); ++i) EXPECT_EQ(one.logs[i].en, other.logs[i].en);
  }
}

TEST_P(CvStep, CancellingInTheFitsEndsWithStatusFive) {
  // The method's generator, followed by one report of its own: the next
  // report is the re-sent record of the check before the fits.
  velmor::methods::sd::Method method = GetParam() ? velmor::methods::sd::sda_method() : velmor::methods::sd::sdo_method();
  // Runs the real generator, then reports one more progress at its upper bound with a marker text.
  // The cancel hook can then recognise the point right after the grid variables are made.
  method.generator = [real = method.generator](const std::vector<velmor::methods::sd::VariableSpec>& recipes,
                                               const velmor::methods::sd::FieldInput& in, Context& ctx, double from, double to) {
    auto values = real(recipes, in, ctx, from, to);
    ctx.progress(to, "grid variables made");
    return values;
  };
  for (const auto& [threads, mode] : {std::pair{1, Mode::serial}, std::pair{4, Mode::normal}}) {
    int seen = 0;
    const CvRun r = run_cv(
        s(), cv_params(s()), grid_table(GetParam()), threads, mode,
        [&](double, const char* text) {
          // seen only increases when the marker text arrives, because of the short circuit. The
          // first marked report passes, and the second one cancels.
          return text != nullptr && std::string(text) == "grid variables made" && ++seen >= 2;
        },
        &method);
    EXPECT_EQ(r.status, 5) << r.en;
    EXPECT_EQ(r.en, "Cancelled by the user.");
    EXPECT_GE(seen, 2);
    EXPECT_FALSE(r.out);
    // The run ends before its final report, so progress never reaches 1.
    EXPECT_LT(r.top, 1.0);
  }
}

}  // namespace sd_cv_step_tests
