// The pipeline in run mode 0 keeps the windows of its first pass for the
// second while they fit a bound; past it the second pass queries them again.
// Either way every value is the same, to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "methods/lisp/pipeline.hpp"
#include "support/result_bits.hpp"

namespace velmor::methods::lisp {
namespace {

using velmor::testing::same_bits;

void expect_same(const PipelineResult& got, const PipelineResult& want, const std::string& what) {
  EXPECT_EQ(got.n_window, want.n_window) << what;
  ASSERT_EQ(got.q.size(), want.q.size()) << what;
  for (std::size_t k = 0; k < got.q.size(); ++k) {
    EXPECT_TRUE(same_bits(got.q[k], want.q[k])) << what << " q " << k;
    EXPECT_TRUE(same_bits(got.p[k], want.p[k])) << what << " p " << k;
  }
  ASSERT_EQ(got.pair_q.size(), want.pair_q.size()) << what;
  for (std::size_t k = 0; k < got.pair_q.size(); ++k) {
    EXPECT_TRUE(same_bits(got.pair_q[k], want.pair_q[k])) << what << " pair q " << k;
    EXPECT_TRUE(same_bits(got.pair_p[k], want.pair_p[k])) << what << " pair p " << k;
  }
  EXPECT_TRUE(same_bits(got.omega0, want.omega0)) << what;
  EXPECT_TRUE(same_bits(got.omega0_p, want.omega0_p)) << what;
  EXPECT_TRUE(same_bits(got.vario_gamma, want.vario_gamma)) << what;
  EXPECT_EQ(std::memcmp(&got.kappa, &want.kappa, sizeof got.kappa), 0) << what;
}

TEST(LispPipelineWindows, KeptAndRequeriedWindowsGiveTheSameValues) {
  // 300 regional points, a third of them repeated in place (coincident
  // points in the windows), one variable with three distinct values and one
  // mostly zero (ties in the quantile classes and the tree splits).
  std::mt19937_64 g(5);
  const auto u = [&g] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
  std::vector<double> lon, lat, y, a, b, c;
  for (int i = 0; i < 300; ++i) {
    const bool repeat = i % 3 == 2;
    lon.push_back(repeat ? lon[static_cast<std::size_t>(i - 1)] : 110 + 2 * u());
    lat.push_back(repeat ? lat[static_cast<std::size_t>(i - 1)] : 30 + 1.5 * u());
    a.push_back(std::sin(lon.back() * 7) + 0.3 * u());
    b.push_back(static_cast<double>(i % 3));
    c.push_back(i % 10 == 0 ? u() : 0.0);
    y.push_back(2 * a.back() + b.back() + 0.5 * u());
  }
  const std::vector<std::span<const double>> xs{a, b, c};
  const std::vector<std::string> names{"a", "b", "c"};
  for (const bool automap : {true, false}) {
    Settings s;
    s.automap = automap;
    s.kappa_km = 40;
    Context serial(1, Mode::serial);
    const PipelineResult want = run_lisp_pipeline(serial, lon, lat, y, xs, names, s);
    ASSERT_EQ(want.pairs.size(), 2u);
    std::int64_t total = 0;
    for (const std::int32_t w : want.n_window) total += w;
    ASSERT_GT(total, 300 * 10);
    // Kept, the bound just reached, just missed, and none kept.
    for (const std::int64_t bound : {std::int64_t{16777216}, total, total - 1, std::int64_t{0}}) {
      s.kept_window_entries = bound;
      for (const int threads : {1, 2, 8}) {
        Context ctx(threads, Mode::normal);
        const PipelineResult got = run_lisp_pipeline(ctx, lon, lat, y, xs, names, s);
        expect_same(got, want,
                    std::string(automap ? "automap" : "calculator") + " bound " + std::to_string(bound) + " threads " +
                        std::to_string(threads));
      }
    }
  }
}

TEST(LispPipelineWindows, KeptWindowsOfEveryShapeGiveTheSameValues) {
  // The kept windows take one of two forms: an ascending window holding a
  // large share of the points as a bitmap, others as id differences (the
  // nearest points of a tiny radius are not ascending). Radii that make
  // windows of a few nearest points, of a fraction, and of all points.
  std::mt19937_64 g(11);
  const auto u = [&g] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
  std::vector<double> lon, lat, y, a, b;
  for (int i = 0; i < 240; ++i) {
    lon.push_back(i % 5 == 4 ? lon[static_cast<std::size_t>(i - 1)] : 179 + 2 * u());
    lat.push_back(i % 5 == 4 ? lat[static_cast<std::size_t>(i - 1)] : -40 + 1.5 * u());
    if (lon.back() > 180) lon.back() -= 360;
    a.push_back(std::cos(lat.back() * 9) + 0.2 * u());
    b.push_back(static_cast<double>(i % 4));
    y.push_back(a.back() - b.back() + 0.5 * u());
  }
  const std::vector<std::span<const double>> xs{a, b};
  const std::vector<std::string> names{"a", "b"};
  for (const double kappa : {0.01, 25.0, 5000.0}) {
    Settings s;
    s.automap = false;
    s.kappa_km = kappa;
    Context serial(1, Mode::serial);
    const PipelineResult want = run_lisp_pipeline(serial, lon, lat, y, xs, names, s);
    for (const std::int64_t bound : {std::int64_t{16777216}, std::int64_t{0}}) {
      s.kept_window_entries = bound;
      for (const int threads : {1, 8}) {
        Context ctx(threads, Mode::normal);
        const PipelineResult got = run_lisp_pipeline(ctx, lon, lat, y, xs, names, s);
        expect_same(got, want,
                    "kappa " + std::to_string(kappa) + " bound " + std::to_string(bound) + " threads " +
                        std::to_string(threads));
      }
    }
  }
}

}  // namespace
}  // namespace velmor::methods::lisp
