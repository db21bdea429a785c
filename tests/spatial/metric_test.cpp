#include "spatial/metric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/oracle_csv.hpp"

namespace velmor::spatial {
namespace {

using velmor::testing::column;
using velmor::testing::read_csv;

std::int64_t ulp_distance(double a, double b) {
  std::int64_t ia, ib;
  std::memcpy(&ia, &a, 8);
  std::memcpy(&ib, &b, 8);
  if (ia < 0) ia = std::numeric_limits<std::int64_t>::min() - ia;
  if (ib < 0) ib = std::numeric_limits<std::int64_t>::min() - ib;
  return ia > ib ? ia - ib : ib - ia;
}

TEST(Metric, GreatCircleFusedMatchesSpDistsWithinFewUlp) {
  const auto pts = read_csv("spatial/points_lonlat.csv");
  const auto lon = column(pts, 0), lat = column(pts, 1);
  const auto rows = read_csv("spatial/spdists_lonlat.csv");
  ASSERT_EQ(rows.size(), lon.size() * lon.size());
  // sp's routine rounds each operation on x86 while kind 0 fuses two sums:
  // the last bits may differ, so a few ULP (R's own distance is exact to
  // about 1e-13 relative anyway).
  for (const auto& r : rows) {
    const auto i = std::stoul(r[0]), j = std::stoul(r[1]);
    const double want = std::stod(r[2]);
    const double got = gcdist_spdep(lon[i], lat[i], lon[j], lat[j]);
    if (want == 0.0) {
      EXPECT_EQ(got, 0.0) << i << "," << j;
    } else {
      EXPECT_LE(ulp_distance(got, want), 8) << i << "," << j << " got " << got << " want " << want;
    }
  }
}

TEST(Metric, GreatCircleGuardedEqualsRTranscriptionBitForBit) {
  const auto pts = read_csv("spatial/points_lonlat.csv");
  const auto lon = column(pts, 0), lat = column(pts, 1);
  const auto rows = read_csv("spatial/gcdist_guarded.csv");
  ASSERT_EQ(rows.size(), lon.size() * lon.size());
  for (const auto& r : rows) {
    const auto i = std::stoul(r[0]), j = std::stoul(r[1]);
    EXPECT_EQ(gcdist_r(lon[i], lat[i], lon[j], lat[j]), std::stod(r[2])) << i << "," << j;
  }
}

TEST(Metric, PlanarSeparateKindsEqualRBitForBit) {
  const auto pts = read_csv("spatial/points_planar.csv");
  const auto x = column(pts, 0), y = column(pts, 1);
  for (const auto& r : read_csv("spatial/dist_planar.csv")) {
    const auto i = std::stoul(r[0]), j = std::stoul(r[1]);
    EXPECT_EQ(dist_plain(x[i], y[i], x[j], y[j]), std::stod(r[2]));
    EXPECT_EQ(dist2_r(x[i], y[i], x[j], y[j]), std::stod(r[3]));
  }
}

TEST(Metric, FusedAndPlainFormsDifferOnSomePair) {
  // dx*dx is rounded in both; only the fused form keeps dy*dy exact inside the
  // sum. Search small integer-plus-fraction pairs for one where it shows.
  bool planar_differs = false;
  for (int a = 1; a < 200 && !planar_differs; ++a) {
    const double dx = 1.0 + a * 0.1, dy = 3.0 + a * 0.37;
    planar_differs = dist_rdist(dx, dy, 0, 0) != dist_plain(dx, dy, 0, 0);
  }
  EXPECT_TRUE(planar_differs);

  const auto pts = read_csv("spatial/points_lonlat.csv");
  const auto lon = column(pts, 0), lat = column(pts, 1);
  int differ = 0;
  for (std::size_t i = 0; i < lon.size(); ++i) {
    for (std::size_t j = 0; j < lon.size(); ++j) {
      differ += gcdist_spdep(lon[i], lat[i], lon[j], lat[j]) != gcdist_r(lon[i], lat[i], lon[j], lat[j]);
    }
  }
  EXPECT_GT(differ, 0);
}

TEST(Metric, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int kind = 0; kind <= 5; ++kind) {
    EXPECT_EQ(metric_distance(static_cast<Metric>(kind), 12.5, -33.25, 12.5, -33.25), 0.0) << kind;
  }
  // Longitudes 360 apart on one latitude are one point under kind 0; a
  // latitude 1e-15 apart is measured.
  EXPECT_EQ(gcdist_spdep(10, 20, 370, 20), 0.0);
  EXPECT_EQ(gcdist_spdep(10, 20, -350, 20), 0.0);
  EXPECT_EQ(gcdist_spdep(10, 20, 730, 20), 0.0);
  EXPECT_NE(gcdist_spdep(10, 20, 370, 20 + 1e-14), 0.0);
  // One degree on the equator and along a meridian from it.
  EXPECT_NEAR(gcdist_spdep(0, 0, 1, 0), 111.3195, 1e-4);
  EXPECT_NEAR(gcdist_r(0, 0, 1, 0), 111.3195, 1e-4);
  EXPECT_NEAR(gcdist_spdep(0, 0, 0, 1), 110.5731, 1e-3);
  EXPECT_NEAR(gcdist_r(0, 0, 0, 1), 110.5731, 1e-3);
  // NaN: NaN for kind 0 and the planar kinds, 0 for kind 1.
  EXPECT_TRUE(std::isnan(gcdist_spdep(nan, 0, 1, 1)));
  EXPECT_EQ(gcdist_r(nan, 0, 1, 1), 0.0);
  for (int kind = 2; kind <= 5; ++kind) {
    EXPECT_TRUE(std::isnan(metric_distance(static_cast<Metric>(kind), 0, nan, 1, 1)));
  }
  // 3-4-5 triangle.
  EXPECT_EQ(dist2_r(0, 0, 3, 4), 25.0);
  EXPECT_EQ(dist_rdist(0, 0, 3, 4), 5.0);
  EXPECT_EQ(dist_plain(0, 0, 3, 4), 5.0);
  EXPECT_EQ(dist_hypot(0, 0, 3, 4), 5.0);
  // Outside 0..5: a positive quiet NaN; negatives are not geographic.
  for (int bad : {6, -1, 1000}) {
    const double d = metric_distance(static_cast<Metric>(bad), 0, 0, 1, 1);
    EXPECT_TRUE(std::isnan(d));
    EXPECT_FALSE(std::signbit(d));
  }
  EXPECT_TRUE(is_lonlat(Metric::kGreatCircle));
  EXPECT_TRUE(is_lonlat(Metric::kGreatCircleGuarded));
  EXPECT_FALSE(is_lonlat(Metric::kHypot));
  EXPECT_FALSE(is_lonlat(static_cast<Metric>(-1)));
}

TEST(Metric, GuardedSmallAngles) {
  // Half-angle of 2e-9 degrees in latitude: under the sine cut-off the angle
  // is its own sine, so the distance is linear in the separation.
  const double d1 = gcdist_r(0, 0, 0, 2e-9);
  const double d2 = gcdist_r(0, 0, 0, 4e-9);
  EXPECT_GT(d1, 0.0);
  EXPECT_NEAR(d2 / d1, 2.0, 1e-9);
}

}  // namespace
}  // namespace velmor::spatial
