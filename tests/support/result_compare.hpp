// Looking up and comparing method results in tests.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/result.hpp"

namespace velmor::testing {

// Linear search over the result's outputs by id; if ids repeat, the first match wins, and a
// missing id throws runtime_error naming it, so the test fails with that text.
inline const Output& output(const Result& r, const std::string& id) {
  for (const Output& o : r.outputs) {
    if (o.id == id) return o;
  }
  throw std::runtime_error("no output " + id);
}

// Same search over one output's columns by name; the error names both the column and the output's
// id.
inline const Column& column(const Output& o, const std::string& name) {
  for (const Column& c : o.columns) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no column " + name + " in " + o.id);
}

// Bitwise equality of two results (NaN payloads included).
inline bool same_bits(const Result& a, const Result& b) {
  // Sizes are checked first so the index loops below never read past the shorter result.
  if (a.outputs.size() != b.outputs.size() || a.documents.size() != b.documents.size()) return false;
  for (std::size_t i = 0; i < a.outputs.size(); ++i) {
    const Output& x = a.outputs[i];
    const Output& y = b.outputs[i];
    if (x.id != y.id || x.kind != y.kind || x.input != y.input || x.columns.size() != y.columns.size()) return false;
    for (std::size_t c = 0; c < x.columns.size(); ++c) {
      const Column& p = x.columns[c];
      const Column& q = y.columns[c];
      if (p.name != q.name || p.type != q.type || p.int_values != q.int_values ||
          p.string_values != q.string_values || p.labels != q.labels ||
          p.double_values.size() != q.double_values.size()) {
        return false;
      }
      // memcmp compares the raw doubles, so NaN payloads and -0 against 0 differ, unlike ==; the
      // empty check keeps memcmp off a data pointer that may be null.
      if (!p.double_values.empty() &&
          std::memcmp(p.double_values.data(), q.double_values.data(), p.double_values.size() * sizeof(double)) != 0) {
        return false;
      }
    }
  }
  // Documents are compared pairwise in order, by key and by JSON text.
  for (std::size_t i = 0; i < a.documents.size(); ++i) {
    if (a.documents[i].key != b.documents[i].key || a.documents[i].json != b.documents[i].json) return false;
  }
  return true;
}

}  // namespace velmor::testing
