// The select step of sda and sdo: its key list, the failures the selection
// raises, its outputs in order, equal results in every run mode and thread
// count, cancellation, and the shipped examples through velmor-run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "methods/sd/select_step.hpp"
#include "sd_support.hpp"
#include "support/result_lookup.hpp"
#include "support/result_wire.hpp"
#include "support/velmor_run_tool.hpp"
#include "support/temp_files.hpp"

namespace sd_select_step_tests {

using velmor::Column;
using velmor::Context;
using velmor::Error;
using velmor::LogLine;
using velmor::Mode;
using velmor::Params;
using velmor::Result;
using velmor::TableBuffer;
using velmor::methods::sd::testing::Request;

// The catalogue of the fixture, with the columns of both methods.
const char* kCatalog =
    "feature,group,category,operator,scale,buffer,tau,sign,s,min_cells\n"
    "elev,elev,X,sample,NA,NA,NA,NA,NA,NA\n"
    "rain,rain,X,sample,NA,NA,NA,NA,NA,NA\n"
    "elev_p_b1,elev,SDO_p,zsum,NA,1,0.9,p,2,10\n"
    "elev_n_b1,elev,SDO_n,zsum,NA,1,0.1,n,2,10\n"
    "rain_p_b1,rain,SDO_p,zsum,NA,2,0.9,p,2,10\n"
    "rain_n_b1,rain,SDO_n,zsum,NA,2,0.1,n,2,10\n";

// Function-local statics write the catalogue once. The TempDir lives as long as the process, so
// every later call returns the path to the same file, which still exists.
const std::string& catalog_path() {
  static const velmor::testing::TempDir dir;
  static const std::string path = dir.write("catalog.csv", kCatalog);
  return path;
}

// 60 samples on a 10 x 6 lattice, jittered: planar units for sdo, tenths of
// a degree near (100, 30) for sda. elev_p_b1 carries the response; the other
// candidates are unrelated waves, rain_n_b1 a copy of elev_n_b1.
TableBuffer samples(bool degrees) {
  // Lattice position (i % 10, i / 10) with a jitter of 0.1 puts x near 0 to 9 and y near 0 to 5.
  // In degrees the pattern is scaled by 0.1 around (100, 30). yield is 3 × signal plus a small
  // elev term and noise, and elev_p_b1 is signal plus little noise, so it is the one candidate
  // that tracks yield.
  std::vector<double> x, y, yield, elev, rain, ep, en, rp, rn;
  for (int i = 0; i < 60; ++i) {
    const double t = i;
    const double px = (i % 10) + 0.1 * std::sin(t), py = (i / 10) + 0.1 * std::cos(t);
    x.push_back(degrees ? 100 + 0.1 * px : px);
    y.push_back(degrees ? 30 + 0.1 * py : py);
    const double signal = 2 * std::sin(t * 0.37);
    elev.push_back(100 + 5 * std::cos(t * 0.11));
    rain.push_back(50 + std::sin(t * 0.05));
    ep.push_back(signal + 0.05 * std::cos(t * 2.3));
    en.push_back(std::cos(t * 0.9));
    rp.push_back(std::sin(t * 1.3));
    rn.push_back(en.back());  // a copy under another group: the two share the draws
    yield.push_back(3 * signal + 0.01 * elev.back() + 0.3 * std::cos(t * 1.7));
  }
  return TableBuffer("pts", {Column::doubles("x", x), Column::doubles("y", y), Column::doubles("yield", yield),
                             Column::doubles("elev", elev), Column::doubles("rain", rain),
                             Column::doubles("elev_p_b1", ep), Column::doubles("elev_n_b1", en),
                             Column::doubles("rain_p_b1", rp), Column::doubles("rain_n_b1", rn)});
}

// The request's members in order; `extra` ("key":value pairs, one per
// element) replaces members of the same key or adds new ones at the end.
std::string params(bool sda, std::vector<std::string> extra = {}) {
  // Both methods share these defaults except blockSize: 25 for sda, which the log reports in km,
  // and 2.5 for sdo in the lattice's units.
  std::vector<std::string> members = {
      R"("step":"select")",  R"("samples":"pts")", R"("covariates":["elev","rain"])",
      R"("candidates":["elev_p_b1","elev_n_b1","rain_p_b1","rain_n_b1"])",
      R"("y":"yield")",      R"("catalog":")" + catalog_path() + "\"",
      R"("B":10)",           R"("selectTrees":30)", R"("ktop":1)",
      std::string(R"("blockSize":)") + (sda ? "25" : "2.5")};
  for (const std::string& e : extra) {
    const std::string key = e.substr(0, e.find(':'));
    bool replaced = false;
    for (std::string& m : members) {
      // The key keeps its quotes, so matching on key plus ':' tells keys apart: "\"B\":" is not a
      // prefix of "\"blockSize\":2.5", and every member with the same key is replaced.
      if (m.compare(0, key.size() + 1, key + ":") == 0) {
        m = e;
        replaced = true;
      }
    }
    // Keys not already present go at the end, after the defaults.
    if (!replaced) members.push_back(e);
  }
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) text += (i ? "," : "") + members[i];
  return text + "}";
}

