#include "spatial/albers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/errors.hpp"
#include "support/oracle_csv.hpp"

namespace velmor::spatial {
namespace {

AlbersParams params(double lon_0, double lat_1, double lat_2, double lat_0) {
  AlbersParams p;
  p.lon_0 = lon_0;
  p.lat_1 = lat_1;
  p.lat_2 = lat_2;
  p.lat_0 = lat_0;
  return p;
}

TEST(Albers, ForwardProjectionMatchesProjCommand) {
  const AlbersParams sets[] = {params(105, 25, 47, 35), params(132, -18, -36, -23.5), params(180, 10, 10, 0)};
  const auto rows = velmor::testing::read_csv("spatial/albers_proj.csv");
  ASSERT_GE(rows.size(), 15u);
  for (const auto& r : rows) {
    const int set = std::stoi(r[0]);
    const double lon = std::stod(r[1]), lat = std::stod(r[2]);
    double x = 0, y = 0;
    project_aea(&lon, 1, &lat, sets[set - 1], &x, &y);
    // proj prints ten decimals; 1e-6 m is far below any use of the metres.
    EXPECT_NEAR(x, std::stod(r[3]), 1e-6) << set << " " << lon << " " << lat;
    EXPECT_NEAR(y, std::stod(r[4]), 1e-6) << set << " " << lon << " " << lat;
  }
}

TEST(Albers, DefaultParametersForAnExtent) {
  {
    const double lon[] = {0, 1}, lat[] = {0, 1};
    const AlbersParams p = albers_gcf_auto(lon, 2, lat, 2);
    EXPECT_EQ(p.lat_1, 0.1667);
    EXPECT_EQ(p.lat_2, 0.8333);
    EXPECT_EQ(p.lat_0, 0.5);
    EXPECT_EQ(p.lon_0, 0.5);
    EXPECT_EQ(p.a, 6378137.0);
    EXPECT_EQ(p.rf, 298.257222101);
  }
  {
    // Parallels -20 and 20 nearly cancel: both move north by half a degree.
    const double lon[] = {0}, lat[] = {-30, 30};
    const AlbersParams p = albers_gcf_auto(lon, 1, lat, 2);
    EXPECT_EQ(p.lat_1, -19.5);
    EXPECT_EQ(p.lat_2, 20.5);
    EXPECT_EQ(p.lat_0, 0.0);
  }
}

TEST(Albers, AutoProjectionAcrossTheAntimeridian) {
  struct Case {
    std::vector<double> lon;
    double lon_0;
  };
  const Case cases[] = {
      {{170, -170}, 180},       // extent 170..190
      {{-90, 0, 100}, 5},       // shifted spread (270) is wider: plain extent
      {{-179, -181}, 180},      // lon_0 -180 becomes 180
      {{181, 181}, -179},       // 181 is lowered
      {{180, 180}, 180},
  };
  for (const auto& c : cases) {
    const std::vector<double> lat(c.lon.size(), 10.0);
    const AlbersProjection p = auto_projection(c.lon.data(), c.lon.size(), lat.data(), lat.size());
    EXPECT_EQ(p.lon_0, c.lon_0) << c.lon[0];
    EXPECT_EQ(p.proj, aea_proj_string(p));
  }
  EXPECT_VELMOR_ERROR(auto_projection(nullptr, 0, nullptr, 0), 2, "No points to project.", "没有可投影的点。");
}

TEST(Albers, ProjText) {
  const AlbersParams p = params(105, 25, 47.1, 35);
  EXPECT_EQ(aea_proj_string(p),
            "+proj=aea +lat_0=35 +lon_0=105 +lat_1=25 +lat_2=47.1 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(round_trip_text(0.1), "0.1");
  // 0.1 + 0.2 does not read back from fifteen digits.
  EXPECT_EQ(round_trip_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(round_trip_text(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(Albers, ParameterErrorsAndDomain) {
  double x = 0, y = 0;
  const double lon = 10, lat = 20;
  // Parallels 30 and 150 have equal sines.
  EXPECT_VELMOR_ERROR(project_aea(&lon, 1, &lat, params(0, 30, 150, 0), &x, &y), 1,
                      "Invalid Albers standard parallels.", "Albers 标准纬线无效。");
  // One parallel on the equator: n = sin 0 = 0, even with no points.
  EXPECT_VELMOR_ERROR(project_aea(nullptr, 0, nullptr, params(0, 0, 0, 0), nullptr, nullptr), 1,
                      "Invalid Albers parameters (n = 0).", "Albers 参数无效(n = 0)。");
  // Parallels within 1e-10 rad are one parallel.
  double x1, y1, x2, y2;
  project_aea(&lon, 1, &lat, params(0, 10, 10 + 1e-11, 0), &x1, &y1);
  project_aea(&lon, 1, &lat, params(0, 10, 10, 0), &x2, &y2);
  EXPECT_EQ(x1, x2);
  EXPECT_EQ(y1, y2);
  // With a parallel at the pole, C - n q(1) rounds to -2^-52 for lat_1 = 6:
  // the pole itself falls outside the domain.
  const double lons[] = {0, 0}, lats[] = {10, 90};
  double xs[2] = {-1, -1}, ys[2] = {-1, -1};
  EXPECT_VELMOR_ERROR(project_aea(lons, 2, lats, params(0, 6, 90, 0), xs, ys), 2,
                      "A point lies outside the Albers projection's domain.", "有点位于 Albers 投影的定义域之外。");
  EXPECT_NE(xs[0], -1.0);  // the first point stays written
}

TEST(Albers, LongitudeWrapping) {
  const AlbersParams p = params(0, 25, 47, 35);
  const double lat = 40, lon_a = 370, lon_b = 10;
  double xa, ya, xb, yb;
  project_aea(&lon_a, 1, &lat, p, &xa, &ya);
  project_aea(&lon_b, 1, &lat, p, &xb, &yb);
  EXPECT_NEAR(xa, xb, 1e-6);
  EXPECT_NEAR(ya, yb, 1e-6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  project_aea(&nan, 1, &lat, p, &xa, &ya);
  EXPECT_TRUE(std::isnan(xa));
}

TEST(Albers, GuardedAndKilometreFormsAgreeWithTheMetreForm) {
  // All three evaluate the same projection in different arithmetic; on WGS84
  // (rf = 298.257223563) they agree far below a millimetre.
  AlbersParams p = params(105, 25, 47, 35);
  p.rf = 298.257223563;
  const double lon[] = {73.5, 105, 134.7}, lat[] = {18.2, 35, 53.5};
  double x[3], y[3], xd[3], yd[3], xk[3], yk[3];
  project_aea(lon, 3, lat, p, x, y);
  albers_dsi(lon, 3, lat, p, xd, yd);
  albers_gcf_km(lon, 3, lat, p, xk, yk);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(xd[i], x[i], 1e-6);
    EXPECT_NEAR(yd[i], y[i], 1e-6);
    EXPECT_NEAR(xk[i] * 1000, x[i], 1e-6);
    EXPECT_NEAR(yk[i] * 1000, y[i], 1e-6);
  }
  EXPECT_EQ(xd[1], 0.0);  // theta = 0 gives x = rho * 0
  // No domain error in the guarded form: NaN instead (a latitude beyond the
  // pole takes a sine past the cone's reach).
  AlbersParams polar = params(0, 6, 90, 0);
  polar.rf = 298.257223563;
  const double pole = 90, lon0 = 0;
  double xs, ys;
  EXPECT_NO_THROW(albers_dsi(&lon0, 1, &pole, polar, &xs, &ys));
  EXPECT_TRUE(std::isnan(xs) || std::isnan(ys)) << xs << " " << ys;
}

}  // namespace
}  // namespace velmor::spatial
