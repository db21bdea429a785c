// Golden documents under tests/oracle/: the text a test produced must equal
// the committed file byte for byte and parse back to itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "support/text_file.hpp"

namespace velmor::testing {

// A golden text that is not JSON (tables): the file holds exactly `got`.
// rel is relative to tests/oracle/. VELMOR_UPDATE_GOLDEN=1 rewrites the file.
inline void expect_golden_text(const std::string& got, const std::string& rel) {
  const std::string path = std::string(VELMOR_ORACLE_DIR) + "/" + rel;
  if (std::getenv("VELMOR_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << got;
  EXPECT_EQ(got, read_text(path)) << rel;
}

// A golden JSON document: the file holds the text and a line end, and the
// text parses back to itself.
inline void expect_golden(const std::string& got, const std::string& rel) {
  expect_golden_text(got + "\n", rel);
  EXPECT_EQ(Json::parse(got).dump(), got) << rel << " parses back";
}

}  // namespace velmor::testing
