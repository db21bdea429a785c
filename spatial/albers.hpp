// Albers equal-area conic projection (PROJ's "+proj=aea" on WGS84): default
// parameters for an extent, the proj text, and forward projections of arrays.
#pragma once

#include <cstddef>
#include <string>

namespace velmor::spatial {

struct AlbersParams {
  double lon_0 = 0.0;   // central meridian, degrees
  double lat_1 = 0.0;   // first standard parallel
  double lat_2 = 0.0;   // second standard parallel
  double lat_0 = 0.0;   // latitude of origin
  double a = 6378137.0;  // semi-major axis, metres
  double rf = 298.257222101;  // inverse flattening
};

struct AlbersProjection : AlbersParams {
  std::string proj;
};

// Parameters for the extent of the points, each rounded to four decimals.
AlbersParams albers_gcf_auto(const double* lon, std::size_t n_lon, const double* lat, std::size_t n_lat);

// As albers_gcf_auto, with an extent across the antimeridian when that is
// narrower, lon_0 brought into (-180, 180], and the proj text.
AlbersProjection auto_projection(const double* lon, std::size_t n_lon, const double* lat, std::size_t n_lat);

std::string aea_proj_string(const AlbersParams& p);

// "%.15g" when it reads back exactly, else "%.17g".
std::string round_trip_text(double v);

// Forward projection to metres on WGS84 (the params' a and rf are not used).
// Reads n longitudes and latitudes and writes n x and y values.
void project_aea(const double* lon, std::size_t n, const double* lat, const AlbersParams& p, double* x, double* y);

// Guarded form with the params' ellipsoid; never fails (NaN instead).
void albers_dsi(const double* lon, std::size_t n, const double* lat, const AlbersParams& p, double* x, double* y);

// Kilometre form with the params' ellipsoid; no guards and no checks.
void albers_gcf_km(const double* lon, std::size_t n, const double* lat, const AlbersParams& p, double* x, double* y);

}  // namespace velmor::spatial
