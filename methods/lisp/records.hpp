// The plain records the lisp method passes between its stages: the settings
// of one run, the empirical variogram and its exponential fit, the variable
// pairs, and the values of one window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::methods::lisp {

// The settings of one run; the run function fills them from the request.
struct Settings {
  bool automap = true;          // automatic variogram fit; false: the grid-search calculator
  std::int32_t vario_bins = 12;   // calculator only: number of distance bins
  std::int32_t vario_cutoff = 4;  // calculator only: cutoff = largest projected distance / this
  double multiplier = 2.0;        // window radius = multiplier x practical range
  double kappa_km = 0.0;          // window radius set by hand; 0 when not given
  std::int32_t discnum = 4;       // quantile classes per variable in the windows
  std::int32_t n_pairs = 3;       // largest number of variable pairs
  std::int32_t n_velmor = 5;      // classes of the global benchmark
  std::int32_t min_window = 10;   // a window holds at least this many points
  double alpha = 0.05;            // significance level of the share of significant points
  // Run mode 0: the windows of the first pass are kept for the second while
  // their compact form takes at most the memory of this many plain ids
  // (4 bytes each); past it the second pass queries the windows again. Not a
  // request field.
  std::int64_t kept_window_entries = 16777216;
};

// The binned semivariogram: the bins that hold pairs, ascending.
struct EmpiricalVariogram {
  std::vector<double> dist;      // mean pair distance (km)
  std::vector<double> gamma;     // mean of 0.5 (z_j - z_i)^2
  std::vector<std::int32_t> np;  // pairs in the bin, saturated at 2147483647
};

// The exponential model c0 + c (1 - exp(-h / a_par)).
struct ExponentialFit {
  bool ok = false;     // a model was found
  double c0 = 0.0;     // nugget
  double c = 0.0;      // partial sill
  double a_par = 0.0;  // distance parameter (km)
  double rss = 0.0;    // weighted residual sum of squares
  double sill = 0.0;   // c0 + c
  double range = 0.0;  // practical range 3 a_par (km)
};

// A pair of explanatory variables: a has the largest mean local q.
struct VariablePair {
  std::int32_t a = 0;  // 0-based variable index
  std::int32_t b = 0;
  std::string label;   // name of a, " ∩ ", name of b
};

// The values of one window, in the window's index order.
struct WindowData {
  std::vector<double> y;
  std::vector<std::vector<double>> xs;  // one list per explanatory variable
};

}  // namespace velmor::methods::lisp
