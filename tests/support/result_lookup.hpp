// Looking up the outputs and columns of method results in tests.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace velmor::testing {

// The output of that id, or null.
inline const Output* find_output(const Result& r, const std::string& id) {
  for (const Output& o : r.outputs) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

inline const Output& output(const Result& r, const std::string& id) {
  const Output* o = find_output(r, id);
  if (!o) throw std::runtime_error("no output " + id);
  return *o;
}

inline const Column& column(const Output& o, const std::string& name) {
  for (const Column& c : o.columns) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no column " + name + " in " + o.id);
}

// The names of an output's columns, in order.
inline std::vector<std::string> column_names(const Output& o) {
  std::vector<std::string> names;
  for (const Column& c : o.columns) names.push_back(c.name);
  return names;
}

}  // namespace velmor::testing
