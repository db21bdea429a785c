// R's seq, quantile (type 7), median, .bincode, findInterval, cut and scale.
// Interval codes are 1-based, velmor::na_integer for a value in no interval.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmor::r {

// R's cut result: the interval code of every value, the breaks used and one
// label per interval (none when fewer than two breaks are left).
struct CutResult {
  std::vector<std::int32_t> codes;
  std::vector<double> breaks;
  std::vector<std::string> labels;
};

// R's scale: the centred and scaled copies, and the centre and scale of each
// column (empty when not asked for).
struct ScaledColumns {
  std::vector<std::vector<double>> columns;
  std::vector<double> center;
  std::vector<double> scale;
};

// R's .bincode of one value, its breaks already checked (at least one,
// sorted); 0 for a value in no interval.
inline std::int32_t bincode_value(double v, std::span<const double> breaks, bool right, bool include_lowest) {
  const std::size_t nb = breaks.size();
  const double closed_off = right ? breaks[0] : breaks[nb - 1];
  if (v != v || v < breaks[0] || v > breaks[nb - 1] || (v == closed_off && !include_lowest)) return 0;
  std::size_t lo = 0, hi = nb - 1;
  while (hi - lo >= 2) {
    const std::size_t mid = (lo + hi) / 2;
    if (v > breaks[mid] || (!right && v == breaks[mid])) lo = mid;
    else hi = mid;
  }
  return static_cast<std::int32_t>(lo + 1);
}

// R's .bincode.
std::vector<std::int32_t> bincode(std::span<const double> x, std::span<const double> breaks, bool right,
                                  bool include_lowest);
// R's findInterval; vec must be sorted non-decreasingly without NaN.
std::vector<std::int32_t> find_interval(std::span<const double> x, std::span<const double> vec,
                                        bool rightmost_closed, bool all_inside, bool left_open);

// R's seq.int(from, to, length.out = length), as R's C code makes it.
std::vector<double> seq_length_out(double from, double to, std::int64_t length);
// R's seq(from, to, length.out = length_out), as R's R code makes it.
std::vector<double> seq_default_length_out(double from, double to, double length_out);

// R's quantile(x, probs, na.rm, type = 7), without names.
std::vector<double> quantile7(std::span<const double> x, std::span<const double> probs, bool na_rm);
// The type-7 quantile at level prob (in [0, 1]) of at least one value, where
// the two positions the level needs already hold their order statistics (a
// sorted vector qualifies).
double quantile7_sorted(std::span<const double> values, double prob);
// "quantile(): missing values and NaN's not allowed if 'na.rm' is FALSE." (status 2).
[[noreturn]] void throw_quantile_na();
double median(std::span<const double> x, bool na_rm);
std::vector<double> drop_nan(std::span<const double> x);

// The breaks R's cut makes from a number of intervals.
std::vector<double> breaks_from_count(std::span<const double> x, double intervals);
std::vector<double> cut_breaks(std::span<const double> x, std::int32_t intervals);
// cut with breaks already sorted; the breaks move into the result.
CutResult cut_with_breaks(std::span<const double> x, std::vector<double> breaks, bool right, bool include_lowest,
                          std::int32_t dig_lab);
// R's cut: one break is a number of intervals, more are sorted (NaN dropped).
CutResult cut(std::span<const double> x, std::span<const double> breaks, bool right, bool include_lowest,
              std::int32_t dig_lab);
CutResult cut(std::span<const double> x, std::int32_t intervals, bool right, bool include_lowest,
              std::int32_t dig_lab);

ScaledColumns scale(const std::vector<std::span<const double>>& columns, bool center, bool scale);

}  // namespace velmor::r
