// Files that tests write: each TempDir is a directory of its own made by
// mkdtemp and removed with its contents, so tests that run at the same time
// (ctest -j runs every test as a process of its own) never share a name.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmor::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a directory like " + pattern);
    dir_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes `content` byte for byte and returns the file's path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path dir_;
};

// A file with no name (made by mkstemp and unlinked at once), open for
// reading and writing, for the descriptors handed to a worker process. Its
// descriptor is moved to 100 or above so that it never is one of the small
// numbers a child's descriptors are moved to.
class TempFile {
 public:
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-file-XXXXXX").string();
    const int low = ::mkstemp(pattern.data());
    if (low < 0) throw std::runtime_error("cannot make a file like " + pattern);
    ::unlink(pattern.c_str());
    fd = ::fcntl(low, F_DUPFD, 100);
    ::close(low);
    if (fd < 0) throw std::runtime_error("cannot move the descriptor of a temporary file");
  }
  ~TempFile() { ::close(fd); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Everything in the file, read from its start.
  std::string contents() const {
    std::string out;
    char buf[65536];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // Writes n bytes at the file's start.
  void write_all(const void* data, std::size_t n) const {
    ASSERT_EQ(::pwrite(fd, data, n, 0), static_cast<ssize_t>(n));
  }

  int fd = -1;
};

}  // namespace velmor::testing

// A test fixture with a private temporary directory for the files a test writes.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<velmor::testing::TempDir>();
    dir_ = temp_->dir();
  }
  void TearDown() override { temp_.reset(); }

  std::string path(const std::string& name) const { return temp_->path(name); }
  std::string write(const std::string& name, const std::string& content) const { return temp_->write(name, content); }

  std::unique_ptr<velmor::testing::TempDir> temp_;
  std::filesystem::path dir_;
};
