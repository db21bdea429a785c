// Reading the R-produced fixtures under tests/oracle/rcompat/.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "rcompat/rinterface.hpp"
#include "support/oracle_csv.hpp"

namespace rcompat_test {

inline std::string oracle_path(const std::string& name) {
  return std::string(VELMOR_ORACLE_DIR) + "/rcompat/" + name;
}

// Lines of a fixture, split at the separator; the header line is dropped and
// a missing fixture throws.
inline std::vector<std::vector<std::string>> read_csv(const std::string& name, char separator = ',') {
  return velmor::testing::read_csv_file(oracle_path(name), {separator, true, true, true});
}

// R's texts for numbers: "NA" is R's NA, "NaN", "Inf", "-Inf", else %.17g.
inline double num(const std::string& text) {
  if (text == "NA") return R_NaReal;
  if (text == "NaN") return R_NaN;
  if (text == "Inf") return R_PosInf;
  if (text == "-Inf") return R_NegInf;
  char* end = nullptr;
  const double x = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') throw std::runtime_error("bad number " + text);
  return x;
}

// Space-separated numbers.
inline std::vector<double> nums(const std::string& text) {
  std::vector<double> out;
  std::stringstream ss(text);
  std::string item;
  while (ss >> item) out.push_back(num(item));
  return out;
}

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// R's NA as a double (R_NaReal is constant-initialised, so this is safe at start-up).
inline const double NA = R_NaReal;

// Integer results as R prints them after as.double: NA_integer_ becomes NA.
inline std::vector<double> as_doubles(const std::vector<std::int32_t>& v) {
  std::vector<double> out;
  for (auto i : v) out.push_back(i == velmor::na_integer ? R_NaReal : static_cast<double>(i));
  return out;
}

// Bit-equal, with R's NA and other NaNs told apart as R's is.na/is.nan do.
inline bool same_r(double got, double want) {
  if (std::isnan(want) || std::isnan(got)) {
    return std::isnan(want) && std::isnan(got) && R_IsNA(got) == R_IsNA(want);
  }
  return bits(got) == bits(want);
}

}  // namespace rcompat_test
