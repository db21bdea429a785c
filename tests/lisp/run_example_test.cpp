// The shipped lisp example through velmor-run and the worker process, with
// both variogram fits, in both run modes.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "support/velmor_run_tool.hpp"

namespace {

using velmor::testing::run_tool;
using velmor::testing::tool_path;

TEST(LispExample, BothFitsRunThroughTheWorkerAndAgreeAcrossModes) {
  // Skips rather than fails when the velmor-run executable is missing.
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  for (const char* params : {"examples/lisp/lisp.json", "examples/lisp/lisp_automap.json"}) {
    // The command runs through a shell: $(cat ...) inlines the request file, quoted as one
    // argument, before the table arguments.
    const std::string base = std::string("lisp \"$(cat ") + params + ")\" ";
    const velmor::testing::ToolRun r = run_tool(base + "data=examples/lisp/lisp.csv");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\"status\": \"VELMOR_OK\""), std::string::npos) << r.out;
    // The example CSV has six incomplete rows, and the run reports their drop in its output.
    EXPECT_NE(r.out.find("\"en\": \"6 rows with missing values dropped.\""), std::string::npos);
    for (const char* id : {"\"local\"", "\"variogram\"", "\"curve\"", "\"fit\"", "\"pairs\"", "\"comparison\""}) {
      EXPECT_NE(r.out.find(std::string("\"id\": ") + id), std::string::npos) << id;
    }
    // The result is the same byte for byte in run mode 1 and with one thread.
    EXPECT_EQ(run_tool(base + "--mode 1 data=examples/lisp/lisp.csv").out, r.out) << params;
    EXPECT_EQ(run_tool(base + "--threads 1 data=examples/lisp/lisp.csv").out, r.out) << params;
  }
}

TEST(LispExample, BoundaryExampleDrawsTheStudyAreaOnEveryMap) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const std::string base = "lisp \"$(cat examples/lisp/lisp_boundary.json)\" ";
  const std::string tables = "data=examples/lisp/lisp.csv boundary=examples/lisp/boundary.csv";
  const velmor::testing::ToolRun r = run_tool(base + tables);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"status\": \"VELMOR_OK\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"id\": \"classes\""), std::string::npos);
  // Each of the five documents appears as a key whose value is an object.
  for (const char* key : {"qmaps", "omega0maps", "pairmaps", "variogram_plot", "localpower"}) {
    EXPECT_NE(r.out.find(std::string("\"") + key + "\": {"), std::string::npos) << key;
  }
  // The boundary column and an outline series on every map panel: 6 + 2 + 4.
  EXPECT_NE(r.out.find("\"Study-area boundary\""), std::string::npos);
  std::size_t outlines = 0;
  // Each search restarts one character past the last match, so every "outline": true is counted
  // once; 12 is one per map panel, 6 + 2 + 4.
  for (std::size_t at = r.out.find("\"outline\": true"); at != std::string::npos;
       at = r.out.find("\"outline\": true", at + 1)) {
    ++outlines;
  }
  EXPECT_EQ(outlines, 12u);
  // The boundary run too must print the same text in run mode 1 at one thread and at eight
  // threads.
  EXPECT_EQ(run_tool(base + "--mode 1 --threads 1 " + tables).out, r.out);
  EXPECT_EQ(run_tool(base + "--threads 8 " + tables).out, r.out);
}

}  // namespace
