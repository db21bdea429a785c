// The gcf predict step end to end: the committed example through velmor-run
// and the worker (outputs, messages and documents in order, the prediction
// fields, the out-of-fold table per partition list, equal bytes at any thread
// count, run mode and equivalent policy, select then predict), and small
// grids run in the process for the whole-grid check, the first grid row,
// progress and cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/json.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "methods/gcf/run_gcf.hpp"
#include "support/clocks.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"
#include "support/result_lookup.hpp"
#include "support/velmor_run_tool.hpp"
#include "support/temp_files.hpp"
#include "support/text_file.hpp"

// Named for this file, so that its helpers never meet another file's in a unity batch.
namespace gcf_predict_step_test {
namespace {

using velmor::Json;
using velmor::testing::double_bits;
using velmor::testing::ToolRun;

using velmor::testing::read_text;

// The example's parameters with some members replaced or added.
std::string example_params(const std::vector<std::pair<std::string, Json>>& changes = {}) {
  Json p = Json::parse(read_text(std::string(VELMOR_SOURCE_DIR) + "/examples/gcf/predict.json"));
  for (const auto& [key, value] : changes) p.set(key, value);
  return p.dump();
}

// velmor-run on the example's tables with these parameters; the parameters
// travel through a file so that no shell quoting is needed.
ToolRun run_example(const std::string& params, const std::string& options = "") {
  const velmor::testing::TempDir dir;
  const std::string path = dir.write("params.json", params);
  return velmor::testing::run_tool("gcf \"$(cat " + path + ")\" " + options +
                                   " grid=examples/gcf/select_grid.csv samples=examples/gcf/select_samples.csv");
}

Json parsed(const ToolRun& r) { return Json::parse(r.out); }

std::vector<std::string> output_ids(const Json& result) {
  std::vector<std::string> ids;
  for (const Json& o : result.find("outputs")->elements()) ids.push_back(o.find("id")->text);
  return ids;
}

const Json& output_of(const Json& result, const std::string& id) {
  for (const Json& o : result.find("outputs")->elements())
    if (o.find("id")->text == id) return o;
  throw std::runtime_error("no output " + id);
}

std::vector<std::string> column_names(const Json& output) {
  std::vector<std::string> names;
  for (const Json::Member& m : output.find("columns")->members()) names.push_back(m.first);
  return names;
}

const std::vector<Json>& values(const Json& output, const std::string& column) {
  return output.find("columns")->find(column)->elements();
}

std::vector<std::string> document_keys(const Json& result) {
  std::vector<std::string> keys;
  for (const Json::Member& d : result.find("documents")->members()) keys.push_back(d.first);
  return keys;
}

bool tool_built() { return access(velmor::testing::tool_path().c_str(), X_OK) == 0; }

const std::vector<std::string> kOutputs = {"prediction", "selection", "cv", "folds", "foldSelections", "oof"};

TEST(PredictExample, OutputsMessagesAndDocumentsInOrder) {
  if (!tool_built()) GTEST_SKIP() << "velmor-run is not built";
  const ToolRun run = run_example(example_params());
  ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 2000);
  const Json result = parsed(run);
  EXPECT_EQ(output_ids(result), kOutputs);
  EXPECT_EQ(document_keys(result), (std::vector<std::string>{"feature", "predictionplot", "selectedmaps_1", "scatter"}));
  const std::vector<std::string> ids = {"gcf-feature", "gcf-cv-map", "gcf-selectedmaps",
                                        "gcf-observed-predicted"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Json& doc = result.find("documents")->members().at(i).second;
    ASSERT_EQ(doc.kind, Json::Kind::object) << ids[i];  // parsed back by velmor-run
    EXPECT_EQ(doc.find("schema")->text, "tolvane.chart/1");
    EXPECT_EQ(doc.find("id")->text, ids[i]);
  }

  // Messages: the matching, the full-data selection, one per partition.
  const std::vector<Json>& messages = result.find("messages")->elements();
  const std::vector<std::string> starts = {" sampled cells from ", "Selected ", "Spatial-block CV: R² ", "Random CV: R² "};
  ASSERT_EQ(messages.size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(messages[i].find("kind")->text, "information") << i;
    EXPECT_NE(messages[i].find("en")->text.find(starts[i]), std::string::npos) << messages[i].find("en")->text;
    EXPECT_FALSE(messages[i].find("zh")->text.empty());
  }

