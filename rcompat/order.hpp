// R's order, sort (full and partial), rank, unique, match, tabulate and the
// one-way table of integers: R's stable tie order, R's placement of missing
// values and R's equality of doubles. Index results are 1-based, as in R.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmor::r {

// R's na.last: where missing values go (any NaN is missing in ordering).
enum class NaLast : std::int32_t {
  last = 0,    // na.last = TRUE
  first = 1,   // na.last = FALSE
  remove = 2,  // na.last = NA
  keep = 3,    // "keep": rank only; sort treats it as remove
};

// R's ties.method of rank (the random method is not offered).
enum class Ties : std::int32_t { average = 0, first = 1, last = 2, max = 3, min = 4 };

// A one-way table of integers: the distinct non-NA values ascending, and
// their counts.
struct IntTable {
  std::vector<std::int32_t> levels;
  std::vector<std::int32_t> counts;
};

// "Vector too long (2^31 elements or more)." (status 2).
[[noreturn]] void throw_vector_too_long();

std::vector<std::int32_t> order(std::span<const double> x, NaLast na_last, bool decreasing);
std::vector<std::int32_t> order(std::span<const std::int32_t> x, NaLast na_last, bool decreasing);
// Several keys of equal length, compared in list order.
std::vector<std::int32_t> order(const std::vector<std::span<const double>>& keys, NaLast na_last,
                                bool decreasing);

std::vector<double> sort(std::span<const double> x, bool decreasing, NaLast na_last);

// R's sort(x, partial = positions) on a vector without NaN: afterwards every
// listed (1-based) position holds its order statistic, smaller values before
// it, larger after. Eleven or more positions sort the whole vector.
void sort_partial(std::vector<double>& x, std::vector<std::int64_t> positions);
// Places the order statistics at the sorted 1-based positions within the
// 0-based range lo..hi of x.
void psort_indices(std::span<double> x, std::int64_t lo, std::int64_t hi, const std::int64_t* positions,
                   std::int64_t count);

std::vector<double> rank(std::span<const double> x, Ties ties, NaLast na_last);

// The key by which distinct values and matching compare doubles: R's NA, any
// other NaN and the two zeros each collapse to one bit pattern.
std::uint64_t value_key(double x);

// Distinct values in first-seen order; NA and NaN are told apart, -0 equals +0.
std::vector<double> unique(std::span<const double> x);
std::vector<std::int32_t> unique(std::span<const std::int32_t> x);

// For each x, the 1-based position of its first equal in table, or
// velmor::na_integer.
std::vector<std::int32_t> match(std::span<const double> x, std::span<const double> table);
std::vector<std::int32_t> match(std::span<const std::int32_t> x, std::span<const std::int32_t> table);

// Counts of the codes 1..bins; a negative bins means the largest code (at least 1).
std::vector<std::int32_t> tabulate(std::span<const std::int32_t> codes, std::int32_t bins);
IntTable table(std::span<const std::int32_t> x);

}  // namespace velmor::r
