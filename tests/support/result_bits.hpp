// Bitwise equality of two method results or two vectors of doubles, for the
// thread-count and run-mode tests of every method, and nearness of doubles
// compared with R's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/result.hpp"

namespace velmor::testing {

// The bit pattern of a double, to tell R's NA from a plain NaN.
inline std::uint64_t double_bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Equal bits: R's NA apart from NaN, -0 apart from 0.
inline bool same_bits(double a, double b) { return double_bits(a) == double_bits(b); }

// Bitwise equality of two results (NaN payloads included).
inline bool same_bits(const Result& a, const Result& b) {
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
      if (!p.double_values.empty() &&
          std::memcmp(p.double_values.data(), q.double_values.data(), p.double_values.size() * sizeof(double)) != 0) {
        return false;
      }
    }
  }
  for (std::size_t i = 0; i < a.documents.size(); ++i) {
    if (a.documents[i].key != b.documents[i].key || a.documents[i].json != b.documents[i].json) return false;
  }
  return true;
}

// Equal bits, NaN payloads included.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Both NaN, or within tol of each other relative to max(1, |b|).
inline bool near_or_both_nan(double a, double b, double tol) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
}

}  // namespace velmor::testing
