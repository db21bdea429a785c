/*
 * Works out default Albers equal-area parameters for a set of points, formats them as proj text
 * and projects longitude and latitude arrays forward. auto_projection finds the longitude extent,
 * crossing the antimeridian when that is narrower, and passes it with the latitudes to
 * albers_gcf_auto. It then brings lon_0 into (-180, 180] and builds the text through
 * aea_proj_string and round_trip_text. The three forward projections share only the unnamed
 * helpers and constants and keep no state. project_aea uses fixed WGS84 constants and throws on
 * bad parameters or points, albers_dsi guards small angles and turns bad cases into NaN or
 * infinities, and albers_gcf_km works unguarded and in kilometres.
 */
#include "spatial/albers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/error.hpp"

namespace velmor::spatial {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kE = 0.08181919084262149;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kOneMinusE2 = 0.9933056200098587;
constexpr double kMinusHalfOverE = -6.111035746634866;
constexpr double kA = 6378137.0;
// Standard parallels closer than this, in radians, are treated as a single tangent parallel.
constexpr double kParallelTol = 1e-10;
constexpr double kWrapBound = 3.141592653590793;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSinCut = 2.5809568279517847e-8;
constexpr double kCosCut = 2.2719845192922352e-4;

struct Extent {
  double min = 0.0;
  double max = 0.0;
};

// First smallest and first largest under '<': a NaN after the first element
// is never chosen.
Extent extent_of(const double* v, std::size_t n) {
  Extent e;
  // No values give the extent {0, 0}.
  if (n == 0) return e;
  e.min = e.max = v[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (v[i] < e.min) e.min = v[i];
    if (e.max < v[i]) e.max = v[i];
  }
  return e;
}

// Half-way cases round away from zero; for example 1.23456 becomes 12345.6, then 12346, then
// 1.2346.
double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// Authalic latitude function q(sin phi) on WGS84.
double q_wgs84(double s) {
  const double g = s * kE;
  // A zero denominator gives +infinity rather than a division by zero.
  if (g + 1.0 == 0.0 || 1.0 - g * g == 0.0) return std::numeric_limits<double>::infinity();
  // The log term is multiplied by kMinusHalfOverE instead of being divided by minus twice the
  // eccentricity.
  return (s / (1.0 - g * g) + std::log((1.0 - g) / (g + 1.0)) * kMinusHalfOverE) * kOneMinusE2;
}

// The same as c / sqrt(1 - e^2 s^2), with the product arranged as s * (s * -kE2) + 1.
double m_wgs84(double s, double c) { return c / std::sqrt(s * (s * -kE2) + 1.0); }

// Floor-based modulo into [-pi, pi); for example t = 4 gives 7.1416 - 6.2832 - pi = -2.2832.
double wrap_pi(double t) { return ((t + kPi) - std::floor((t + kPi) / kTwoPi) * kTwoPi) + -kPi; }

double guarded_sin(double t) {
  // Both +0 and -0 return +0.
  if (t == 0.0) return 0.0;
  // At or below kSinCut in magnitude the angle itself stands in for its sine.
  return std::fabs(t) <= kSinCut ? t : std::sin(t);
}

}  // namespace

AlbersParams albers_gcf_auto(const double* lon, std::size_t n_lon, const double* lat, std::size_t n_lat) {
  const Extent x = extent_of(lon, n_lon);
  const Extent y = extent_of(lat, n_lat);
  // Each standard parallel lies one sixth of the latitude span inside its edge; latitudes 10..40
  // give g = 5, lat_1 = 15 and lat_2 = 35.
  const double g = (y.max - y.min) / 6.0;
  double lat_1 = y.min + g;
  double lat_2 = y.max - g;
  // With lat_1 = -lat_2, m is even and q is odd in the sine, so m1 equals m2 and project_aea's
  // cone would be zero. Shifting both parallels 0.5 degrees north avoids this; -30..30 gives -19.5
  // and 20.5.
  if (std::fabs(lat_1 + lat_2) < 1e-6) {
    lat_1 = lat_1 + 0.5;
    lat_2 = lat_2 + 0.5;
  }
  AlbersParams p;
  p.lon_0 = round4((x.min + x.max) * 0.5);
  p.lat_1 = round4(lat_1);
  p.lat_2 = round4(lat_2);
  p.lat_0 = round4((y.min + y.max) * 0.5);
  p.a = 6378137.0;
  p.rf = 298.257222101;
  return p;
}

