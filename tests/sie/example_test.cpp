// The shipped sie example through velmor-run and the worker process.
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

ToolRun run_tool(const std::string& options) {
  const std::string cmd = "cd " VELMOR_SOURCE_DIR " && " + tool_path() + " sie \"$(cat examples/sie/sie.json)\" " +
                          options + " data=examples/sie/sie.csv 2>/dev/null";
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
