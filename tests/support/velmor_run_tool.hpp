// Running velmor-run, the developer's request tool, from the source tree in tests.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velmor::testing {

// velmor-run sits next to the worker.
inline std::string tool_path() {
  std::string worker = VELMOR_WORKER_PATH;
  return worker.substr(0, worker.find_last_of('/') + 1) + "velmor-run";
}

struct ToolRun {
  int exit_code;
  std::string out;
};

// Runs "velmor-run <args>" in the source folder; stdout only, or stdout then
// stderr with `with_stderr`.
inline ToolRun run_tool(const std::string& args, bool with_stderr = false) {
  const std::string cmd =
      "cd " VELMOR_SOURCE_DIR " && " + tool_path() + " " + args + (with_stderr ? " 2>&1" : " 2>/dev/null");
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

}  // namespace velmor::testing
