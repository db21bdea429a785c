// Files that tests write: each TempDir is a directory of its own made by
// mkdtemp and removed with its contents, so tests that run at the same time
// (ctest -j runs every test as a process of its own) never share a name.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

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