  // "pred_diff" is the double subtraction at every cell.
  const Json& prediction = output_of(result, "prediction");
  EXPECT_EQ(prediction.find("kind")->text, "fields");
  EXPECT_EQ(prediction.find("input")->text, "grid");
  EXPECT_EQ(column_names(prediction), (std::vector<std::string>{"pred_base", "pred_gcf", "pred_diff"}));
  const auto& base = values(prediction, "pred_base");
  const auto& model = values(prediction, "pred_gcf");
  const auto& diff = values(prediction, "pred_diff");
  ASSERT_EQ(base.size(), 400u);
  ASSERT_EQ(model.size(), 400u);
  ASSERT_EQ(diff.size(), 400u);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < diff.size(); ++i) {
    ASSERT_EQ(diff[i].kind, Json::Kind::number) << i;
    EXPECT_EQ(double_bits(diff[i].number), double_bits(model[i].number - base[i].number)) << i;
    differing += base[i].number != model[i].number;
  }
  EXPECT_GT(differing, 0u);

  // "oof": 1-based grid rows, ascending, one per sampled cell.
  const Json& oof = output_of(result, "oof");
  EXPECT_EQ(column_names(oof),
            (std::vector<std::string>{"grid_row", "y", "block", "fold_spatial", "oof_base_spatial", "oof_gcf_spatial",
                                      "fold_random", "oof_base_random", "oof_gcf_random"}));
  const auto& rows = values(oof, "grid_row");
  ASSERT_EQ(rows.size(), 120u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_GE(rows[i].number, 1);
    EXPECT_LE(rows[i].number, 400);
    if (i > 0) {
      EXPECT_LT(rows[i - 1].number, rows[i].number);
    }
  }
  // The fold labels are R's for these blocks and this many cells
  // (tests/oracle/gcf/predict/example_folds.R).
  const std::string oracle = std::string(VELMOR_ORACLE_DIR) + "/gcf/predict/";
  std::istringstream blocks(read_text(oracle + "example_blocks.txt"));
  const std::vector<Json>& block = values(oof, "block");
  std::size_t b = 0;
  for (std::string line; std::getline(blocks, line); ++b) {
    ASSERT_LT(b, block.size());
    EXPECT_EQ(block[b].text, line) << b;
  }
  EXPECT_EQ(b, block.size());
  std::istringstream folds(read_text(oracle + "example_folds.txt"));
  std::vector<std::string> partitions;
  for (std::string partition, colon; folds >> partition >> colon;) {
    SCOPED_TRACE(partition);
    partitions.push_back(partition);
    const std::vector<Json>& got = values(oof, "fold_" + partition);
    for (std::size_t i = 0; i < got.size(); ++i) {
      int want = 0;
      ASSERT_TRUE(folds >> want);
      EXPECT_EQ(got[i].number, want) << i;
    }
  }
  EXPECT_EQ(partitions, (std::vector<std::string>{"spatial", "random"}));
  // The "cv" table holds one row per partition, "folds" one per counted fold.
  EXPECT_EQ(values(output_of(result, "cv"), "partition").size(), 2u);
  EXPECT_EQ(values(output_of(result, "cv"), "R2_gcf").size(), 2u);
  EXPECT_EQ(values(output_of(result, "folds"), "R2_gcf").size(), 10u);
}

