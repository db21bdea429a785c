// The gcf select step end to end on examples/gcf/select.json: its outputs,
// messages, document and progress, the same bytes at any thread count and
// run mode and in the policies that are one, and cancellation.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "support/result_wire.hpp"
#include "support/velmor_run_tool.hpp"

namespace {

using velmor::Json;
using velmor::TableBuffer;

// The member `key` of an object (a failed test and null when absent).
const Json& member(const Json& j, const char* key) {
  // The static null gives a reference that outlives the call when the key is absent. EXPECT_NE
  // records the failure but lets the test go on.
  static const Json none;
  const Json* m = j.find(key);
  EXPECT_NE(m, nullptr) << key;
  return m ? *m : none;
}

const std::string kExample = std::string(VELMOR_SOURCE_DIR) + "/examples/gcf/";

// The example request with the catalogue's absolute path and `edit` applied.
std::string example_params(const std::function<void(Json&)>& edit = {}) {
  // The whole file is read into one string and parsed. The catalogue is set before the edit runs,
  // so an edit can replace it, as the missing-catalogue case does.
  std::ifstream in(kExample + "select.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json j = Json::parse(text);
  j.set("catalog", Json(kExample + "select_catalog.csv"));
  if (edit) edit(j);
  return j.dump();
}

// Grid first, then samples: run_select passes the tables in this order.
struct ExampleTables {
  TableBuffer grid = velmor::read_csv_table(kExample + "select_grid.csv", "grid", {});
  TableBuffer samples = velmor::read_csv_table(kExample + "select_samples.csv", "samples", {});
};

// The function-local static reads both CSV files on first use only, and every test in the process
// then shares the same const buffers.
const ExampleTables& example_tables() {
  static const ExampleTables t;
  return t;
}

struct Progress {
  std::vector<std::pair<double, std::string>> records;  // "<null>" for no text
  int cancel_after = -1;                                // records before cancelling
};

// Each call is recorded, with a null text stored as "<null>". The return value is 1, which
// cancels, once the record count exceeds cancel_after. With cancel_after 0 the very first call
// cancels, and with -1 no call ever does.
int on_progress(void* user, double fraction, const char* text) {
  auto* p = static_cast<Progress*>(user);
  p->records.emplace_back(fraction, text ? text : "<null>");
  return p->cancel_after >= 0 && static_cast<int>(p->records.size()) > p->cancel_after ? 1 : 0;
}

struct StepRun {
  int status = 0;
  std::string en;
  std::vector<std::string> outputs, documents, messages;
  std::vector<unsigned char> bytes;  // the whole result as the worker sends it
};

// The result's ids, keys, messages and wire bytes are copied out before velmor_result_free, so no
// pointer into the freed result survives. The callback is passed only when a Progress is given.
StepRun run_select(const std::string& params, int threads = 1, int mode = 0, Progress* progress = nullptr) {
  const ExampleTables& t = example_tables();
  const velmor_table tables[] = {t.grid.table(), t.samples.table()};
  const velmor_options options{threads, mode};
  velmor_result* r = velmor::run_method("gcf", params.c_str(), tables, 2, &options,
                                        progress ? on_progress : nullptr, progress);
  StepRun s;
  s.status = r->status;
  s.en = r->message_en;
  for (std::int32_t i = 0; i < r->n_outputs; ++i) s.outputs.emplace_back(r->outputs[i].id);
  for (std::int32_t i = 0; i < r->n_documents; ++i) s.documents.emplace_back(r->documents[i].key);
  for (std::int32_t i = 0; i < r->n_messages; ++i) s.messages.emplace_back(r->messages[i].en);
  // These bytes are what the thread, run-mode and policy comparisons check for equality.
  s.bytes = velmor::testing::result_wire_bytes(*r);
  velmor_result_free(r);
  return s;
}

TEST(GcfSelectStep, ExampleThroughVelmorRun) {
  using velmor::testing::tool_path;
  // When the command-line tool is not built or not executable, the test is skipped rather than
  // failed.
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const velmor::testing::ToolRun run = velmor::testing::run_tool(
      "gcf \"$(cat examples/gcf/select.json)\" grid=examples/gcf/select_grid.csv "
      "samples=examples/gcf/select_samples.csv");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const Json r = Json::parse(run.out);
  EXPECT_EQ(member(r, "status").text, "VELMOR_OK");
  const std::vector<Json>& messages = member(r, "messages").elements();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(member(messages[0], "kind").text, "information");
  // Both messages are checked in order: the sample-match summary comes first and the selection
  // summary second.
  EXPECT_EQ(member(messages[0], "en").text,
            "120 sampled cells from 153 records (2 unmatched, 1 without y, 24 cells with several records).");
  EXPECT_EQ(member(messages[0], "zh").text,
            "共 153 条记录,匹配到 120 个格元(2 条未匹配,1 条缺 y,24 个格元有多条记录)。");
  EXPECT_EQ(member(messages[1], "en").text, "Selected 5 variables (2 raw + 3 GCF) using 25 spatial blocks.");
  const std::vector<Json>& outputs = member(r, "outputs").elements();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(member(outputs[0], "id").text, "selection");
  EXPECT_EQ(member(outputs[0], "rows").number, 12);  // 2 raw + 10 candidates
  EXPECT_EQ(member(outputs[1], "id").text, "selected_vars");
  std::vector<std::string> columns;
  // The member order of "columns" is the table's column order, and it must match the "op" layout
  // of selected_vars.
  for (const auto& m : member(outputs[1], "columns").members()) columns.push_back(m.first);
  EXPECT_EQ(columns, (std::vector<std::string>{"variable", "covariate", "category", "operator", "scale", "r"}));
  const std::vector<Json>& vars = member(member(outputs[1], "columns"), "variable").elements();
  ASSERT_EQ(vars.size(), 3u);
  // The catalogue's operator of the chosen P variable; D variables have none.
  const std::vector<Json>& ops = member(member(outputs[1], "columns"), "operator").elements();
  // A variable counts as P when its name contains "_P_". Its operator cell must then be a string,
  // and every other chosen variable must have a null there.
  for (std::size_t i = 0; i < vars.size(); ++i) {
    if (vars[i].text.find("_P_") != std::string::npos) {
      EXPECT_EQ(ops[i].kind, Json::Kind::string) << vars[i].text;
    } else {
      EXPECT_EQ(ops[i].kind, Json::Kind::null) << vars[i].text;
    }
  }
  const Json& docs = member(r, "documents");
  ASSERT_EQ(docs.members().size(), 1u);
  EXPECT_EQ(docs.members()[0].first, "selectedplot");
  EXPECT_EQ(docs.members()[0].second.kind, Json::Kind::object);  // parsed, so valid JSON
}

// The one-thread, mode-0 run is the reference. Each case must give byte-identical wire output,
// including the "native" and "r-arm64" policies. "swift" and "r-ldouble" only have to succeed with
// the same output ids.
TEST(GcfSelectStep, SameBytesAtAnyThreadCountRunModeAndEqualPolicy) {
  const std::string params = example_params();
  const StepRun one = run_select(params, 1);
  ASSERT_EQ(one.status, 0) << one.en;
  EXPECT_EQ(one.outputs, (std::vector<std::string>{"selection", "selected_vars"}));
  EXPECT_EQ(one.documents, (std::vector<std::string>{"selectedplot"}));
  struct Case {
    const char* what;
    std::string params;
    int threads, mode;
  } cases[] = {
      {"2 threads", params, 2, 0},
      {"8 threads", params, 8, 0},
      {"run mode 1", params, 4, 1},
      {"native", example_params([](Json& j) { j.set("arith", Json("native")); }), 2, 0},
      {"r-arm64", example_params([](Json& j) { j.set("arith", Json("r-arm64")); }), 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StepRun other = run_select(c.params, c.threads, c.mode);
    EXPECT_EQ(other.status, 0) << other.en;
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing both whole byte vectors when
    // they differ.
    EXPECT_TRUE(other.bytes == one.bytes);
  }
  // The other policies run the same step.
  for (const char* arith : {"swift", "r-ldouble"}) {
    const StepRun s = run_select(example_params([&](Json& j) { j.set("arith", Json(arith)); }), 2);
    EXPECT_EQ(s.status, 0) << arith << ": " << s.en;
    EXPECT_EQ(s.outputs, one.outputs) << arith;
  }
}

TEST(GcfSelectStep, OnlyRawCovariatesChosen) {
  // Two candidates of two groups, one hit per draw and a rate of 1: neither
  // group fires in every draw.
  const std::string params = example_params([](Json& j) {
    Json c = Json::array();
    c.push(Json("rain_P_vario_exp_broad"));
    c.push(Json("elev_D_fine_iqr"));
    j.set("candidates", std::move(c));
    j.set("ktop", Json(1));
    j.set("pi", Json(1));
  });
  // Only the two raw covariates are selected, so no "selectedplot" document is made.
  const StepRun s = run_select(params);
  ASSERT_EQ(s.status, 0) << s.en;
  EXPECT_EQ(s.outputs, (std::vector<std::string>{"selection", "selected_vars"}));
  EXPECT_TRUE(s.documents.empty());
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[1], "Selected 2 variables (2 raw + 0 GCF) using 25 spatial blocks.");

  // The method is run again directly because StepRun keeps only output ids, and this check needs
  // the selected_vars table itself.
  const ExampleTables& t = example_tables();
  const velmor_table tables[] = {t.grid.table(), t.samples.table()};
  const velmor_options options{1, 0};
  velmor_result* r = velmor::run_method("gcf", params.c_str(), tables, 2, &options, nullptr, nullptr);
  ASSERT_EQ(r->n_outputs, 2);
  const velmor_table& vars = r->outputs[1].table;
  // An empty selection still gives selected_vars all six columns of its layout, with zero rows.
  EXPECT_EQ(vars.n_rows, 0);
  ASSERT_EQ(vars.n_columns, 6);
  EXPECT_STREQ(vars.columns[0].name, "variable");
  EXPECT_STREQ(vars.columns[5].name, "r");
  velmor_result_free(r);
}

// In both run modes, the final progress record must be exactly fraction 1.0 with no text. Some
// earlier record must carry the text "Selecting variables".
TEST(GcfSelectStep, ProgressEndsAtOneWithoutText) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Progress p;
    const StepRun s = run_select(example_params(), 2, mode, &p);
    ASSERT_EQ(s.status, 0) << s.en;
    ASSERT_GE(p.records.size(), 2u);
    EXPECT_EQ(p.records.back(), (std::pair<double, std::string>{1.0, "<null>"}));
    bool selecting = false;
    for (const auto& rec : p.records) selecting = selecting || rec.second == "Selecting variables";
    EXPECT_TRUE(selecting);
  }
}

