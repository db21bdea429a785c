// The shipped dsi example through the worker process (velmor-run).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string tool_path() {
  std::string worker = VELMOR_WORKER_PATH;
  // Keeps VELMOR_WORKER_PATH up to and including its last slash and appends velmor-run; with no
  // slash, npos + 1 wraps to 0 and the result is just "velmor-run".
  return worker.substr(0, worker.find_last_of('/') + 1) + "velmor-run";
}

std::string run_example(const std::string& options) {
  // The command runs from the source folder so the example's relative paths resolve, and stderr is
  // discarded so only stdout is compared.
  const std::string cmd = "cd " VELMOR_SOURCE_DIR " && " + tool_path() + " dsi \"$(cat examples/dsi/dsi.json)\" " +
                          options + " data=examples/dsi/dsi.csv 2>/dev/null";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed popen yields an empty string, which then fails the status check.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(DsiWorker, ExampleOutputsInOrderAndTheSameAtAnyThreadCountAndMode) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const std::string base = run_example("--threads 1 --mode 0");
  ASSERT_NE(base.find("\"status\": \"VELMOR_OK\""), std::string::npos) << base;
  // Outputs, then documents, in their order.
  std::size_t at = 0;
  for (const char* key : {"\"id\": \"dsi\"", "\"id\": \"delta_eta\"", "\"id\": \"accuracy\"",
                          "\"id\": \"diagnostics\"", "\"id\": \"summary\"", "\"id\": \"velmor\"",
                          "\"id\": \"local\"", "\"documents\"", "\"theta\":", "\"comparison\":",
                          "\"localmaps\":", "\"localbivariate\":"}) {
    const std::size_t next = base.find(key, at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next;
  }
  EXPECT_NE(base.find("\"kind\": \"fields\",\n      \"input\": \"data\""), std::string::npos);
  // Every other thread count and mode must print output equal byte for byte to the one-thread
  // mode-0 run.
  for (const char* options : {"--threads 2 --mode 0", "--threads 8 --mode 0", "--threads 1 --mode 1",
                              "--threads 8 --mode 1"}) {
    EXPECT_EQ(run_example(options), base) << options;
  }
}

}  // namespace
