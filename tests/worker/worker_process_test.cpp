// The worker as a process: the real executable, started with its three
// descriptors as the host starts it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/run_method.hpp"
#include "worker/wire.hpp"
#include "worker/wire_fixtures.hpp"
#include "support/temp_files.hpp"

namespace {

namespace wire = velmor::wire;
using velmor::testing::ResultPtr;

// The exact text expected on standard error for any bad command line; CommandLine compares it byte
// for byte.
const char kUsage[] =
    "usage: velmorworker --request-fd N --result-fd N --progress-fd N\n"
    "(started by the Tolvane app; not meant to be run by hand)\n";
// The worker's message, with its program prefix and newline, for a request that fails the wire
// checks.
const char kCorrupt[] = "velmorworker: The worker's data could not be read (corrupt or truncated).\n";

// An unlinked temporary file.
using velmor::testing::TempFile;

// exit_code is 128 plus the signal number when the child is killed; err holds everything the child
// wrote to standard error.
struct WorkerRun {
  int exit_code = -1;
  std::string err;
};

// Starts the worker with `args`; each (target, source) pair puts the source
// descriptor at the target number in the child. Every other descriptor above
// 2 is closed in the child; standard error is captured.
WorkerRun start_worker(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& fds,
                 int stdout_fd = -1) {
  // Receives the child's standard error; it is read back only after waitpid.
  TempFile err;
  // Everything the child needs is built before fork: after it, only calls
  // that are safe in a child of a threaded process are made.
  std::string path = VELMOR_WORKER_PATH;
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr int kHigh = 500;
    // Sources are parked at 500 and up first, because dup2 straight to the targets can overwrite a
    // source still needed. With pairs (3, 5) and (4, 3), dup2(5, 3) would replace the file at 3
    // before it is copied to 4.
    for (std::size_t i = 0; i < fds.size(); ++i) dup2(fds[i].second, kHigh + static_cast<int>(i));
    const int saved_out = stdout_fd >= 0 ? dup2(stdout_fd, kHigh + 100) : -1;
    dup2(err.fd, kHigh + 101);
    // This closes the test's own descriptors, including temporary files and pipe ends, so the
    // worker sees only what the pairs give it.
    for (int fd = 3; fd < kHigh; ++fd) close(fd);
    dup2(kHigh + 101, 2);
    // With no stdout_fd, descriptor 1 stays the test process's own standard output.
    if (saved_out >= 0) dup2(saved_out, 1);
    for (std::size_t i = 0; i < fds.size(); ++i) dup2(kHigh + static_cast<int>(i), fds[i].first);
    // The parking slots and the two saved streams are closed, except any number that is itself a
    // target.
    for (int fd = kHigh; fd < kHigh + 102; ++fd) {
      bool keep = false;
      for (const auto& p : fds) keep = keep || p.first == fd;
      if (!keep) close(fd);
    }
    execv(path.c_str(), argv.data());
    // Reached only if execv fails. _exit leaves the copied stdio buffers and exit handlers of the
    // parent untouched, and 127 stands apart from the worker's own codes.
    _exit(127);
  }
  WorkerRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  // For example, a child killed by SIGPIPE (13) yields 141.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = err.contents();
  return run;
}

// The target numbers 3, 4 and 5 that most tests map their files onto.
const std::vector<std::string> kArgs = {"--request-fd", "3", "--result-fd", "4", "--progress-fd", "5"};

// One progress record: a 4-byte text length n, an 8-byte fraction and n bytes of text, in native
// byte order.
struct ProgressRecord {
  std::uint32_t n;
  double fraction;
  std::string text;
};

std::vector<ProgressRecord> parse_progress(const std::string& bytes) {
  std::vector<ProgressRecord> out;
  std::size_t at = 0;
  // A tail shorter than the 12-byte head ends the loop. A length running past the end makes substr
  // return only the rest and pushes at beyond the size; the check below flags both cases.
  while (at + 12 <= bytes.size()) {
    ProgressRecord r;
    std::memcpy(&r.n, bytes.data() + at, 4);
    std::memcpy(&r.fraction, bytes.data() + at + 4, 8);
    r.text = bytes.substr(at + 12, r.n);
    at += 12 + r.n;
    out.push_back(r);
  }
  EXPECT_EQ(at, bytes.size()) << "a partial record";
  return out;
}

