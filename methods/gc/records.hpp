// The plain records the gc method passes between its parts: the neighbour
// table shared by all variables, and each variable's curves and bins, from
// which its tables and charts are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spatial/knn.hpp"

namespace velmor::methods::gc {

// Built once per request by build_neighbourhood, read-only afterwards.
struct Neighbourhood {
  std::int32_t calculator = 0;  // 1 for the variant "calculator", 0 for "package"
  spatial::KnnResult knn;       // each row nearest first, never the location itself
  // The rows of knn sorted ascending; for "package" only (else offsets {0}).
  spatial::Neighbours neighbours;
};

// GC against the variable over all points (fit_curve).
struct CurveFit {
  std::vector<double> x;   // the grid of the variable
  std::vector<double> gc;  // the curve at each grid point; R's NA throughout without a curve
  std::string method;      // "loess", "lm" or "none"
  bool ok = false;         // a curve exists ("loess" or "lm")
  std::vector<std::string> warnings;  // R's loess warnings: the fit's, then the prediction's
};

// Quantile-bin means (compute_bin_means): one entry per bin holding a row,
// in bin order.
struct BinMeans {
  std::vector<std::int32_t> bin;  // 1-based interval number; empty intervals leave gaps
  std::vector<std::int32_t> n;    // GC values present in the bin
  std::vector<double> x;          // mean of the variable over the bin's rows
  std::vector<double> gc;         // mean GC; R's NA when n is 0
  std::vector<double> half_width; // t-based 95% half-width; R's NA when n < 2
  std::vector<double> lower;      // gc - half_width
  std::vector<double> upper;      // gc + half_width
};

// The curve through the bin means with its pointwise band (fit_bin_curve).
struct BinCurve {
  std::vector<double> x;  // the grid over the bin means; empty without bins
  std::vector<double> gc;
  std::vector<double> lower;  // both bounds present, or both R's NA
  std::vector<double> upper;
  std::string method;  // "loess", "lm" or "none"
  bool ok = false;     // a curve exists
  bool band = false;   // some grid point keeps both bounds
  std::vector<std::string> warnings;
};

// A straight line with its 95% confidence band (fit_line_band).
struct LineBand {
  std::vector<double> fit;
  std::vector<double> lower;
  std::vector<double> upper;
};

}  // namespace velmor::methods::gc