// Records what a step run leaves behind: the result (only when no error was raised), the status
// and both messages, the log lines, and every progress call as a fraction and a text.
struct StepRun {
  std::optional<Result> result;
  int status = 0;
  std::string en, zh;
  std::vector<LogLine> logs;
  std::vector<std::pair<double, std::string>> progress;
};

// Runs the step directly on the samples table and records each progress call before passing it to
// cancel. Without cancel, nothing here stops the run.
StepRun run(bool sda, const std::string& text, int threads = 2, Mode mode = Mode::normal,
            velmor::ProgressFn cancel = {}) {
  const Request req({samples(sda)});
  StepRun out;
  auto* progress = &out.progress;
  velmor::ProgressFn fn = [progress, cancel](double f, const char* t) {
    // A null text is stored as the empty string, which is how the final report is compared.
    progress->emplace_back(f, t ? t : "");
    return cancel ? cancel(f, t) : false;
  };
  Context ctx(threads, mode, fn, velmor::methods::sd::testing::fast_clock);
  // error_of captures the Error that the parse or the step raises, so a failure becomes a status
  // and messages instead of ending the test.
  const Error e = velmor::methods::sd::testing::error_of([&] {
    const Params p = Params::parse(text);
    out.result = sda ? velmor::methods::sd::run_sda(p, *req.inputs, ctx) : velmor::methods::sd::run_sdo(p, *req.inputs, ctx);
  });
  // Negative statuses are stored as 0, the status the tests expect from a run that succeeds.
  out.status = e.status() < 0 ? 0 : e.status();
  out.en = e.en();
  out.zh = e.zh();
  out.logs = ctx.take_logs();
  return out;
}

std::vector<std::string> column_names(const velmor::Output& o) {
  std::vector<std::string> n;
  for (const Column& c : o.columns) n.push_back(c.name);
  return n;
}

// Both methods must choose elev_p_b1 alone, since ktop is 1 and it is the candidate that follows
// yield. They must give the selection and selected_vars tables with their columns in order, and
// one chart document. sda logs one more line than sdo: the spatial block report.
TEST(SdSelectStep, OutputsAndMessagesInOrder) {
  struct Case {
    bool sda;
    std::vector<std::string> selected_vars;
    std::size_t logs;
    const char* chart_id;
  } cases[] = {
      {true, {"variable", "covariate", "buffer", "tau", "r"}, 3, "\"sda-selected\""},
      {false, {"variable", "covariate", "sign", "buffer", "r"}, 2, "\"sdo-selected\""},
  };
  for (const Case& c : cases) {
    const StepRun r = run(c.sda, params(c.sda));
    ASSERT_TRUE(r.result) << r.en;
    ASSERT_EQ(r.result->outputs.size(), 2u);
    EXPECT_EQ(r.result->outputs[0].id, "selection");
    EXPECT_EQ(column_names(r.result->outputs[0]),
              (std::vector<std::string>{"variable", "category", "group", "selected", "frequency", "group_fire"}));
    EXPECT_EQ(r.result->outputs[1].id, "selected_vars");
    EXPECT_EQ(column_names(r.result->outputs[1]), c.selected_vars);
    const Column& chosen = velmor::testing::column(r.result->outputs[1], "variable");
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(*chosen.string_values[0], "elev_p_b1");
    ASSERT_EQ(r.result->documents.size(), 1u);
    EXPECT_EQ(r.result->documents[0].key, "selectedplot");
    EXPECT_NE(r.result->documents[0].json.find(c.chart_id), std::string::npos);

    // The first log counts samples. The last sums up: 2 raw covariates plus the 1 chosen candidate
    // make 3 variables.
    ASSERT_EQ(r.logs.size(), c.logs);
    EXPECT_EQ(r.logs[0].en, "60 samples from 60 records (0 without y, 0 without a location).");
    if (c.sda) {
      EXPECT_EQ(r.logs[1].en.rfind("Spatial blocks of 25 km on +proj=aea ", 0), 0u) << r.logs[1].en;
    }
    const std::string label = c.sda ? "SDA" : "SDO";
    EXPECT_EQ(r.logs.back().en.rfind("Selected 3 variables (2 raw + 1 " + label + ") using ", 0), 0u)
        << r.logs.back().en;
    EXPECT_EQ(r.logs.back().zh.rfind("选出 3 个变量(2 个原始 + 1 个 " + label + "),共 ", 0), 0u);

    // The selection's progress, then 1 with no text last.
    ASSERT_FALSE(r.progress.empty());
    // The final progress report is 1 with no text.
    EXPECT_EQ(r.progress.back(), (std::pair<double, std::string>{1.0, ""}));
    bool selecting = false;
    for (const auto& [f, t] : r.progress) selecting |= t == "Selecting variables";
    EXPECT_TRUE(selecting);
  }
}

