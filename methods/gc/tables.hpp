// The three long tables of the gc method: one block of rows per variable, in
// request order, grown while the variables are processed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "methods/gc/records.hpp"

namespace velmor::methods::gc {

// One growing vector per column of "curve", "bins" and "bin_curve".
struct TableRows {
  std::vector<std::optional<std::string>> curve_variable, curve_method;
  std::vector<double> curve_x, curve_gc;
  std::vector<std::optional<std::string>> bins_variable;
  std::vector<std::int32_t> bins_bin, bins_n;
  std::vector<double> bins_x, bins_gc, bins_lower, bins_upper;
  std::vector<std::optional<std::string>> bin_curve_variable, bin_curve_method;
  std::vector<double> bin_curve_x, bin_curve_gc, bin_curve_lower, bin_curve_upper;
};

// One row per grid point of the curve, also when it is not ok.
void append_curve(TableRows& rows, const std::string& variable, const CurveFit& curve);
// One row per bin and one per grid point of the bin curve.
void append_bins(TableRows& rows, const std::string& variable, const BinMeans& bins, const BinCurve& curve);
// Appends "curve", "bins" and "bin_curve" to the result, in this order.
void add_tables(Result& out, TableRows&& rows);

}  // namespace velmor::methods::gc
