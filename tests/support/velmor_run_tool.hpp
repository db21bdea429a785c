// Running velmor-run (built beside the worker) from the source root in tests.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace velmor::testing {

inline std::string velmor_run_path() {
  std::string worker = VELMOR_WORKER_PATH;
  return worker.substr(0, worker.find_last_of('/') + 1) + "velmor-run";
}

struct ToolRun {
  int exit_code;
  std::string out;
};

// velmor-run with these arguments (a shell text); its standard output and
// exit code, -1 when it could not be started.
inline ToolRun run_velmor_run(const std::string& args) {
  const std::string cmd = "cd " VELMOR_SOURCE_DIR " && " + velmor_run_path() + " " + args + " 2>/dev/null";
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
