// Reads tests/oracle/loess/loess_cases.txt: lines "<case>.<field> v1 v2 ...".
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace loess_test {

class Cases {
 public:
  static const Cases& get() {
    static const Cases cases(std::string(VELMOR_ORACLE_DIR) + "/loess/loess_cases.txt");
    return cases;
  }
  const std::vector<double>& at(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) throw std::runtime_error("fixture has no " + key);
    return it->second;
  }
  bool has(const std::string& key) const { return values_.count(key) != 0; }

 private:
  explicit Cases(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string key, token;
      s >> key;
      std::vector<double> v;
      while (s >> token) v.push_back(token == "NA" ? velmor_na_real() : std::strtod(token.c_str(), nullptr));
      values_[key] = std::move(v);
    }
  }
  std::map<std::string, std::vector<double>> values_;
};

// Reads tests/oracle/loess/loess_warnings.txt: lines "<case>.<what>\t<text>"
// in the order R raised them.
inline const std::map<std::string, std::vector<std::string>>& warnings_of_r() {
  static const std::map<std::string, std::vector<std::string>> all = [] {
    std::map<std::string, std::vector<std::string>> m;
    std::ifstream in(std::string(VELMOR_ORACLE_DIR) + "/loess/loess_warnings.txt");
    if (!in) throw std::runtime_error("cannot open loess_warnings.txt");
    std::string line;
    while (std::getline(in, line)) {
      auto tab = line.find('\t');
      m[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return m;
  }();
  return all;
}

inline std::vector<std::string> r_warnings(const std::string& key) {
  auto it = warnings_of_r().find(key);
  return it == warnings_of_r().end() ? std::vector<std::string>{} : it->second;
}

// R on x86 neither fuses multiply-adds nor rounds its BLAS the way the
// fused kernel does; those last-bit differences pass through the QR/SVD
// solves and the interpolation. On these fixtures they stay below 1e-12
// relative (the largest, 6e-13, is a direct fit extrapolated far outside the
// data), so 1e-11 bounds them with margin while any real fault (a wrong
// weight, neighbour, vertex or cut) shows at 1e-4 or more.
inline bool close(double got, double want, double rel = 1e-11) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= rel * std::fmax(1.0, std::fabs(want));
}

// Every element close(), the first mismatches named.
inline void expect_close(const std::vector<double>& got, const std::vector<double>& want, const std::string& what,
                         double rel = 1e-11) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(close(got[i], want[i], rel)) << what << "[" << i << "] " << got[i] << " vs " << want[i];
}

}  // namespace loess_test
