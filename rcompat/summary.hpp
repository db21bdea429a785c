// R's sum, mean, var, sd, cov and cor (Pearson), with R's order of arithmetic,
// R's missing-value modes and R's treatment of zero standard deviations.
//
// Every accumulator is a double starting from +0 and adding in index order; a
// multiply-add is fused exactly where R's routine on a 64-bit Arm machine fuses
// it, so results equal R's bit for bit there.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmor::r {

// R's `use` argument of cov and cor. Codes outside 0..4 behave as
// complete_obs, except that no observations at all is reported as empty.
enum class CorUse : std::int32_t {
  all_obs = 0,                // any missing value is an error
  complete_obs = 1,           // rows complete in every column; none is an error
  pairwise_complete_obs = 2,  // per pair of columns, the rows complete in both
  everything = 3,             // a column with a missing value gives NA entries
  na_or_complete = 4,         // as complete_obs, but no complete row gives NA
};

// A list of columns of equal length, read-only.
using ColumnList = std::vector<std::span<const double>>;

double sum(std::span<const double> values, bool na_rm);
double mean(std::span<const double> values, bool na_rm);
// The mean of integers; velmor::na_integer is the missing value.
double mean(std::span<const std::int32_t> values, bool na_rm);
// One-pass mean (R's colMeans) and the number of values it used.
std::pair<double, std::int64_t> col_mean(std::span<const double> values, bool na_rm);

double var(std::span<const double> values, bool na_rm);
double sd(std::span<const double> values, bool na_rm);
double cov(std::span<const double> x, std::span<const double> y, CorUse use);
// zero_sd (may be null) is set when the result is NA because a standard
// deviation was zero.
double cor(std::span<const double> x, std::span<const double> y, CorUse use, bool* zero_sd = nullptr);

// Matrices are stored column by column: entry (i, j) at i + j * k_x.
std::vector<double> cov_matrix(const ColumnList& x, CorUse use);
std::vector<double> cov_matrix(const ColumnList& x, const ColumnList& y, CorUse use);
std::vector<double> cor_matrix(const ColumnList& x, CorUse use, bool* zero_sd = nullptr);
std::vector<double> cor_matrix(const ColumnList& x, const ColumnList& y, CorUse use,
                               bool* zero_sd = nullptr);

// R's C routine behind cov and cor. y may be null (then the result is the
// symmetric k_x by k_x matrix). zero_sd is written once, after success only.
std::vector<double> cov_cor(const ColumnList& x, const ColumnList* y, CorUse use, bool correlation,
                            bool* zero_sd);

// Clears the flag of every row that holds a NaN in one of the columns, or,
// with na_fail, throws at the first NaN ("Missing observations in cov/cor.").
void mark_complete_cases(std::int64_t n, bool na_fail, std::vector<unsigned char>& row_ok,
                         const ColumnList& columns);

}  // namespace velmor::r
