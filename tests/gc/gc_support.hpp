// The committed gc fixtures and a Context that cancels at a chosen poll.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "methods/gc/records.hpp"
#include "spatial/knn.hpp"
#include "support/oracle_csv.hpp"

namespace velmor::testing {

// tests/oracle/gc/points.csv: 200 lon/lat points, v (five NA) and w.
struct GcPoints {
  std::vector<double> lon, lat, v, w;
};

inline GcPoints gc_points() {
  const auto rows = read_csv("gc/points.csv");
  return {column(rows, 0), column(rows, 1), column(rows, 2), column(rows, 3)};
}

// spdep's knearneigh table of the points (k = 6), rows nearest first.
inline spatial::KnnResult gc_knn() {
  const auto rows = read_csv("gc/knn.csv");
  spatial::KnnResult t;
  t.n = static_cast<std::int64_t>(rows.size());
  t.k = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  for (const auto& r : rows) {
    for (const auto& f : r) t.ids.push_back(std::stoi(f) - 1);
  }
  t.dists.assign(t.ids.size(), 0.0);
  return t;
}

inline gc::Neighbourhood hood_of(const spatial::KnnResult& knn, bool calculator) {
  gc::Neighbourhood h;
  h.calculator = calculator ? 1 : 0;
  h.knn = knn;
  if (!calculator) h.neighbours = spatial::knn2nb(knn);
  return h;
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

// A Context whose host asks to cancel on its n-th record. Its clock moves a
// second per reading, so every poll sends a record.
class CancelAt {
 public:
  CancelAt(int n, int threads = 1, Mode mode = Mode::normal)
      : calls_(std::make_shared<std::atomic<int>>(0)),
        ctx_(threads, mode,
             [calls = calls_, n](double, const char*) { return calls->fetch_add(1) + 1 >= n; }, &tick) {}
  Context& ctx() { return ctx_; }
  int records() const { return calls_->load(); }

 private:
  static std::int64_t tick() {
    static std::atomic<std::int64_t> t{0};
    return t.fetch_add(1000000000) + 1000000000;
  }
  std::shared_ptr<std::atomic<int>> calls_;
  Context ctx_;
};

}  // namespace velmor::testing
