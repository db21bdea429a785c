// velmor-run, the developer's request tool, on the shipped example.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/velmor_run_tool.hpp"

namespace {

using velmor::testing::run_tool;
using velmor::testing::tool_path;
using velmor::testing::ToolRun;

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

TEST(VelmorRun, RunsTheGcExampleThroughTheWorker) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const std::string request =
      "gc \"$(cat examples/gc/gc.json)\" data=examples/gc/gc.csv boundary=examples/gc/boundary.csv";
  const ToolRun r = run_tool(request);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"status\": \"VELMOR_OK\""), std::string::npos) << r.out;
  // Six rows miss a value: three in elev, four in ndvi, one of them in both.
  EXPECT_NE(r.out.find("GC: 494 points (6 dropped), k = 6, geocomplexity package variant."), std::string::npos);
  for (const char* key : {"\"curves_1\"", "\"curves_2\"", "\"gcmaps\"", "\"GC_ndvi\"", "\"bin_curve\""}) {
    EXPECT_NE(r.out.find(key), std::string::npos) << key;
  }
  // The exact serial path on one thread writes the same result.
  const ToolRun exact = run_tool(request + " --threads 1 --mode 1");
  EXPECT_EQ(exact.exit_code, 0);
  EXPECT_EQ(exact.out, r.out);
}

TEST(VelmorRun, RefusesACsvWhoseHeaderRepeatsAName) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  char path[] = "/tmp/velmor-run-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string csv = "a,b,a\n1,2,3\n4,5,6\n";
  ASSERT_EQ(write(fd, csv.data(), csv.size()), static_cast<ssize_t>(csv.size()));
  close(fd);
  const ToolRun r = run_tool("__example_mean '{}' data=" + std::string(path), true);
  unlink(path);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("the header repeats the column name 'a' (columns 1 and 3)"), std::string::npos) << r.out;
}

// Reading a large CSV and sending the request take seconds before the
// worker's first record: velmor-run says so on standard error first, in the
// look of the records, and the worker's records follow up to "done".
TEST(VelmorRun, SaysWhatItDoesBeforeTheWorkersFirstRecord) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const ToolRun r = run_tool("__example_mean '{\"na_rm\":true}' data=examples/example_mean.csv", true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::size_t reading = r.out.find("[------------------------------]   0% reading examples/example_mean.csv\n");
  const std::size_t sending = r.out.find("[------------------------------]   0% sending the request\n");
  const std::size_t done = r.out.find("[##############################] 100% done");
  ASSERT_NE(reading, std::string::npos) << r.out;
  ASSERT_NE(sending, std::string::npos) << r.out;
  ASSERT_NE(done, std::string::npos) << r.out;
  EXPECT_LT(reading, sending);
  EXPECT_LT(sending, done);
}

TEST(VelmorRun, HelpPrintsTheMethodsParameters) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  ToolRun r = run_tool("gc --help");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("| `vars` | strings | required |"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("## opgd"), std::string::npos);
  r = run_tool("sda --help");
  for (const char* s : {"## sda field step", "## sda select step", "## sda cv step"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  }
  r = run_tool("nosuch --help");
  EXPECT_EQ(r.exit_code, 2);
}

}  // namespace
