// The written result of every shipped example request does not depend on the
// thread count, nor on the run mode where the method promises that: the
// worker process runs each request and the bytes of the result messages are
// compared, so every table, field, document and message is covered at once.
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "worker/wire.hpp"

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
#include <vector>

extern char** environ;

namespace {

namespace wire = velmor::wire;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An unlinked temporary file, kept above the descriptors the worker is given.
struct TempFile {
  int fd = -1;
  TempFile() {
    char path[] = "/tmp/velmor-determinism-XXXXXX";
    const int low = mkstemp(path);
    unlink(path);
    fd = fcntl(low, F_DUPFD, 100);
    close(low);
  }
  ~TempFile() { close(fd); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string contents() const {
    std::string out;
    char buf[65536];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

struct InputFile {
  const char* name;  // the table's name in the request
  const char* file;  // under the example's folder
  std::vector<std::string> strings;
  std::vector<std::string> categoricals = {};
};

struct ExampleCase {
  const char* method;
  const char* dir;     // under examples/
  const char* params;  // under the example's folder
  std::vector<InputFile> inputs;
  bool modes_agree;    // run mode 1 promises the same result as run mode 0
};

// dsi, gos, lisp and sie are left out: tests/dsi/worker_test.cpp,
// tests/gos/velmor_run_test.cpp, tests/lisp/run_example_test.cpp and
// tests/sie/example_test.cpp run their examples the same way.
const std::vector<ExampleCase>& cases() {
  static const std::vector<ExampleCase> all = {
      {"opgd", "opgd", "opgd.json", {{"data", "opgd.csv", {"soil"}}}, true},
      // The exact neighbour search and trace give the same written result.
      {"gc", "gc", "gc.json", {{"data", "gc.csv", {}}, {"boundary", "boundary.csv", {}}}, true},
      // The field step: serial and parallel loops give the same values.
      {"gcf", "gcf", "field.json", {{"grid", "field.csv", {}, {"landuse"}}}, true},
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

TEST(Determinism, ExampleRequestsGiveTheSameResultBytesAtAnyThreadCountAndRunMode) {
  for (const ExampleCase& c : cases()) {
    SCOPED_TRACE(c.method);
    const std::string reference = worker_result(c, 1, 0);
    ASSERT_GT(reference.size(), 1000u);
    ASSERT_EQ(status_of(reference), 0);
    for (const int mode : {0, 1}) {
      if (mode == 1 && !c.modes_agree) continue;
      for (const int threads : {1, 2, 8}) {
        if (mode == 0 && threads == 1) continue;
        EXPECT_TRUE(worker_result(c, threads, mode) == reference) << threads << " threads, run mode " << mode;
      }
    }
  }
}

}  // namespace
