// Reading the R-produced fixtures under tests/oracle/rmodels/: lines of
// "case,field,value", where a field may repeat (warnings).
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "rcompat/oracle.hpp"

namespace rmodels_test {

using Case = std::multimap<std::string, std::string>;

// The cases of a fixture under tests/oracle/<area>/.
inline std::map<std::string, Case> read_cases_in(const std::string& area, const std::string& name) {
  std::map<std::string, Case> cases;
  for (const auto& row : rcompat_test::read_csv("../" + area + "/" + name)) {
    if (row.size() != 3) throw std::runtime_error("bad fixture line in " + name);
    cases[row[0]].emplace(row[1], row[2]);
  }
  return cases;
}

inline std::map<std::string, Case> read_cases(const std::string& name) { return read_cases_in("rmodels", name); }

inline const std::string& field(const Case& c, const std::string& name) {
  const auto it = c.find(name);
  if (it == c.end()) throw std::runtime_error("fixture lacks " + name);
  return it->second;
}

inline std::vector<std::string> fields(const Case& c, const std::string& name) {
  std::vector<std::string> out;
  for (auto [a, b] = c.equal_range(name); a != b; ++a) out.push_back(a->second);
  return out;
}

inline std::vector<int> ints(const std::string& text) {
  std::vector<int> out;
  for (double v : rcompat_test::nums(text)) out.push_back(static_cast<int>(v));
  return out;
}

// Relative difference, 0 for two equal values (NaNs included).
inline double rel_diff(double got, double want) {
  if (rcompat_test::same_r(got, want)) return 0.0;
  return std::fabs(got - want) / std::max(std::fabs(want), 1e-300);
}

}  // namespace rmodels_test
