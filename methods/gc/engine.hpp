// The gc engine: the k-nearest-neighbour table, the local geocomplexity of a
// standardised variable on its exact (serial) or indexed (parallel) path and
// its scaling to 0..1, and the curves and quantile bins that relate GC to
// the variable.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/inputs.hpp"
#include "methods/gc/records.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::gc {

// The named column of the table as doubles (an integer NA becomes R's NA).
// Status 2 when the column is missing or neither double nor integer.
std::vector<double> require_numeric(const TableView& table, std::string_view name);
// "Field '<f>' is not numeric.": status 2.
[[noreturn]] void throw_not_numeric(const TableView& table, const ColumnView& column);

// lon, lat: WGS-84 degrees of the complete rows. exact: the exhaustive
// search; otherwise the spatial index. Errors of the search pass through.
Neighbourhood build_neighbourhood(Context& ctx, std::span<const double> lon, std::span<const double> lat, int k,
                                  bool calculator, bool exact);

// z-scores: missing values skipped in the mean and sd for "package", kept
// (so they spread) for "calculator".
std::vector<double> standardise(std::span<const double> x, bool calculator);

// The raw local geocomplexity of every location. exact: the serial routines;
// otherwise chunks of 2048 locations on the thread pool. Same bits on both.
std::vector<double> local_moran(Context& ctx, std::span<const double> z, const Neighbourhood& hood, bool exact);

// The raw values scaled to 0..1: the GC field.
std::vector<double> scale_to_unit(std::span<const double> v, bool calculator);

// GC against the variable on a grid of `points` values: loess, else a
// straight line, else no curve. exact asks loess for the exact trace.
CurveFit fit_curve(std::span<const double> x, std::span<const double> gc, bool exact, int points, Context* ctx);

// The least-squares line of y on x at the grid (R's lm and predict.lm).
std::vector<double> fit_line(std::span<const double> x, std::span<const double> y, std::span<const double> grid);

// Means of the variable and of GC in the variable's 5% quantile bins.
BinMeans compute_bin_means(std::span<const double> x, std::span<const double> gc);

// A curve through the bin means with a pointwise 95% band.
BinCurve fit_bin_curve(const BinMeans& bins, int points, Context* ctx);

// The line of fit_line with R's 95% confidence band (predict.lm).
LineBand fit_line_band(std::span<const double> x, std::span<const double> y, std::span<const double> grid);

}  // namespace velmor::methods::gc