AlbersProjection auto_projection(const double* lon, std::size_t n_lon, const double* lat, std::size_t n_lat) {
  if (n_lon == 0) throw_error(VELMOR_E_INVALID_INPUT, "No points to project.", "没有可投影的点。");
  Extent x = extent_of(lon, n_lon);
  // Only an extent wider than 180 degrees is read a second time.
  if (x.max - x.min > 180.0) {
    // Read again with negative longitudes moved east: points on both sides of
    // the antimeridian get the narrower extent across it.
    double lo = lon[0] < 0.0 ? lon[0] + 360.0 : lon[0];
    double hi = lo;
    for (std::size_t i = 1; i < n_lon; ++i) {
      const double v = lon[i] < 0.0 ? lon[i] + 360.0 : lon[i];
      if (v < lo) lo = v;
      if (hi < v) hi = v;
    }
    // Longitudes 170 and -170 span 340 degrees as given but only 20 when shifted (170..190), so
    // the shifted extent is kept.
    if (hi - lo < x.max - x.min) x = {lo, hi};
  }
  // The two extent ends are all that albers_gcf_auto needs, because its own extent_of of them
  // gives the same min and max.
  const double ext[2] = {x.min, x.max};
  AlbersProjection out;
  // Assigns only the AlbersParams part; proj stays empty until it is set below.
  static_cast<AlbersParams&>(out) = albers_gcf_auto(ext, 2, lat, n_lat);
  // A shifted extent can put lon_0 above 180; for example 175..195 gives 185, which becomes -175.
  if (out.lon_0 > 180.0) {
    out.lon_0 -= 360.0;
    if (out.lon_0 <= -180.0) out.lon_0 += 360.0;
  } else if (out.lon_0 <= -180.0) {
    out.lon_0 += 360.0;
  }
  out.proj = aea_proj_string(out);
  return out;
}

std::string round_trip_text(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  // "%.17g" is the fallback because 17 significant digits always read back to the same double.
  if (std::strtod(buf, nullptr) != v) std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string aea_proj_string(const AlbersParams& p) {
  return "+proj=aea +lat_0=" + round_trip_text(p.lat_0) + " +lon_0=" + round_trip_text(p.lon_0) +
         " +lat_1=" + round_trip_text(p.lat_1) + " +lat_2=" + round_trip_text(p.lat_2) +
         " +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";
}

void project_aea(const double* lon, std::size_t n, const double* lat, const AlbersParams& p, double* x, double* y) {
  const double phi1 = p.lat_1 * kDeg, phi2 = p.lat_2 * kDeg;
  const double s1 = std::sin(phi1), c1 = std::cos(phi1);
  const double m1 = m_wgs84(s1, c1);
  const double q1 = q_wgs84(s1);
  double cone;
  // Distinct parallels give the secant cone constant; otherwise the tangent case uses sin(phi1).
  if (std::fabs(phi1 - phi2) >= kParallelTol) {
    const double s2 = std::sin(phi2), c2 = std::cos(phi2);
    const double q2 = q_wgs84(s2);
    if (q2 == q1) {
      throw_error(VELMOR_E_INVALID_PARAMS, "Invalid Albers standard parallels.", "Albers 标准纬线无效。");
    }
    const double m2 = m_wgs84(s2, c2);
    cone = (m1 * m1 - m2 * m2) / (q2 - q1);
  } else {
    cone = s1;
  }
  if (cone == 0.0) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Invalid Albers parameters (n = 0).", "Albers 参数无效(n = 0)。");
  }
  const double q0 = q_wgs84(std::sin(p.lat_0 * kDeg));
  // The parameters are checked before the empty test, so invalid parameters throw even with no
  // points.
  if (n == 0) return;
  const double C = m1 * m1 + q1 * cone;
  const double k = 1.0 / cone;
  const double lam0 = p.lon_0 * kDeg;
  // rho0 and rho are on a unit semi-major axis; the outputs are multiplied by kA, so p.a and p.rf
  // have no effect.
  const double rho0 = k * std::sqrt(C - cone * q0);
  for (std::size_t i = 0; i < n; ++i) {
    double lam = lon[i] * kDeg;
    // kWrapBound is slightly larger than kPi, so exactly plus or minus 180 degrees is left
    // unwrapped, and only longitudes and differences beyond it are wrapped.
    if (!(std::fabs(lam) < kWrapBound)) lam = wrap_pi(lam);
    double t = lam - lam0;
    if (!(std::fabs(lam - lam0) < kWrapBound)) t = wrap_pi(t);
    const double s = std::sin(lat[i] * kDeg);
    const double B = C - cone * q_wgs84(s);
    // A negative B would need the square root of a negative number, so the point is rejected.
    if (B < 0.0) {
      throw_error(VELMOR_E_INVALID_INPUT, "A point lies outside the Albers projection's domain.",
                  "有点位于 Albers 投影的定义域之外。");
    }
    const double rho = k * std::sqrt(B);
    const double theta = cone * t;
    x[i] = (rho * std::sin(theta)) * kA;
    y[i] = (rho0 - rho * std::cos(theta)) * kA;
  }
}