// Errors from the key test give status 1, and failures of the selection itself give status 2. Keys
// are matched with their exact case ("Seed"), keys starting with an underscore pass with any
// value, and field-step keys such as grid and trees are unknown here. An empty en or zh leaves
// that text unchecked.
TEST(SdSelectStep, KeyTestAndSelectionFailures) {
  struct Case {
    bool sda;
    std::string params;
    int status;
    std::string en, zh;
  } cases[] = {
      // The key test comes first, before any parameter is read.
      {false, R"({"step":"select","Seed":3})", 1, "Unknown parameter 'Seed'.", "未知参数“Seed”。"},
      {true, params(true, {R"("trees":10)"}), 1, "Unknown parameter 'trees'.", "未知参数“trees”。"},
      {true, params(true, {R"("grid":"cells")"}), 1, "Unknown parameter 'grid'.", ""},
      {false, params(false, {R"("_x":{"any":1})", R"("_":2)"}), 0, "", ""},
      // A candidate listed as a raw covariate joins the baseline.
      {false, params(false, {R"("candidates":["rain"])"}), 2, "The catalogue lists no SDO variables to select from.",
       "变量目录中没有可供选择的 SDO 变量。"},
      {true, params(true, {R"("candidates":"elev")"}), 2, "The catalogue lists no SDA variables to select from.", ""},
      // One block: floor(0.7 * 1) = 0 blocks to draw.
      {false, params(false, {R"("blockSize":100)"}), 2,
       "Too few spatial blocks (1) for the stability resampling — use a smaller block size.",
       "空间块太少(1 个),无法做稳定性重抽样——请减小块大小。"},
      {true, params(true, {R"("blockSize":1000)"}), 2,
       "Too few spatial blocks (1) for the stability resampling — use a smaller block size.", ""},
      // x spans 0 … 9.1, y 0 … 5.1: blocks of 9 give two, floor(1.4) = 1 passes.
      {false, params(false, {R"("blockSize":9)"}), 0, "", ""},
  };
  for (const Case& c : cases) {
    const StepRun r = run(c.sda, c.params);
    EXPECT_EQ(r.status, c.status) << c.params << "\n" << r.en;
    if (!c.en.empty()) {
      EXPECT_EQ(r.en, c.en) << c.params;
    }
    if (!c.zh.empty()) {
      EXPECT_EQ(r.zh, c.zh) << c.params;
    }
  }
  // The two-block run reports its blocks.
  const StepRun two = run(false, params(false, {R"("blockSize":9)"}));
  ASSERT_FALSE(two.logs.empty());
  EXPECT_NE(two.logs.back().en.find("using 2 spatial blocks."), std::string::npos) << two.logs.back().en;
}