TEST(PredictExample, PartitionsChooseTheOofColumnsAndTheScatter) {
  if (!tool_built()) GTEST_SKIP() << "velmor-run is not built";
  struct Case {
    const char* partitions;
    std::vector<std::string> oof;
    std::vector<std::string> documents;
    std::size_t cvRows;
  };
  const std::vector<Case> cases = {
      {R"(["random"])", {"grid_row", "y", "block", "fold_random", "oof_base_random", "oof_gcf_random"},
       {"feature", "predictionplot", "selectedmaps_1", "scatter"}, 1},
      {"[]", {"grid_row", "y", "block"}, {"feature", "predictionplot", "selectedmaps_1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partitions);
    const ToolRun run = run_example(example_params({{"partitions", Json::parse(c.partitions)}}));
    ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 2000);
    const Json result = parsed(run);
    EXPECT_EQ(output_ids(result), kOutputs);
    EXPECT_EQ(column_names(output_of(result, "oof")), c.oof);
    EXPECT_EQ(document_keys(result), c.documents);
    EXPECT_EQ(output_of(result, "cv").find("rows")->number, static_cast<double>(c.cvRows));
    // A message per cross-validated partition after the two of the samples.
    EXPECT_EQ(result.find("messages")->elements().size(), 2 + c.cvRows);
  }
  // The same partition twice is refused while the parameters are read.
  const ToolRun twice = run_example(example_params({{"partitions", Json::parse(R"(["spatial", "spatial"])")}}));
  EXPECT_EQ(twice.exit_code, 1);
  const Json refused = parsed(twice);
  EXPECT_EQ(refused.find("status")->text, "VELMOR_E_INVALID_PARAMS");
  EXPECT_TRUE(refused.find("outputs")->elements().empty());
  EXPECT_TRUE(refused.find("messages")->elements().empty());
}

TEST(PredictExample, SameBytesAtAnyThreadCountAndRunMode) {
  if (!tool_built()) GTEST_SKIP() << "velmor-run is not built";
  const std::string params = example_params();
  const ToolRun reference = run_example(params, "--threads 1");
  ASSERT_EQ(reference.exit_code, 0);
  for (const char* options : {"--threads 2", "--threads 8", "--threads 1 --mode 1"}) {
    const ToolRun other = run_example(params, options);
    EXPECT_EQ(other.exit_code, 0) << options;
    EXPECT_TRUE(other.out == reference.out) << options;
  }
}

TEST(PredictExample, NativeIsRArm64AndEveryPolicyRuns) {
  if (!tool_built()) GTEST_SKIP() << "velmor-run is not built";
  // "native", "r-arm64" and no "arith" are one policy; the two others run.
  const ToolRun reference = run_example(example_params(), "--threads 8");
  ASSERT_EQ(reference.exit_code, 0);
  const ToolRun native = run_example(example_params({{"arith", Json("native")}}), "--threads 8");
  const ToolRun arm = run_example(example_params({{"arith", Json("r-arm64")}}), "--threads 8");
  EXPECT_EQ(native.exit_code, 0);
  EXPECT_TRUE(native.out == reference.out);
  EXPECT_TRUE(arm.out == reference.out);
  for (const char* arith : {"swift", "r-ldouble"}) {
    const ToolRun other = run_example(example_params({{"arith", Json(arith)}}), "--threads 8");
    EXPECT_EQ(other.exit_code, 0) << arith;
    EXPECT_EQ(output_ids(parsed(other)), kOutputs) << arith;
  }
}

TEST(PredictExample, SelectThenPredictChooseTheSameVariables) {
  if (!tool_built()) GTEST_SKIP() << "velmor-run is not built";
  // The select example has the predict example's selection settings.
  Json select = Json::parse(read_text(std::string(VELMOR_SOURCE_DIR) + "/examples/gcf/select.json"));
  const Json predict = Json::parse(example_params());
  for (const Json::Member& m : select.members()) {
    if (m.first == "step") continue;
    ASSERT_NE(predict.find(m.first), nullptr) << m.first;
    EXPECT_EQ(predict.find(m.first)->dump(), m.second.dump()) << m.first;
  }
  const ToolRun selected = run_example(select.dump());
  const ToolRun predicted = run_example(predict.dump());
  ASSERT_EQ(selected.exit_code, 0);
  ASSERT_EQ(predicted.exit_code, 0);
  const Json s = parsed(selected);
  const Json p = parsed(predicted);
  EXPECT_EQ(output_of(s, "selection").dump(), output_of(p, "selection").dump());
  // Both steps say the same of the selection.
  EXPECT_EQ(s.find("messages")->elements().at(1).dump(), p.find("messages")->elements().at(1).dump());
  // Each step's documents, each a chart document.
  EXPECT_EQ(document_keys(s), (std::vector<std::string>{"selectedplot"}));
  for (const Json* r : {&s, &p})
    for (const Json::Member& d : r->find("documents")->members())
      EXPECT_EQ(d.second.find("schema")->text, "tolvane.chart/1") << d.first;
}

// ---- Small grids run in the process --------------------------------------

// A 12 x 12 grid of 10-unit cells with two covariates, two GCF variables and
// an id column; samples on every third cell carry the same ids and a response.
struct SmallData {
  velmor::TableBuffer grid;
  velmor::TableBuffer samples;
};

SmallData small_data(bool gap_outside_the_samples = false) {
  std::vector<double> x, y, a, b, aP, bD, id;
  for (int i = 0; i < 144; ++i) {
    const double cx = (i % 12) * 10.0, cy = (i / 12) * 10.0;
    x.push_back(cx);
    y.push_back(cy);
    a.push_back(std::sin(cx / 23) * 5 + cy / 20);
    b.push_back(std::cos(cy / 17) * 3 + cx / 40);
    aP.push_back(std::sin(cx / 9 + cy / 13));
    bD.push_back(std::cos(cx / 11) * std::sin(cy / 7));
    id.push_back(1000 + i);
  }
  if (gap_outside_the_samples) aP[1] = velmor_na_real();  // cell 1 is not sampled
  std::vector<double> sid, z;
  for (int i = 0; i < 144; i += 3) {
    sid.push_back(1000 + i);
    const std::size_t c = static_cast<std::size_t>(i);
    z.push_back(a[c] * 0.5 + aP[c] * 2 + std::sin(i * 1.7) * 0.3);
  }
  using velmor::Column;
  return {velmor::TableBuffer("grid", {Column::doubles(".x", x), Column::doubles(".y", y), Column::doubles("a", a),
                                       Column::doubles("b", b), Column::doubles("a_P_lisa_fine", aP),
                                       Column::doubles("b_D_fine_med", bD), Column::doubles("cell", id)}),
          velmor::TableBuffer("samples", {Column::doubles("cell", sid), Column::doubles("z", z)})};
}

const char* const kSmallParams =
    R"({"step": "predict", "grid": "grid", "samples": "samples", "y": "z", "sampleId": "cell", "blockSize": 30,)"
    R"( "covariates": ["a", "b"], "candidates": ["a_P_lisa_fine", "b_D_fine_med"], "B": 4, "ktop": 1,)"
    R"( "selectTrees": 10, "trees": 20, "folds": 3})";

struct Direct {
  velmor::Result result;
  std::vector<velmor::LogLine> logs;
  std::vector<std::pair<double, std::string>> progress;
};

Direct run_small(const SmallData& d, int threads, velmor::Mode mode, const std::string& params = kSmallParams) {
  const velmor_table tables[] = {d.grid.table(), d.samples.table()};
  const velmor::Inputs inputs(tables, 2);
  Direct out;
  // On the frozen clock no heartbeat re-sends a record, however slowly the run goes.
  velmor::Context ctx(threads, mode, [&](double f, const char* text) {
    out.progress.emplace_back(f, text ? text : "");
    return false;
  }, velmor::testing::frozen_clock);
  out.result = velmor::methods::gcf::run_gcf(velmor::Params::parse(params), inputs, ctx);
  out.logs = ctx.take_logs();
  return out;
}

TEST(PredictStep, FirstGridRowProgressAndThreadCounts) {
  const SmallData d = small_data();
  const Direct ref = run_small(d, 1, velmor::Mode::serial);
  const velmor::Output& oof = velmor::testing::output(ref.result, "oof");
  const std::vector<std::int32_t>& rows = velmor::testing::column(oof, "grid_row").int_values;
  ASSERT_EQ(rows.size(), 48u);
  // The sample on grid row 0 is row 1 of the grid table, and so on.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], static_cast<std::int32_t>(3 * i + 1));
  // Progress: "Selecting variables" from 0, "Cross-validation" at 1, then 1
  // without text.
  ASSERT_GE(ref.progress.size(), 3u);
  EXPECT_EQ(ref.progress.front(), (std::pair<double, std::string>{0.0, "Selecting variables"}));
  EXPECT_EQ(ref.progress[ref.progress.size() - 2], (std::pair<double, std::string>{1.0, "Cross-validation"}));
  EXPECT_EQ(ref.progress.back(), (std::pair<double, std::string>{1.0, ""}));
  for (const auto& [f, text] : ref.progress) {
    if (text == "Selecting variables") {
      EXPECT_LE(f, 0.85);
    }
  }
  for (int threads : {1, 2, 8}) {
    const Direct other = run_small(d, threads, velmor::Mode::normal);
    EXPECT_TRUE(velmor::testing::same_bits(other.result, ref.result)) << threads;
  }
}

TEST(PredictStep, BoundaryAndMapSettingsReachTheDocuments) {
  // The boundary holds the cells with x < 55 (6 of 12 columns): 72 of 144.
  const SmallData d = small_data();
  const velmor::TableBuffer border(
      "border", {velmor::Column::strings(".geom", {std::string("POLYGON ((-5 -5, 55 -5, 55 115, -5 115, -5 -5))")})});
  const velmor_table tables[] = {d.grid.table(), d.samples.table(), border.table()};
  const velmor::Inputs inputs(tables, 3);
  std::string params = kSmallParams;
  params.back() = ',';
  params += R"( "boundary": "border", "map_units": "km", "map_colours": "kind"})";
  velmor::Context ctx(2, velmor::Mode::normal);
  const velmor::Result result = velmor::methods::gcf::run_gcf(velmor::Params::parse(params), inputs, ctx);
  const std::vector<velmor::LogLine> logs = ctx.take_logs();
  // The outline's message comes after the step's own, once.
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[2].en.rfind("Spatial-block CV: ", 0), 0u);
  EXPECT_EQ(logs[3].en.rfind("Random CV: ", 0), 0u);
  EXPECT_EQ(logs[4].en, "The maps show the 72 of 144 cells inside the boundary; the fields and tables keep them all.");
  // The fields keep every cell; the maps draw the 72 inside with the outline.
  EXPECT_EQ(velmor::testing::column(velmor::testing::output(result, "prediction"), "pred_gcf").double_values.size(),
            144u);
  std::vector<std::string> keys;
  for (const velmor::Document& doc : result.documents) {
    keys.push_back(doc.key);
    const Json j = Json::parse(doc.json);
    ASSERT_NE(j.find("data"), nullptr) << doc.key;
    if (doc.key == "scatter") continue;
    const std::vector<Json>& columns = j.find("data")->find("columns")->elements();
    ASSERT_FALSE(columns.empty()) << doc.key;
    EXPECT_EQ(columns[0].find("name")->text, "outline") << doc.key;
  }
  ASSERT_EQ(keys, (std::vector<std::string>{"feature", "predictionplot", "selectedmaps_1", "scatter"}));
  const Json page = Json::parse(result.documents[2].json);
  for (const Json& map : page.find("panels")->elements()) {
    const std::vector<Json>& columns = map.find("data")->find("columns")->elements();
    EXPECT_EQ(columns[0].find("numbers")->elements().size(), 72u);
    EXPECT_EQ(map.find("map")->find("units")->text, "km");
  }
  // "kind": the LISA map is RdBu.
  EXPECT_EQ(page.find("panels")->elements()[0].find("title")->find("en")->text, "a_P_lisa_fine");
  EXPECT_EQ(page.find("panels")->elements()[0].find("fillScale")->find("palette")->find("name")->text, "RdBu");
}

