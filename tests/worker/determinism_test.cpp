// The written result of every shipped example request does not depend on the
// thread count, nor on the run mode where the method promises that: the
// worker process runs each request and the bytes of the result messages are
// compared, so every table, field, document and message is covered at once.
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "worker/wire.hpp"
#include "support/golden.hpp"
#include "support/temp_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace wire = velmor::wire;

using velmor::testing::read_text;

// An unlinked temporary file, kept above the descriptors the worker is given.
using velmor::testing::TempFile;

struct InputFile {
  const char* name;  // the table's name in the request
  const char* file;  // under the example's folder
  std::vector<std::string> strings;
  std::vector<std::string> categoricals = {};
};

struct ExampleCase {
  const char* label;   // names the test case
  const char* method;
  const char* dir;     // under examples/
  const char* params;  // under the example's folder
  std::vector<InputFile> inputs;
  bool modes_agree;    // run mode 1 promises the same result as run mode 0
};

// Every shipped example request. Each method promises results that do not
// depend on the thread count; the run-mode column says where run mode 1 (the
// serial, exact or exhaustive paths) promises the same result too.
const std::vector<ExampleCase>& cases() {
  static const std::vector<ExampleCase> all = {
      // Serial factors and pairs give the same detectors.
      {"opgd", "opgd", "opgd", "opgd.json", {{"data", "opgd.csv", {"soil"}}}, true},
      // The exact neighbour search and trace give the same written result.
      {"gc", "gc", "gc", "gc.json", {{"data", "gc.csv", {}}, {"boundary", "boundary.csv", {}}}, true},
      // The field step: serial and parallel loops give the same values.
      {"gcf_field", "gcf", "gcf", "field.json", {{"grid", "field.csv", {}, {"landuse"}}}, true},
      // The full distance matrices and the spatial index give the same
      // distances, variogram bins and windows; the trees' cross-validation in
      // run mode 1 leaves the written result unchanged.
      {"lisp_calculator", "lisp", "lisp", "lisp.json", {{"data", "lisp.csv", {}}}, true},
      {"lisp_automap", "lisp", "lisp", "lisp_automap.json", {{"data", "lisp.csv", {}}}, true},
      // Exhaustive and indexed neighbour searches build the same neighbour
      // tables on these points; the local windows use the pool in both modes.
      {"dsi", "dsi", "dsi", "dsi.json", {{"data", "dsi.csv", {}}}, true},
      // Run mode 1 runs the kernel serially per kappa, summing in the same order.
      {"gos_grid", "gos", "gos", "gos_grid.json", {{"samples", "samples.csv", {}}, {"grid", "grid.csv", {}}}, true},
      {"gos_holdout", "gos", "gos", "gos_holdout.json", {{"samples", "samples.csv", {}}}, true},
      // The exact path builds the same cross tables as the fast one.
      {"sie", "sie", "sie", "sie.json", {{"data", "sie.csv", {}}}, true},
      // Serial and exhaustive paths give the same values bit for bit.
      {"sda_field", "sda", "sda", "sda.json", {{"samples", "samples.csv", {}}, {"grid", "grid.csv", {}}}, true},
      {"sdo_field", "sdo", "sdo", "sdo.json", {{"samples", "samples.csv", {}}, {"grid", "grid.csv", {}}}, true},
  };
  return all;
}

// The result message the worker writes for the request at these options.
std::string worker_result(const ExampleCase& c, int threads, int mode) {
  const std::string dir = std::string(VELMOR_SOURCE_DIR) + "/examples/" + c.dir + "/";
  std::vector<velmor::TableBuffer> buffers;
  std::vector<velmor_table> tables;
  for (const InputFile& in : c.inputs) {
    velmor::TableReadOptions options;
    options.strings = in.strings;
    options.categoricals = in.categoricals;
    buffers.push_back(velmor::read_csv_table(dir + in.file, in.name, options));
  }
  for (const auto& b : buffers) tables.push_back(b.table());

  TempFile request, result, progress;
  auto w = wire::Writer::to_fd(request.fd);
  wire::write_request(w, c.method, read_text(dir + c.params), velmor_options{threads, mode}, tables.data(),
                      static_cast<int>(tables.size()));
  EXPECT_EQ(w.finish(), 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, request.fd, 3);
  posix_spawn_file_actions_adddup2(&actions, result.fd, 4);
  posix_spawn_file_actions_adddup2(&actions, progress.fd, 5);
  std::string path = VELMOR_WORKER_PATH;
  std::vector<std::string> args = {path, "--request-fd", "3", "--result-fd", "4", "--progress-fd", "5"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.method << " worker exit status " << status;
  return result.contents();
}

int status_of(const std::string& bytes) {
  std::vector<std::uint64_t> aligned((bytes.size() + 7) / 8);
  if (!bytes.empty()) std::memcpy(aligned.data(), bytes.data(), bytes.size());
  velmor_result* r = wire::read_result(aligned.data(), bytes.size());
  const int status = r->status;
  velmor_result_free(r);
  return status;
}

class Determinism : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(Determinism, ExampleRequestGivesTheSameResultBytesAtAnyThreadCountAndRunMode) {
  const ExampleCase& c = GetParam();
  const std::string reference = worker_result(c, 1, 0);
  ASSERT_GT(reference.size(), 1000u);
  ASSERT_EQ(status_of(reference), 0);
  // Run mode 1 runs the main loops serially whatever the thread count; the
  // stages that still use the pool there are covered at 8 threads.
  const std::pair<int, int> options[] = {{2, 0}, {8, 0}, {1, 1}, {8, 1}};
  for (const auto& [threads, mode] : options) {
    if (mode == 1 && !c.modes_agree) continue;
    EXPECT_TRUE(worker_result(c, threads, mode) == reference) << threads << " threads, run mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, Determinism, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ExampleCase>& info) { return std::string(info.param.label); });

}  // namespace