TEST(SdSelectStep, NothingChosenGivesNoRowsAndNoChart) {
  // Only two equal unrelated candidates in two groups, one hit per draw: the
  // hits alternate, so no group fires in every draw.
  for (const bool sda : {true, false}) {
    const StepRun r = run(sda, params(sda, {R"("candidates":["elev_n_b1","rain_n_b1"])", R"("pi":1)"}));
    ASSERT_TRUE(r.result) << r.en;
    ASSERT_EQ(r.result->outputs.size(), 2u);
    const velmor::Output& vars = r.result->outputs[1];
    EXPECT_EQ(vars.id, "selected_vars");
    // The empty list still has its five columns, each with no rows.
    EXPECT_EQ(vars.columns.size(), 5u);
    for (const Column& c : vars.columns) EXPECT_EQ(c.size(), 0u) << c.name;
    EXPECT_TRUE(r.result->documents.empty());
    EXPECT_EQ(r.logs.back().en.rfind("Selected 2 variables (2 raw + 0 ", 0), 0u) << r.logs.back().en;
    // The selection table keeps its 4 rows: the 2 raw covariates and the 2 candidates.
    EXPECT_EQ(velmor::testing::output(*r.result, "selection").columns[0].size(), 4u);
  }
}

// The result as the worker would send it, through run_method.
std::vector<unsigned char> result_bytes(bool sda, int threads, int mode) {
  const TableBuffer table = samples(sda);
  const velmor_table records[] = {table.table()};
  const velmor_options options{threads, mode};
  velmor_result* r = velmor::run_method(sda ? "sda" : "sdo", params(sda).c_str(), records, 1, &options, nullptr, nullptr);
  EXPECT_EQ(r->status, 0) << r->message_en;
  std::vector<unsigned char> bytes = velmor::testing::result_wire_bytes(*r);
  velmor_result_free(r);
  return bytes;
}

TEST(SdSelectStep, SameBytesInEveryRunModeAndThreadCount) {
  for (const bool sda : {true, false}) {
    // The reference is one thread with mode 1. The other runs use mode 0 with 1, 2 and 8 threads,
    // and mode 1 with 8 threads.
    const std::vector<unsigned char> serial = result_bytes(sda, 1, 1);
    for (const auto& [threads, mode] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{8, 0}, std::pair{8, 1}})
      EXPECT_EQ(result_bytes(sda, threads, mode), serial) << sda << " " << threads << " " << mode;
  }
}

TEST(SdSelectStep, CancellingInTheSelectionGivesStatusFive) {
  for (const Mode mode : {Mode::normal, Mode::serial}) {
    // cancel_at stops the run from within the selection's progress reports. Both modes must end
    // with status 5, the cancel message and no result.
    const StepRun r = run(false, params(false), 2, mode, velmor::methods::sd::testing::cancel_at("Selecting variables", 2));
    EXPECT_EQ(r.status, 5) << r.en;
    EXPECT_EQ(r.en, "Cancelled by the user.");
    EXPECT_FALSE(r.result);
  }
}

// examples/sda|sdo/select.json on the samples made by
// examples/sda/make_select_inputs.py from the field examples' results.
TEST(SdSelectStep, ShippedExamplesThroughVelmorRun) {
  using velmor::testing::run_tool;
  // Skips rather than fails where velmor-run is missing or not executable.
  if (access(velmor::testing::tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  for (const std::string m : {"sda", "sdo"}) {
    // The $(cat ...) needs a shell to expand it into the JSON text of select.json.
    const std::string args =
        m + " \"$(cat examples/" + m + "/select.json)\" samples=examples/" + m + "/select_samples.csv";
    const auto base = run_tool(args + " --threads 2");
    ASSERT_EQ(base.exit_code, 0) << base.out;
    EXPECT_NE(base.out.find("\"status\": \"VELMOR_OK\""), std::string::npos) << base.out.substr(0, 400);
    // One of the 300 records has no y, so 299 samples remain.
    EXPECT_NE(base.out.find("299 samples from 300 records (1 without y, 0 without a location)."), std::string::npos);
    const std::size_t selection = base.out.find("\"id\": \"selection\"");
    const std::size_t vars = base.out.find("\"id\": \"selected_vars\"");
    const std::size_t plot = base.out.find("\"selectedplot\"");
    // The outputs come in the order selection, selected_vars, chart. find returns npos, the
    // largest size_t, on a miss, so these ordering checks would pass with no chart; the next line
    // requires the chart.
    EXPECT_LT(selection, vars);
    EXPECT_LT(vars, plot);
    EXPECT_NE(plot, std::string::npos);
    EXPECT_NE(base.out.find(m == "sda" ? "\"elev_b15t0.9\"" : "\"elev_p_b15\""), std::string::npos);
    // Output with 8 threads, or in mode 1, must match the two-thread run character for character.
    EXPECT_EQ(run_tool(args + " --threads 8").out, base.out) << m;
    EXPECT_EQ(run_tool(args + " --mode 1").out, base.out) << m;
  }
}

}  // namespace sd_select_step_tests