void albers_dsi(const double* lon, std::size_t n, const double* lat, const AlbersParams& p, double* x, double* y) {
  const double inv_rf = 1.0 / p.rf;
  // The squared eccentricity is f(2 - f), with f = 1 / rf.
  const double e2 = inv_rf * (2.0 - inv_rf);
  const double e = std::sqrt(e2);
  const auto q = [&](double s) {
    const double u = (1.0 - e * s) / (e * s + 1.0);
    double L;
    if (u > 0.0) {
      L = std::log(u);
    } else if (u == 0.0) {
      L = -std::numeric_limits<double>::infinity();
    } else {
      L = std::numeric_limits<double>::quiet_NaN();
    }
    return (1.0 - e2) * (s / (1.0 - e2 * (s * s)) - (1.0 / (e + e)) * L);
  };
  const auto m = [&](double s, double c) { return c / std::sqrt(1.0 - e2 * (s * s)); };
  const double phi1 = p.lat_1 * kDeg, phi2 = p.lat_2 * kDeg;
  const double s1 = std::sin(phi1), s2 = std::sin(phi2);
  const double m1 = m(s1, std::cos(phi1)), m2 = m(s2, std::cos(phi2));
  const double q1 = q(s1), q2 = q(s2);
  const double cone = (m1 * m1 - m2 * m2) / (q2 - q1);
  const double C = m1 * m1 + cone * q1;
  const double q0 = q(std::sin(p.lat_0 * kDeg));
  // Here rho0 and rho are in the units of p.a. There is no parallel check, so equal parallels make
  // cone 0/0.
  const double rho0 = (p.a * std::sqrt(C - cone * q0)) / cone;
  for (std::size_t i = 0; i < n; ++i) {
    // Tiny latitudes skip std::sin through guarded_sin.
    const double s = guarded_sin(lat[i] * kDeg);
    const double B = C - cone * q(s);
    const double rho = (p.a * std::sqrt(B)) / cone;
    const double theta = cone * (lon[i] * kDeg - p.lon_0 * kDeg);
    double cos_theta;
    if (theta == 0.0) {
      // The product keeps a NaN or infinite rho visible in x; cos(0) is taken as exactly 1.
      x[i] = rho * 0.0;
      cos_theta = 1.0;
    } else {
      x[i] = guarded_sin(theta) * rho;
      // Below kCosCut the cosine is approximated as 1 - theta^2 / 2.
      cos_theta = std::fabs(theta) < kCosCut ? (theta * theta) * -0.5 + 1.0 : std::cos(theta);
    }
    y[i] = rho0 - rho * cos_theta;
  }
}

void albers_gcf_km(const double* lon, std::size_t n, const double* lat, const AlbersParams& p, double* x, double* y) {
  const double inv_rf = 1.0 / p.rf;
  // The same f(2 - f), written as 2f - f^2.
  const double e2 = (inv_rf + inv_rf) - inv_rf * inv_rf;
  const double e = std::sqrt(e2);
  const auto q = [&](double s) {
    return (1.0 - e2) * (s / (1.0 - e2 * s * s) - (1.0 / (2.0 * e)) * std::log((1.0 - e * s) / (1.0 + e * s)));
  };
  const auto m = [&](double s, double c) { return c / std::sqrt(1.0 - e2 * s * s); };
  const double phi1 = p.lat_1 * kDeg, phi2 = p.lat_2 * kDeg;
  const double s1 = std::sin(phi1), s2 = std::sin(phi2);
  const double m1 = m(s1, std::cos(phi1)), m2 = m(s2, std::cos(phi2));
  const double q1 = q(s1), q2 = q(s2);
  // Parallels within 1e-12 radians use the tangent cone constant sin(phi1).
  const double cone = std::fabs(phi1 - phi2) < 1e-12 ? s1 : (m1 * m1 - m2 * m2) / (q2 - q1);
  const double C = m1 * m1 + cone * q1;
  const double rho0 = (p.a * std::sqrt(C - cone * q(std::sin(p.lat_0 * kDeg)))) / cone;
  for (std::size_t i = 0; i < n; ++i) {
    const double rho = (p.a * std::sqrt(C - cone * q(std::sin(lat[i] * kDeg)))) / cone;
    // The longitude difference is scaled by the cone in degrees, then converted; there is no
    // wrapping.
    const double theta = (cone * (lon[i] - p.lon_0)) * kDeg;
    // Dividing by 1000 turns metres into kilometres, when p.a is in metres.
    x[i] = (std::sin(theta) * rho) / 1000.0;
    y[i] = (rho0 - std::cos(theta) * rho) / 1000.0;
  }
}

}  // namespace velmor::spatial