// Cancelling on the first progress call must end with status 5, the cancel message and no outputs,
// in both run modes.
TEST(GcfSelectStep, CancelledDuringTheSelection) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Progress p;
    p.cancel_after = 0;  // the first record asks to stop
    const StepRun s = run_select(example_params(), 2, mode, &p);
    EXPECT_EQ(s.status, 5);
    EXPECT_EQ(s.en, "Cancelled by the user.");
    EXPECT_TRUE(s.outputs.empty());
  }
}

// Parameter errors give status 1 and input errors give status 2. In the case with both arith and B
// bad, B's error is the one reported, so the shared parameters are checked before arith. "folds"
// is rejected here as unknown.
TEST(GcfSelectStep, ErrorsOfItsOwnInputs) {
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    int status;
    const char* en;
  } cases[] = {
      {"catalogue file missing", [](Json& j) { j.set("catalog", Json(kExample + "no_catalog.csv")); }, 2, nullptr},
      {"too few blocks", [](Json& j) { j.set("blockSize", Json(1e6)); }, 2,
       "Too few spatial blocks (1) for the stability resampling \u2014 use a smaller block size."},
      {"unknown samples", [](Json& j) { j.set("samples", Json("nope")); }, 2, "Input 'nope' is missing."},
      {"bad arith after the common parameters", [](Json& j) {
         j.set("arith", Json("fast"));
         j.set("B", Json(0));
       }, 1, "Parameter 'B' must be between 1 and 10000 (got 0)."},
      {"bad arith", [](Json& j) { j.set("arith", Json("fast")); }, 1,
       "Parameter 'arith' must be one of: native, swift, r-ldouble, r-arm64 (got 'fast')."},
      {"a predict key", [](Json& j) { j.set("folds", Json(5)); }, 1, "Unknown parameter 'folds'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StepRun s = run_select(example_params(c.edit));
    EXPECT_EQ(s.status, c.status) << s.en;
    // A null en skips the text check, as for the missing catalogue, whose message holds a path.
    if (c.en) {
      EXPECT_EQ(s.en, c.en);
    }
    EXPECT_TRUE(s.outputs.empty());
  }
}

}  // namespace
