// The shipped sie example through velmor-run and the worker process.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "support/velmor_run_tool.hpp"

namespace {

using velmor::testing::tool_path;
using velmor::testing::ToolRun;

// Inlines the example's parameter JSON through shell command substitution, appends the options and
// points data at the example CSV.
ToolRun run_tool(const std::string& options) {
  return velmor::testing::run_tool("sie \"$(cat examples/sie/sie.json)\" " + options + " data=examples/sie/sie.csv");
}

// The two-thread run sets the expected text; runs with one or eight threads or with --mode 1 must
// then print exactly the same output.
TEST(SieExample, RunsThroughTheWorkerWithTheSameBytesAtAnyThreadCountAndMode) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const ToolRun base = run_tool("--threads 2");
  ASSERT_EQ(base.exit_code, 0) << base.out;
  EXPECT_NE(base.out.find("\"status\": \"VELMOR_OK\""), std::string::npos);
  EXPECT_NE(base.out.find("\"model\": [\"trend\",\"smooth\",\"patchy\"]"), std::string::npos);
  EXPECT_NE(base.out.find("Model 'patchy': 150 row(s) with a missing prediction dropped; 2850 used."),
            std::string::npos);
  EXPECT_NE(base.out.find("SIE of 3 model(s) on 3000 observations; n_b = 20, 4 scale(s), 5 folds."),
            std::string::npos);
  for (const char* options : {"--threads 1", "--threads 8", "--mode 1"}) {
    EXPECT_EQ(run_tool(options).out, base.out) << options;
  }
}

}  // namespace
