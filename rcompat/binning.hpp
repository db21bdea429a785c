// Equal-frequency bins, grid cells, two-way tables, mutual information and
// entropies, as the information measure of prediction models builds them
// from R's quantile, seq, cut and table.
//
// Codes are int32 category labels with velmor::na_integer as the missing
// value; they need not be 1..K.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmor::models {

struct GridCells {
  std::vector<std::int32_t> cell;   // 1-based occupied cell of each point, or NA
  std::int32_t n_cells = 0;         // number of occupied cells
  std::vector<std::int32_t> x_bin;  // 1-based column bin (1..g)
  std::vector<std::int32_t> y_bin;  // 1-based row bin (1..g)
};

// R's table(x, y) of two code vectors.
struct Contingency {
  std::vector<std::int32_t> x_levels;  // distinct non-NA codes of x, ascending
  std::vector<std::int32_t> y_levels;
  std::vector<std::uint64_t> counts;   // x level major: counts[i * |y_levels| + j]
  std::uint64_t n = 0;                 // rows where both codes are present
};

// cut(x, quantile(x, seq(0, 1, length.out = b + 1), na.rm = TRUE),
// include.lowest = TRUE) codes; b must be at least 1.
// Equal breaks fail with status 2; where the equal breaks are infinite, the
// text says so with kInfiniteTies, which callers may look for to name the
// values.
std::vector<std::int32_t> equal_frequency_bins(std::span<const double> x, std::int32_t b);
inline constexpr std::string_view kInfiniteTies = "infinite values fill more than one";

// Each axis cut into g equal intervals between its extremes; the occupied
// cells numbered by row bin first, then column bin. g must be at least 1.
GridCells grid_cells(std::span<const double> x, std::span<const double> y, std::int32_t g);

// Fills `levels` with the distinct non-NA codes, ascending, and returns the
// 0-based level of each code (-1 for NA).
std::vector<std::int64_t> level_index(std::span<const std::int32_t> codes, std::vector<std::int32_t>& levels);

Contingency r_table(std::span<const std::int32_t> x, std::span<const std::int32_t> y);

// A two-way table by its positive counts only, for tables too large to hold
// every level pair.
struct SparseContingency {
  std::vector<std::int32_t> x_levels;  // as in Contingency
  std::vector<std::int32_t> y_levels;
  std::vector<std::uint64_t> cells;    // x level * |y_levels| + y level, ascending
  std::vector<std::uint64_t> counts;   // the positive count of each listed cell
  std::uint64_t n = 0;
};

// Mutual information in nats; 0 for an empty table. Both forms give the same
// bits for the same counts: a zero count adds nothing to either sum.
double mutual_information(const Contingency& table);
double mutual_information(const SparseContingency& table);
double mutual_information(std::span<const std::int32_t> x, std::span<const std::int32_t> y);

// ((a - 1)(b - 1)) / (2n).
double mi_bias(double a, double b, double n);

// exp((x_i - max) / tau), normalised; all NaN when any value is NaN.
std::vector<double> softmax_weights(std::span<const double> values, double tau);

// Plug-in entropy of the non-NA codes in nats.
double entropy(std::span<const std::int32_t> codes);
// Plug-in entropy plus (K - 1) / (2N).
double entropy_miller_madow(std::span<const std::int32_t> codes);

}  // namespace velmor::models
