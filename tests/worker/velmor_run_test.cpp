// velmor-run, the developer's request tool, on the shipped example.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/velmor_run_tool.hpp"

namespace {

using velmor::testing::ToolRun;

ToolRun run_tool(const std::string& args) { return velmor::testing::run_velmor_run(args); }
std::string tool_path() { return velmor::testing::velmor_run_path(); }

TEST(VelmorRun, RunsTheShippedExampleThroughTheWorker) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  ToolRun r = run_tool("__example_mean '{\"na_rm\":true}' data=examples/example_mean.csv");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"status\": \"VELMOR_OK\""), std::string::npos) << r.out;
  // Means of the example's columns without their NA: 471.75 / 4 and 3320.75 / 4.
  EXPECT_NE(r.out.find("\"mean\": [117.9375,830.1875]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"zh\": \"已计算 2 个字段的均值。\""), std::string::npos) << r.out;

  r = run_tool("__example_mean '{\"columns\":\"site\"}' data=examples/example_mean.csv");
  EXPECT_EQ(r.exit_code, 1);  // a result whose status is not 0
  EXPECT_NE(r.out.find("VELMOR_E_INVALID_INPUT"), std::string::npos) << r.out;

  r = run_tool("__example_mean '{}' data=examples/no-such-file.csv");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
}

}  // namespace
