/*
 * R-compatible binning and information measures: equal-frequency bins of one variable, cells of a
 * g by g grid over two coordinates, contingency tables of two code vectors, mutual information
 * with its bias term, softmax weights and entropies. Missing codes are na_integer throughout.
 * level_index maps codes to their 0-based positions among the sorted distinct non-missing codes,
 * and the tables, grid keys and entropy counts are all built on it. The dense and sparse mutual
 * information share one summation, so both forms of a table give the same value. Bad input is
 * refused through throw_error with English and Chinese messages.
 */
#include "rcompat/binning.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "rcompat/sequence.hpp"
#include "rcompat/summary.hpp"

namespace velmor::models {

namespace {

// A count of 0 or less would reach seq and cut as a different request (a
// single break is read as a number of intervals), so it is refused.
void check_count(std::int32_t count, const char* en, const char* zh) {
  if (count < 1) throw_error(VELMOR_E_INVALID_PARAMS, en, zh);
}

// Two NaNs count as the same break here, unlike ==, so NaN breaks are reported as ties too.
bool same_break(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

// b bins need b + 1 quantile breaks at evenly spaced probabilities; for b = 4 these are 0, 0.25,
// 0.5, 0.75 and 1.
std::vector<std::int32_t> equal_frequency_bins(std::span<const double> x, std::int32_t b) {
  check_count(b, "The number of equal-frequency bins must be at least 1.", "等频分箱数必须至少为 1。");
  const std::vector<double> probs = velmor::r::seq_default_length_out(0.0, 1.0, static_cast<double>(b) + 1.0);
  std::vector<double> breaks = velmor::r::quantile7(x, probs, true);

  // Any two equal breaks (or two NaN ones): sorted with the NaNs last, equal
  // ones are neighbours.
  std::vector<double> sorted = breaks;
  std::sort(sorted.begin(), sorted.end(), [](double u, double v) { return std::isnan(v) ? !std::isnan(u) : u < v; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (!same_break(sorted[i - 1], sorted[i])) continue;
    // All breaks equal: no count of bins would do.
    if (sorted.front() == sorted.back()) {
      throw_error(VELMOR_E_INVALID_INPUT,
                  "Quantile breaks are not unique: all values are equal, so no equal-frequency bins can be formed.",
                  "分位数断点不唯一：所有取值都相同，无法形成等频分箱。");
    }
    const std::string count = std::to_string(b);
    // Fewer bins would not help there: the infinite values must go.
    if (std::isinf(sorted[i])) {
      throw_error(VELMOR_E_INVALID_INPUT,
                  "Quantile breaks are not unique: " + std::string(kInfiniteTies) + " of the " + count +
                      " equal-frequency bins; remove them.",
                  "分位数断点不唯一：无穷大值占满了 " + count + " 个等频分箱中的不止一个；请去掉这些值。");
    }
    throw_error(VELMOR_E_INVALID_INPUT,
                "Quantile breaks are not unique: the variable has too many tied values for " + count +
                    " equal-frequency bins. Reduce `nbins`.",
                "分位数断点不唯一：该变量的重复值太多，无法分成 " + count + " 个等频分箱。请减少 `nbins`。");
  }
  // One code per value of x.
  return velmor::r::cut(x, breaks, true, true, 3).codes;
}

// Each axis is cut separately into g intervals evenly spaced from its minimum to its maximum. A
// point's key combines its positions among the occupied x and y bins, and the occupied keys are
// then numbered 1 to n_cells in ascending order. For example, g = 2 with x bins {1, 2} and one y
// bin gives nx = 2, keys 0 and 1, and cells 1 and 2.
GridCells grid_cells(std::span<const double> x, std::span<const double> y, std::int32_t g) {
  if (x.size() != y.size()) throw_error(VELMOR_E_INVALID_INPUT, "The coordinates have different lengths.", "坐标长度不一致。");
  check_count(g, "The grid size must be at least 1.", "网格大小必须至少为 1。");

  const auto axis_bins = [g](std::span<const double> v) {
    const bool any_nan = std::any_of(v.begin(), v.end(), [](double a) { return std::isnan(a); });
    // An empty or NaN coordinate is refused with R's seq message, before minmax_element could read
    // an empty range.
    if (v.empty() || any_nan) {
      throw_error(VELMOR_E_INVALID_INPUT, "'from' must be a finite number", "'from' 必须是有限数");
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const std::vector<double> breaks = velmor::r::seq_default_length_out(*lo, *hi, static_cast<double>(g) + 1.0);
    return velmor::r::cut(v, breaks, true, true, 3).codes;
  };

  GridCells out;
  out.x_bin = axis_bins(x);
  out.y_bin = axis_bins(y);

  std::vector<std::int32_t> x_levels, y_levels;
  const std::vector<std::int64_t> ix = level_index(out.x_bin, x_levels);
  const std::vector<std::int64_t> iy = level_index(out.y_bin, y_levels);
  const std::int64_t nx = static_cast<std::int64_t>(x_levels.size());

  // A key of -1 marks a point whose bin is missing on either axis; that point gets na_integer as
  // its cell.
  std::vector<std::int64_t> keys(x.size(), -1);
  for (std::size_t i = 0; i < x.size(); ++i)
    if (ix[i] >= 0 && iy[i] >= 0) keys[i] = ix[i] + nx * iy[i];
  std::vector<std::int64_t> cells;
  cells.reserve(keys.size());
  for (std::int64_t key : keys)
    if (key >= 0) cells.push_back(key);
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());

  out.n_cells = static_cast<std::int32_t>(cells.size());
  out.cell.assign(x.size(), velmor::na_integer);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (keys[i] < 0) continue;
    // The cell is the 1-based rank of the point's key among the occupied keys.
    out.cell[i] = static_cast<std::int32_t>(std::lower_bound(cells.begin(), cells.end(), keys[i]) - cells.begin()) + 1;
  }
  return out;
}

// The codes 5, NA, 2, 5 give the levels 2 and 5 and the index 1, -1, 0, 1.
std::vector<std::int64_t> level_index(std::span<const std::int32_t> codes, std::vector<std::int32_t>& levels) {
  levels.clear();
  for (std::int32_t c : codes)
    if (c != velmor::na_integer) levels.push_back(c);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

  std::vector<std::int64_t> index(codes.size(), -1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == velmor::na_integer) continue;
    index[i] = std::lower_bound(levels.begin(), levels.end(), codes[i]) - levels.begin();
  }
  return index;
}

// The counts are x-level major, with counts[i * ny + j] for level positions i and j. A pair is
// left out of both counts and n when either of its codes is missing.
Contingency r_table(std::span<const std::int32_t> x, std::span<const std::int32_t> y) {
  if (x.size() != y.size()) {
    throw_error(VELMOR_E_INVALID_INPUT, "all arguments must have the same length", "所有参数的长度必须相同");
  }
  Contingency t;
  const std::vector<std::int64_t> ix = level_index(x, t.x_levels);
  const std::vector<std::int64_t> iy = level_index(y, t.y_levels);
  const std::size_t ny = t.y_levels.size();
  t.counts.assign(t.x_levels.size() * ny, 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (ix[i] < 0 || iy[i] < 0) continue;
    t.counts[static_cast<std::size_t>(ix[i]) * ny + static_cast<std::size_t>(iy[i])]++;
    t.n++;
  }
  return t;
}

namespace {

// The information of a table given by its positive counts: for_each(f) calls
// f(i, j, count) for each of them, x level major. Marginals and terms are
// summed in ascending index order, so a dense table and its sparse twin agree.
template <class ForEach>
double information_of(std::size_t nx, std::size_t ny, std::uint64_t total, ForEach for_each) {
  // Three passes over the positive counts: row marginals, column marginals, then the sum of p_ij
  // log(p_ij / (p_i p_j)) in natural log. Counts 1, 0, 0, 1 with n = 2 give marginals of 0.5 and
  // two terms of 0.5 ln 2, so the result is ln 2. With no positive count the result is 0.
  const double n = static_cast<double>(total);
  std::vector<double> row(nx, 0.0), col(ny, 0.0);
  for_each([&](std::size_t i, std::size_t, std::uint64_t c) { row[i] += static_cast<double>(c) / n; });
  for_each([&](std::size_t, std::size_t j, std::uint64_t c) { col[j] += static_cast<double>(c) / n; });
  double mi = 0.0;
  for_each([&](std::size_t i, std::size_t j, std::uint64_t c) {
    const double pij = static_cast<double>(c) / n;
    if (!(pij > 0.0)) return;
    const double expected = row[i] * col[j];
    const double term = pij * std::log(pij / expected);
    mi += term;
  });
  return mi;
}

}  // namespace

double mutual_information(const Contingency& table) {
  const std::size_t nx = table.x_levels.size(), ny = table.y_levels.size();
  // A table built by hand with too few counts would be read past its end.
  if (table.counts.size() != nx * ny) {
    throw_error(VELMOR_E_INTERNAL, "The table's counts do not match its levels.", "列联表的计数与其水平数不一致。");
  }
  // Cells are visited row by row in ascending flat index, the same order the sparse form must
  // keep.
  return information_of(nx, ny, table.n, [&](auto&& f) {
    for (std::size_t i = 0; i < nx; ++i)
      for (std::size_t j = 0; j < ny; ++j)
        if (table.counts[i * ny + j] > 0) f(i, j, table.counts[i * ny + j]);
  });
}

double mutual_information(const SparseContingency& table) {
  const std::size_t nx = table.x_levels.size(), ny = table.y_levels.size();
  // Cells outside the levels, unsorted or without counts would be read out
  // of place.
  bool valid = table.cells.size() == table.counts.size();
  for (std::size_t k = 0; valid && k < table.cells.size(); ++k) {
    // A cell is the flat index i * ny + j, so only its row i needs checking against nx. For
    // example, with ny = 3, cell 7 is level (2, 1). Strictly ascending cells also rule out
    // duplicates.
    valid = ny > 0 && table.cells[k] / ny < nx && (k == 0 || table.cells[k - 1] < table.cells[k]);
  }
  if (!valid) {
    throw_error(VELMOR_E_INTERNAL, "The table's counts do not match its levels.", "列联表的计数与其水平数不一致。");
  }
  return information_of(nx, ny, table.n, [&](auto&& f) {
    for (std::size_t k = 0; k < table.cells.size(); ++k) {
      if (table.counts[k] > 0) f(table.cells[k] / ny, table.cells[k] % ny, table.counts[k]);
    }
  });
}

double mutual_information(std::span<const std::int32_t> x, std::span<const std::int32_t> y) {
  return mutual_information(r_table(x, y));
}

// Computes (a - 1)(b - 1) / (2n); a = 5, b = 4 and n = 100 give 12 / 200 = 0.06.
double mi_bias(double a, double b, double n) {
  const double num = (a - 1.0) * (b - 1.0);
  return num / (n + n);
}

// The largest value is subtracted before dividing by tau, so for a positive tau every exponent is
// at most 0. Any NaN value makes every weight NaN, and empty input gives empty output. For values
// 1 and 0 with tau 1, d is 0 and -1, e is 1 and 0.368, and the weights are 0.731 and 0.269.
std::vector<double> softmax_weights(std::span<const double> values, double tau) {
  if (values.empty()) return {};
  double mx = values[0];
  bool any_nan = false;
  for (double v : values) {
    if (std::isnan(v)) {
      any_nan = true;
    } else if (std::isnan(mx) || v > mx) {
      mx = v;
    }
  }
  if (any_nan) return std::vector<double>(values.size(), std::numeric_limits<double>::quiet_NaN());

  // For |d| <= 2^-26 the first-order 1 + d stands in for exp(d).
  constexpr double kSmall = 1.4901161193847656e-8;  // 2^-26
  std::vector<double> e(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double d = (values[i] - mx) / tau;
    // d is NaN when the largest value is infinite and values[i] equals it, or when tau is 0 and
    // the value is the largest. It is kept as NaN in e.
    if (std::isnan(d)) {
      e[i] = d;
    } else if (d == 0.0) {
      e[i] = 1.0;
    } else if (std::fabs(d) <= kSmall) {
      e[i] = 1.0 + d;
    } else {
      e[i] = std::exp(d);
    }
  }
  // Dividing by the sum makes finite weights add to 1.
  const double s = velmor::r::sum(e, false);
  for (double& w : e) w = w / s;
  return e;
}

namespace {

// Counts of the non-NA codes per level (ascending) and in total.
std::vector<std::int64_t> level_counts(std::span<const std::int32_t> codes, std::int64_t& total) {
  // Codes are counted per distinct level in ascending order, and total counts only the non-missing
  // codes.
  std::vector<std::int32_t> levels;
  const std::vector<std::int64_t> index = level_index(codes, levels);
  std::vector<std::int64_t> counts(levels.size(), 0);
  total = 0;
  for (std::int64_t k : index) {
    if (k < 0) continue;
    counts[static_cast<std::size_t>(k)]++;
    total++;
  }
  return counts;
}

// Computes -Σ q log q in natural log over the positive counts; counts 2 and 2 give ln 2.
double entropy_of(const std::vector<std::int64_t>& counts, std::int64_t total) {
  std::vector<double> terms;
  terms.reserve(counts.size());
  const double n = static_cast<double>(total);
  for (std::int64_t c : counts) {
    if (c <= 0) continue;
    const double q = static_cast<double>(c) / n;
    terms.push_back(q * std::log(q));
  }
  return -velmor::r::sum(terms, false);
}

}  // namespace

double entropy(std::span<const std::int32_t> codes) {
  std::int64_t total = 0;
  const std::vector<std::int64_t> counts = level_counts(codes, total);
  return entropy_of(counts, total);
}

// Adds (k - 1) / (2N), where k is the number of distinct non-missing codes and N is their count;
// counts 2 and 2 give ln 2 + 1/8.
double entropy_miller_madow(std::span<const std::int32_t> codes) {
  std::int64_t total = 0;
  const std::vector<std::int64_t> counts = level_counts(codes, total);
  const double k = static_cast<double>(counts.size());
  return entropy_of(counts, total) + (k - 1.0) / (2.0 * static_cast<double>(total));
}

}  // namespace velmor::models