TEST(PredictStep, EveryModelVariableMustBeFiniteOverTheWholeGrid) {
  // A gap outside the sampled cells: the select step runs, the predict step
  // cannot predict that cell and refuses before any selection.
  const SmallData d = small_data(true);
  std::string select = kSmallParams;
  select.replace(select.find("\"predict\""), 9, "\"select\"");
  select = select.substr(0, select.find(", \"trees\"")) + "}";
  EXPECT_NO_THROW((void)run_small(d, 1, velmor::Mode::normal, select));
  EXPECT_VELMOR_ERROR(
      (void)run_small(d, 1, velmor::Mode::normal), velmor::VELMOR_E_INVALID_INPUT,
      "Field 'a_P_lisa_fine' has 1 missing value(s) among the 144 grid cells, where the prediction surfaces "
      "are computed: fill them, or remove those cells from the grid, and run again.",
      "字段“a_P_lisa_fine”在 144 个格元中有 1 个缺失值,无法在这些格元上计算预测面:请补全这些值或从格网中删除这些格元后重新运行。");
}

TEST(PredictStep, CancellationEndsTheStepInBothRunModes) {
  const SmallData d = small_data();
  struct Case {
    const char* what;
    const char* text;  // cancel at the first record with this text past 0
    int threads;
    velmor::Mode mode;
  };
  const std::vector<Case> cases = {
      {"selection, serial", "Selecting variables", 1, velmor::Mode::serial},
      {"selection, parallel", "Selecting variables", 8, velmor::Mode::normal},
      {"after the fits", "Cross-validation", 8, velmor::Mode::normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const velmor_table tables[] = {d.grid.table(), d.samples.table()};
    const velmor::Inputs inputs(tables, 2);
    velmor::Context ctx(c.threads, c.mode,
                        [&](double f, const char* text) { return f > 0 && text && std::string(text) == c.text; });
    EXPECT_VELMOR_ERROR((void)velmor::methods::gcf::run_gcf(velmor::Params::parse(kSmallParams), inputs, ctx),
                        velmor::VELMOR_E_CANCELLED, "Cancelled by the user.", "已被用户取消。");
  }
}

}  // namespace
}  // namespace gcf_predict_step_test