// The method's own reports: a heartbeat re-sends the last record unchanged,
// and a slow machine may send one between any two reports.
std::vector<ProgressRecord> without_heartbeats(const std::vector<ProgressRecord>& records) {
  std::vector<ProgressRecord> out;
  for (const auto& r : records) {
    const ProgressRecord last = out.empty() ? ProgressRecord{0, 0.0, ""} : out.back();  // (0, no text) first
    // A record equal in fraction and text to the last kept one is dropped, so the opening (0, "")
    // heartbeat and repeats vanish. n takes no part in the comparison.
    if (last.fraction == r.fraction && last.text == r.text) continue;
    out.push_back(r);
  }
  return out;
}

// A request file for __example_mean on the all-types table.
struct ExampleRequest {
  velmor::testing::AllTypes in;
  TempFile file;
  explicit ExampleRequest(const char* params = "{}", const char* method = "__example_mean",
                          const velmor_table* tables = nullptr, int n = 1) {
    auto w = wire::Writer::to_fd(file.fd);
    // Threads 2 and run mode 0; without tables, the first n (by default 1) of in's tables are
    // used.
    wire::write_request(w, method, params, {2, 0}, tables ? tables : in.tables, n);
    // finish returning 0 means the whole request is in the file before any worker reads it.
    EXPECT_EQ(w.finish(), 0);
  }
};

