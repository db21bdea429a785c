// The shipped example through velmor-run and the worker process: the
// outputs in order, the documents of each mode, and the same bytes whatever
// the thread count and run mode.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "core/json.hpp"
#include "support/velmor_run_tool.hpp"

namespace {

using velmor::testing::ToolRun;

ToolRun run_example(const std::string& params_file, bool grid, const std::string& options) {
  std::string args = "gos \"$(cat examples/gos/" + params_file + ")\" " + options + " samples=examples/gos/samples.csv";
  if (grid) args += " grid=examples/gos/grid.csv";
  return velmor::testing::run_tool(args);
}

TEST(GosVelmorRun, ExampleInBothModesWithEqualBytesAcrossThreadsAndRunModes) {
  if (access(velmor::testing::tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const struct {
    const char* params;
    bool grid;
    const char* fields;
    std::vector<std::string> documents;
  } modes[] = {
      {"gos_grid.json", true, "prediction", {"kappa_rmse_chart", "predictionplot"}},
      {"gos_holdout.json", false, "holdout", {"kappa_rmse_chart"}},
  };
  for (const auto& m : modes) {
    const ToolRun base = run_example(m.params, m.grid, "--threads 1");
    ASSERT_EQ(base.exit_code, 0) << base.out.substr(0, 2000);
    const velmor::Json result = velmor::Json::parse(base.out);
    std::vector<std::string> ids;
    for (const velmor::Json& o : result.find("outputs")->elements()) ids.push_back(o.find("id")->text);
    EXPECT_EQ(ids, (std::vector<std::string>{"kappa_rmse", "kappa_rmse_repeats", "accuracy", m.fields, "summary"}));
    std::vector<std::string> keys;
    for (const velmor::Json::Member& d : result.find("documents")->members()) {
      keys.push_back(d.first);
      // Every document parses back (it arrives as JSON inside the result).
      EXPECT_EQ(d.second.find("schema")->text, "tolvane.chart/1") << d.first;
    }
    EXPECT_EQ(keys, m.documents);
    for (const char* options : {"--threads 2", "--threads 8", "--threads 1 --mode 1", "--threads 8 --mode 1"}) {
      const ToolRun other = run_example(m.params, m.grid, options);
      EXPECT_EQ(other.exit_code, 0);
      EXPECT_TRUE(other.out == base.out) << m.params << " " << options;
    }
  }
}

}  // namespace
