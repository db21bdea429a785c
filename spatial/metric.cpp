/*
 * Computes the distance between two points, either on the ellipsoid in kilometres from
 * longitude/latitude degrees or in the plane. The ellipsoid functions work from half-sums and
 * half-differences of the two angles, then apply a first-order flattening correction to a
 * spherical arc. gcdist_spdep checks for coincident points and otherwise calls gcdist_andoyer.
 * gcdist_r takes the same sin/cos/atan shortcuts as R's evaluation and maps non-finite results to
 * 0. The planar functions differ only in rounding, and dist2_r returns the squared distance.
 */
#include "spatial/metric.hpp"

#include <cmath>

namespace velmor::spatial {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kSemiMajorKm = 6378.137;
constexpr double kFlattening = 0.0033528106647474805;
constexpr double kCoincidence = 2.220446049250313e-16;  // 2^-52
constexpr double kSinCut = 2.5809568279517847e-8;
constexpr double kCosCut = 2.2719845192922352e-4;
constexpr double kAtanCut = 1.8250120749944284e-8;

struct SinCos {
  double s;
  double c;
};

// Below the cut-offs sin(t) == t and cos(t) == 1 - t^2/2 in double precision;
// R's vectorised evaluation takes these shortcuts, so we do too.
SinCos guarded_sincos(double t) {
  if (t == 0.0) return {0.0, 1.0};
  const double a = std::fabs(t);
  const double s = a > kSinCut ? std::sin(t) : t;
  const double c = a < kCosCut ? (t * t) * -0.5 + 1.0 : std::cos(t);
  return {s, c};
}

}  // namespace

double gcdist_spdep(double lon1, double lat1, double lon2, double lat2) {
  // Latitudes and longitudes (mod 360) that differ by less than 2^-52 count as the same point, so
  // 180 and -180 match. Without this check, identical points make S zero, w zero and R equal to
  // 0/0, giving NaN.
  if (std::fabs(lat1 - lat2) < kCoincidence && std::fabs(std::fmod(lon1 - lon2, 360.0)) < kCoincidence) {
    return 0.0;
  }
  return gcdist_andoyer(lon1, lat1, lon2, lat2);
}

double gcdist_andoyer(double lon1, double lat1, double lon2, double lat2) {
  const double phi1 = lat1 * kDeg, phi2 = lat2 * kDeg;
  const double lam1 = lon1 * kDeg, lam2 = lon2 * kDeg;
  const double F = (phi1 + phi2) * 0.5;
  const double G = (phi1 - phi2) * 0.5;
  const double L = (lam1 - lam2) * 0.5;
  const double sG = std::sin(G), cG = std::cos(G);
  const double sF = std::sin(F), cF = std::cos(F);
  const double sL = std::sin(L), cL = std::cos(L);
  const double sG2 = sG * sG, cG2 = cG * cG;
  const double sF2 = sF * sF, cF2 = cF * cF;
  const double sL2 = sL * sL, cL2 = cL * cL;
  // In exact arithmetic S + C = 1. w = atan(sqrt(S/C)) is half the central angle, so D = 2w·a is
  // the spherical arc in km.
  const double S = std::fma(sG2, cL2, sL2 * cF2);
  const double C = std::fma(cG2, cL2, sL2 * sF2);
  const double w = std::atan(std::sqrt(S / C));
  const double R = std::sqrt(S * C) / w;
  const double D = (w + w) * kSemiMajorKm;
  const double H1 = std::fma(R, 3.0, -1.0) / (C + C);
  const double H2 = std::fma(R, 3.0, 1.0) / (S + S);
  // T2 is the flattening factor that scales D.
  const double T1 = std::fma(sF2 * (H1 * kFlattening), cG2, 1.0);
  const double T2 = std::fma(-(cF2 * (H2 * kFlattening)), sG2, T1);
  return D * T2;
}

double gcdist_r(double lon1, double lat1, double lon2, double lat2) {
  const double G = ((lat1 - lat2) * 0.5) * kDeg;
  const double F = ((lat1 + lat2) * 0.5) * kDeg;
  const double L = ((lon1 - lon2) * 0.5) * kDeg;
  const SinCos g = guarded_sincos(G), f = guarded_sincos(F), l = guarded_sincos(L);
  const double sG2 = g.s * g.s, cG2 = g.c * g.c;
  const double sF2 = f.s * f.s, cF2 = f.c * f.c;
  const double sL2 = l.s * l.s, cL2 = l.c * l.c;
  const double S = cF2 * sL2 + sG2 * cL2;
  const double C = sF2 * sL2 + cG2 * cL2;
  const double m = std::sqrt(S / C);
  double w;
  // When m is zero the points coincide. R then becomes 0/0, and the check at the end turns the
  // result into 0.
  if (m == 0.0) {
    w = 0.0;
  } else {
    w = std::fabs(m) > kAtanCut ? std::atan(m) : m;
  }
  const double R = std::sqrt(S * C) / w;
  const double D = (w + w) * kSemiMajorKm;
  const double R3 = R * 3.0;
  const double H1 = (R3 - 1.0) / (C + C);
  const double H2 = (R3 + 1.0) / (S + S);
  const double T = (cG2 * (sF2 * (H1 * kFlattening)) + 1.0) - sG2 * (cF2 * (H2 * kFlattening));
  const double d = D * T;
  return std::isfinite(d) ? d : 0.0;
}

double dist_hypot(double x1, double y1, double x2, double y2) {
  // hypot does not overflow or underflow in the squares.
  return std::hypot(x1 - x2, y1 - y2);
}

double dist_rdist(double x1, double y1, double x2, double y2) {
  const double dx = x1 - x2, dy = y1 - y2;
  // Rounds dy·dy + dx·dx once through fma, so the last bit can differ from dist_plain.
  return std::sqrt(std::fma(dy, dy, dx * dx));
}

double dist_plain(double x1, double y1, double x2, double y2) {
  const double dx = x1 - x2, dy = y1 - y2;
  return std::sqrt(dx * dx + dy * dy);
}

double dist2_r(double x1, double y1, double x2, double y2) {
  // No square root is taken. The sign of the differences does not matter once squared.
  const double dx = x2 - x1, dy = y2 - y1;
  return dx * dx + dy * dy;
}

}  // namespace velmor::spatial
