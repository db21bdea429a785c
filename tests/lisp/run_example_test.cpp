// The shipped lisp example through velmor-run and the worker process, with
// both variogram fits, in both run modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string tool_path() {
  std::string worker = VELMOR_WORKER_PATH;
  return worker.substr(0, worker.find_last_of('/') + 1) + "velmor-run";
}

struct ToolRun {
  int exit_code;
  std::string out;
};

ToolRun run_tool(const std::string& args) {
  const std::string cmd = "cd " VELMOR_SOURCE_DIR " && " + tool_path() + " " + args + " 2>/dev/null";
  ToolRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(LispExample, BothFitsRunThroughTheWorkerAndAgreeAcrossModes) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  for (const char* params : {"examples/lisp/lisp.json", "examples/lisp/lisp_automap.json"}) {
    const std::string base = std::string("lisp \"$(cat ") + params + ")\" ";
    const ToolRun r = run_tool(base + "data=examples/lisp/lisp.csv");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\"status\": \"VELMOR_OK\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"en\": \"6 rows with missing values dropped.\""), std::string::npos);
    for (const char* id : {"\"local\"", "\"variogram\"", "\"curve\"", "\"fit\"", "\"pairs\"", "\"comparison\""}) {
      EXPECT_NE(r.out.find(std::string("\"id\": ") + id), std::string::npos) << id;
    }
    // The result is the same byte for byte in run mode 1 and with one thread.
    EXPECT_EQ(run_tool(base + "--mode 1 data=examples/lisp/lisp.csv").out, r.out) << params;
    EXPECT_EQ(run_tool(base + "--threads 1 data=examples/lisp/lisp.csv").out, r.out) << params;
  }
}

}  // namespace
