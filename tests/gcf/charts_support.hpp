// Small fixtures and checks shared by the tests of the gcf chart documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "gcf/model/model_records.hpp"
#include "support/golden.hpp"

namespace velmor::gcf::testing {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kNA = velmor_na_real();

inline SelectedVariable variable(std::string name, std::string group, double r, std::string sign = "",
                                 double buffer = kNA, double tau = kNA) {
  SelectedVariable v;
  v.name = std::move(name);
  v.group = std::move(group);
  v.category = "P";
  v.sign = std::move(sign);
  v.buffer = buffer;
  v.tau = tau;
  v.r = r;
  return v;
}

// One partition's R² means and SDs (the other members 0).
inline PartitionSummary summary(std::string partition, double base, double base_sd, double model, double model_sd,
                                double improvement = kNaN) {
  PartitionSummary s;
  s.partition = std::move(partition);
  s.r2_base_mean = base;
  s.r2_base_sd = base_sd;
  s.r2_model_mean = model;
  s.r2_model_sd = model_sd;
  s.r2_improvement = improvement;
  return s;
}

// The member names of an object, in order.
inline std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> k;
  for (const Json::Member& m : object.members()) k.push_back(m.first);
  return k;
}

// A member that must be there.
inline const Json& at(const Json& object, const char* key) {
  const Json* found = object.find(key);
  if (found == nullptr) throw std::runtime_error(std::string("no member ") + key);
  return *found;
}

// The data column of that name.
inline const Json& column(const Json& doc, const std::string& name) {
  for (const Json& c : at(at(doc, "data"), "columns").elements()) {
    if (at(c, "name").text == name) return c;
  }
  throw std::runtime_error("no column " + name);
}

inline std::vector<std::string> column_names(const Json& doc) {
  std::vector<std::string> names;
  for (const Json& c : at(at(doc, "data"), "columns").elements()) names.push_back(at(c, "name").text);
  return names;
}

// A document built as a value, checked to survive writing and parsing back.
inline Json parsed_back(const Json& doc) {
  const std::string text = doc.dump();
  Json parsed = Json::parse(text);
  EXPECT_EQ(parsed.dump(), text);
  return parsed;
}

// The text compared with tests/oracle/gcf/golden/<name>.json, which
// VELMOR_UPDATE_GOLDEN=1 rewrites; the text must also parse back to itself.
inline void expect_golden(const std::string& name, const std::string& text) {
  velmor::testing::expect_golden(text, "gcf/golden/" + name + ".json");
}

}  // namespace velmor::gcf::testing
