// A whole file as a string of its bytes, for the tests that compare files
// (goldens, written results, committed references). A missing file reads as
// empty, so the comparison that follows says what differs.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace velmor::testing {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velmor::testing