TEST(WorkerProcess, ResultEqualsTheInProcessRun) {
  ExampleRequest req("{\"na_rm\":true}");
  TempFile result, progress;
  WorkerRun run = start_worker(kArgs, {{3, req.file.fd}, {4, result.fd}, {5, progress.fd}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string bytes = result.contents();
  // The result bytes are copied into 8-byte words so that read_result gets an aligned start, as
  // the host would give it.
  std::vector<std::uint64_t> aligned((bytes.size() + 7) / 8);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  ResultPtr from_worker(wire::read_result(aligned.data(), bytes.size()));
  // The same method, params and table run in this process, giving the record the worker's result
  // must equal.
  ResultPtr in_process(velmor::run_method("__example_mean", "{\"na_rm\":true}", req.in.tables, 1, nullptr,
                                          nullptr, nullptr));
  ASSERT_EQ(from_worker->status, 0) << from_worker->message_en;
  velmor::testing::expect_same_result(*in_process, *from_worker);
}

TEST(WorkerProcess, MethodFailuresAreResultsWithExitZero) {
  ExampleRequest req("{}", "nope");
  TempFile result, progress;
  WorkerRun run = start_worker(kArgs, {{3, req.file.fd}, {4, result.fd}, {5, progress.fd}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string bytes = result.contents();
  std::vector<std::uint64_t> aligned((bytes.size() + 7) / 8);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  ResultPtr r(wire::read_result(aligned.data(), bytes.size()));
  // An unknown method becomes a result with status 3 while the process still exits 0.
  EXPECT_EQ(r->status, 3);
  EXPECT_STREQ(r->message_en, "Unknown method 'nope'.");
}

TEST(WorkerProcess, ProgressRecordsCarryThirdsAndCutLongTexts) {
  // Columns a, b, a of a table whose third column has a 5000-byte name.
  std::vector<double> v = {1, 2};
  const std::string long_name(5000, 'n');
  velmor_column cols[3] = {{"a", 0, 2, v.data(), nullptr, nullptr, nullptr, 0},
                           {"b", 0, 2, v.data(), nullptr, nullptr, nullptr, 0},
                           {long_name.c_str(), 0, 2, v.data(), nullptr, nullptr, nullptr, 0}};
  velmor_table t{"t", cols, 3, 2};
  {
    ExampleRequest req("{\"columns\":[\"a\",\"b\",\"a\"]}", "__example_mean", &t, 1);
    TempFile result, progress;
    WorkerRun run = start_worker(kArgs, {{3, req.file.fd}, {4, result.fd}, {5, progress.fd}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto records = without_heartbeats(parse_progress(progress.contents()));
    // There are four distinct records: one per listed column at 0, 1/3 and 2/3, then 1 with no
    // text. The second 'a' survives without_heartbeats because its fraction differs from the
    // first.
    ASSERT_EQ(records.size(), 4u);
    const double fractions[4] = {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0};
    const char* texts[4] = {"a", "b", "a", ""};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(records[i].fraction, fractions[i]);
      EXPECT_EQ(records[i].text, texts[i]);
    }
    EXPECT_EQ(records[3].n, 0u);  // no text: a record of 12 bytes
  }
  {
    // The single column is named by the 5000-byte name, so the worker must cut the record text.
    const std::string params = "{\"columns\":\"" + long_name + "\"}";
    ExampleRequest req(params.c_str(), "__example_mean", &t, 1);
    TempFile result, progress;
    WorkerRun run = start_worker(kArgs, {{3, req.file.fd}, {4, result.fd}, {5, progress.fd}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // parse_progress checks that the records fill the bytes exactly.
    auto records = without_heartbeats(parse_progress(progress.contents()));
    // What remains is the column's record with the cut name and the closing record without text.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].n, 1024u);  // a record of 12 + 1024 bytes
    EXPECT_EQ(records[0].text, long_name.substr(0, 1024));
    EXPECT_EQ(records[1].n, 0u);
  }
}

TEST(WorkerProcess, LostProgressDescriptorDoesNotStopTheRun) {
  ExampleRequest req;
  // Progress descriptor 9 is not open in the child.
  {
    TempFile result;
    WorkerRun run = start_worker({"--request-fd", "3", "--result-fd", "4", "--progress-fd", "9"},
                           {{3, req.file.fd}, {4, result.fd}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // A result longer than the 24-byte header shows the run finished despite the missing progress
    // descriptor.
    EXPECT_GT(result.contents().size(), 24u);
  }
  // A pipe whose reader has gone: writes fail with EPIPE, no signal kills it.
  {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    TempFile result;
    WorkerRun run = start_worker(kArgs, {{3, req.file.fd}, {4, result.fd}, {5, p[1]}});
    // The parent's write end is closed only after the run; the read end was closed before it, so
    // the worker's writes always fail.
    close(p[1]);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_GT(result.contents().size(), 24u);
  }
}

TEST(WorkerProcess, UnreadableRequestsExitTwoAndWriteNoResult) {
  ExampleRequest good;
  const std::string bytes = good.file.contents();
  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
    const char* err;
  };
  // Overwrites the total field at bytes 16..24 of the request text.
  auto set_total = [](std::string& m, std::uint64_t total) { std::memcpy(m.data() + 16, &total, 8); };
  const Case cases[] = {
      {"total one more", [&](std::string& m) { set_total(m, m.size() + 1); }, kCorrupt},
      {"total one less", [&](std::string& m) { set_total(m, m.size() - 1); }, kCorrupt},
      {"wrong magic", [](std::string& m) { m[0] = 'X'; }, kCorrupt},
      {"truncated string",
       [&](std::string& m) {
         m.resize(30);  // inside the method name
         set_total(m, 30);
       },
       kCorrupt},
  };
  for (const auto& c : cases) {
    std::string m = bytes;
    c.edit(m);
    TempFile req, result, progress;
    req.write_all(m.data(), m.size());
    WorkerRun run = start_worker(kArgs, {{3, req.fd}, {4, result.fd}, {5, progress.fd}});
    EXPECT_EQ(run.exit_code, 2) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    // A refused request leaves the result file untouched.
    EXPECT_EQ(result.contents(), "") << c.what;
  }
  TempFile empty, result, progress;
  // An empty file fails before any wire check, with its own "cannot read the request" message;
  // only the prefix is compared.
  WorkerRun run = start_worker(kArgs, {{3, empty.fd}, {4, result.fd}, {5, progress.fd}});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err.rfind("velmorworker: cannot read the request (", 0), 0u) << run.err;
  // A pipe cannot be mapped (fstat gives size 0 for an empty one).
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The pipe holds 16 bytes, fewer than the 24-byte header.
  ASSERT_EQ(write(p[1], bytes.data(), 16), 16);
  run = start_worker(kArgs, {{3, p[0]}, {4, result.fd}, {5, progress.fd}});
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(run.exit_code, 2);
  // Only the common prefix is checked here.
  EXPECT_EQ(run.err.rfind("velmorworker: cannot ", 0), 0u) << run.err;
}

TEST(WorkerProcess, CommandLine) {
  ExampleRequest req;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {"no arguments", {}, 2},
      {"one argument", {"--request-fd"}, 2},
      {"progress descriptor missing", {"--request-fd", "3", "--result-fd", "4"}, 2},
      {"negative progress descriptor", {"--request-fd", "3", "--result-fd", "4", "--progress-fd", "-1"}, 2},
      {"letter case matters", {"--Request-fd", "3", "--result-fd", "4", "--progress-fd", "5"}, 2},
      {"unknown pair skipped, any order",
       {"--colour", "7", "--progress-fd", "5", "--result-fd", "4", "--request-fd", "3"}, 0},
      {"repeated name keeps the last, trailing argument ignored",
       {"--request-fd", "8", "--request-fd", "3", "--result-fd", "4", "--progress-fd", "5", "--extra"}, 0},
  };
  for (const auto& c : cases) {
    TempFile result, progress;
    WorkerRun run = start_worker(c.args, {{3, req.file.fd}, {4, result.fd}, {5, progress.fd}});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what << ": " << run.err;
    // Every exit 2 prints exactly the usage text, and every successful run prints nothing to
    // standard error.
    if (c.exit_code == 2) {
      EXPECT_EQ(run.err, kUsage) << c.what;
    } else {
      EXPECT_EQ(run.err, "") << c.what;
    }
  }
  // Letters read as 0: the request comes from standard input.
  TempFile result, progress;
  WorkerRun run = start_worker({"--request-fd", "stdin", "--result-fd", "4", "--progress-fd", "5"},
                         {{0, req.file.fd}, {4, result.fd}, {5, progress.fd}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(WorkerProcess, ResultWriteFailures) {
  ExampleRequest req;
  TempFile progress;
  // /dev/full accepts the open and fails every write with ENOSPC; the worker must then exit 75
  // with this message.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  WorkerRun run = start_worker(kArgs, {{3, req.file.fd}, {4, full}, {5, progress.fd}});
  close(full);
  EXPECT_EQ(run.exit_code, 75);
  EXPECT_EQ(run.err, std::string("velmorworker: cannot write the result (") + std::strerror(ENOSPC) + ")\n");

  // Result descriptor 4 not open: EBADF.
  run = start_worker(kArgs, {{3, req.file.fd}, {5, progress.fd}});
  // A result descriptor that is not open exits 2 rather than 75, with the same message shape
  // carrying EBADF.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, std::string("velmorworker: cannot write the result (") + std::strerror(EBADF) + ")\n");
}

TEST(WorkerProcess, NothingReachesStandardOutput) {
  ExampleRequest req;
  TempFile result, progress, out;
  // out.fd becomes the child's descriptor 1, so anything the worker printed to standard output
  // would land in out.
  WorkerRun run = start_worker(kArgs, {{3, req.file.fd}, {4, result.fd}, {5, progress.fd}}, out.fd);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(out.contents(), "");
  // When the result descriptor is 1 itself, the result goes there.
  TempFile result1;
  run = start_worker({"--request-fd", "3", "--result-fd", "1", "--progress-fd", "5"},
                     {{3, req.file.fd}, {5, progress.fd}}, result1.fd);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The magic in the first 8 bytes shows the result went to descriptor 1 and nothing else was
  // written there before it.
  EXPECT_EQ(result1.contents().substr(0, 8), "VLMWIRE1");
}

}  // namespace
