// Point sets, contexts that cancel on cue, and comparisons for the lisp tests
// of distances, windows, variograms and whole runs.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "support/clocks.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"

namespace velmor::testing {

struct Points {
  std::vector<double> x;
  std::vector<double> y;
  std::size_t size() const { return x.size(); }
};

// Uniform in [0, 1) from 53 random bits: the same numbers on every library.
inline double unit(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }
inline double uniform(std::mt19937_64& g, double lo, double hi) { return lo + (hi - lo) * unit(g); }

enum class Layout { kClusters, kLine, kGlobe, kAntipodal, kPoles, kWrapped, kDuplicates, kOnePlace, kRegional };

inline const char* layout_name(Layout l) {
  switch (l) {
    case Layout::kClusters: return "clusters";
    case Layout::kLine: return "line";
    case Layout::kGlobe: return "globe";
    case Layout::kAntipodal: return "antipodal";
    case Layout::kPoles: return "poles";
    case Layout::kWrapped: return "wrapped";
    case Layout::kDuplicates: return "duplicates";
    case Layout::kOnePlace: return "one_place";
    case Layout::kRegional: return "regional";
  }
  return "?";
}

// Longitude/latitude points in degrees of the given layout.
inline Points lonlat_points(Layout layout, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  Points p;
  p.x.reserve(n);
  p.y.reserve(n);
  auto add = [&](double lon, double lat) {
    p.x.push_back(lon);
    p.y.push_back(lat);
  };
  switch (layout) {
    case Layout::kClusters: {
      const double c[4][2] = {{10, 45}, {-70, -20}, {120, 30}, {15, 50}};
      for (std::size_t i = 0; i < n; ++i) {
        const auto& k = c[i % 4];
        add(k[0] + uniform(g, -0.5, 0.5), k[1] + uniform(g, -0.5, 0.5));
      }
      break;
    }
    case Layout::kLine:
      for (std::size_t i = 0; i < n; ++i) {
        const double t = unit(g);
        add(-30 + 60 * t, -10 + 20 * t);
      }
      break;
    case Layout::kGlobe:
      for (std::size_t i = 0; i < n; ++i) {
        add(uniform(g, -180, 180), std::asin(uniform(g, -1, 1)) * 57.29577951308232);
      }
      break;
    case Layout::kAntipodal:
      // Pairs whose second point sits within 1e-7 degrees of the first one's antipode.
      for (std::size_t i = 0; i < n; ++i) {
        if (i % 2 == 0) {
          add(uniform(g, -180, 180), uniform(g, -80, 80));
        } else {
          const double lon = p.x[i - 1] > 0 ? p.x[i - 1] - 180 : p.x[i - 1] + 180;
          add(lon + uniform(g, -1e-7, 1e-7), -p.y[i - 1] + uniform(g, -1e-7, 1e-7));
        }
      }
      break;
    case Layout::kPoles:
      for (std::size_t i = 0; i < n; ++i) {
        const double lat = (i % 2 == 0 ? 1 : -1) * (90 - uniform(g, 0, 0.5));
        add(uniform(g, -180, 180), lat);
      }
      break;
    case Layout::kWrapped:
      for (std::size_t i = 0; i < n; ++i) add(uniform(g, 150, 330), uniform(g, -40, 40));
      break;
    case Layout::kDuplicates:
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = (g() % 40);
        add(-5 + 0.25 * static_cast<double>(k), 40 + 0.125 * static_cast<double>(k % 7));
      }
      break;
    case Layout::kOnePlace:
      for (std::size_t i = 0; i < n; ++i) add(12.5, 41.9);
      break;
    case Layout::kRegional:
      for (std::size_t i = 0; i < n; ++i) add(uniform(g, 100, 110), uniform(g, 25, 32));
      break;
  }
  return p;
}

// The same layout as projected metres (a plain scale of the degrees).
inline Points planar_points(Layout layout, std::size_t n, std::uint64_t seed) {
  Points p = lonlat_points(layout, n, seed);
  for (double& v : p.x) v *= 111000.0;
  for (double& v : p.y) v *= 111000.0;
  return p;
}

// A context whose cancellation check asks the host on every call (the clock
// jumps a second each read) and whose host cancels at the given call.
struct CancelAt {
  std::shared_ptr<std::atomic<std::int64_t>> calls = std::make_shared<std::atomic<std::int64_t>>(0);
  Context ctx;
  CancelAt(std::int64_t at, int threads = 1, Mode mode = Mode::normal)
      : ctx(threads, mode, [c = calls, at](double, const char*) { return ++*c >= at; }, racing_clock) {}
};


}  // namespace velmor::testing
