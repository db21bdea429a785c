/*
 * Turns coordinates into numbered grid cells without sorting, and rewords the sorting
 * implementation's failures. axis_bins splits into breaks over all values and codes under them.
 * grid_cells_fast bins each axis, ranks the codes present, marks occupancy in a table of only the
 * present x and y codes, and numbers the occupied entries in key order, which reproduces the
 * sorting numbering. Any input the linear path cannot handle is passed to models::grid_cells.
 * grid_cells runs either path inside rethrow_grid_error, so both report the same messages.
 */
#include "methods/sie/grid.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/error.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::methods::sie {

namespace {

// row arrives already 1-based; callers pass the index plus one.
[[noreturn]] void throw_infinite_value(std::string_view name, std::size_t row) {
  const std::string f(name), r = std::to_string(row);
  throw_error(VELMOR_E_INVALID_INPUT, "The coordinate field '" + f + "' has an infinite value (row " + r + ").",
              "坐标字段“" + f + "”有无穷大值(第 " + r + " 行)。");
}

[[noreturn]] void throw_all_equal(std::string_view name) {
  const std::string f(name);
  throw_error(VELMOR_E_INVALID_INPUT,
              "All values of the coordinate field '" + f +
                  "' are equal: the points have no extent, so no grid can be laid over them (R: 'breaks' are not "
                  "unique).",
              "坐标字段“" + f + "”的值全部相同:点没有空间范围,无法铺设格网(R:'breaks' are not unique)。");
}

[[noreturn]] void throw_no_extent(std::int32_t g) {
  const std::string s = std::to_string(g);
  throw_error(VELMOR_E_INVALID_INPUT,
              "The coordinates have no extent (or too little) in x or y, so no " + s + " x " + s +
                  " grid can be laid over them (R: 'breaks' are not unique).",
              "坐标在 x 或 y 方向没有(或几乎没有)范围,无法铺设 " + s + " × " + s +
                  " 的格网(R:'breaks' are not unique)。");
}

// R's own message is kept inside the text, so its detail survives the rewording.
[[noreturn]] void throw_infinite_coordinate(const std::string& r_text) {
  throw_error(VELMOR_E_INVALID_INPUT, "A coordinate is infinite (R: " + r_text + ")",
              "坐标中有无穷大值(R:" + r_text + ")");
}

// Rank of every code present (0, 1, ... in code order), -1 elsewhere; count
// receives the number of codes present.
std::vector<std::int32_t> code_ranks(const std::vector<std::int32_t>& codes, std::int32_t g, std::int32_t& count) {
  // Indexed directly by code, so the vector has g + 1 slots and slot 0 stays -1. For codes {3, 1,
  // 3} and g = 4, rank[1] = 0, rank[3] = 1 and count = 2; codes outside 1..g (NA) are ignored.
  std::vector<std::int32_t> rank(static_cast<std::size_t>(g) + 1, -1);
  for (std::int32_t c : codes) {
    if (c >= 1 && c <= g) rank[static_cast<std::size_t>(c)] = 0;
  }
  count = 0;
  // Walking codes upward gives present codes dense ranks in code order.
  for (std::size_t c = 1; c < rank.size(); ++c) {
    if (rank[c] == 0) rank[c] = count++;
  }
  return rank;
}

}  // namespace

void check_coordinate_field(std::string_view name, std::span<const double> values) {
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // Infinity is tested before NaN, so the first infinite value in row order is the one reported.
    if (std::isinf(v)) throw_infinite_value(name, i + 1);
    if (std::isnan(v)) continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  // Without the any guard, an empty or all-NaN field would compare its initial zeros and fail.
  if (any && lo == hi) throw_all_equal(name);
}

std::vector<double> axis_breaks(std::int32_t g, std::span<const double> values) {
  if (values.empty()) return {};
  double lo = values[0], hi = values[0];
  for (double v : values) {
    // An empty result tells callers to hand the case to the sorting implementation.
    if (std::isnan(v)) return {};
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // g + 1 equally spaced breaks from the minimum to the maximum, one interval per grid column.
  return r::seq_default_length_out(lo, hi, static_cast<double>(g) + 1.0);
}

std::vector<std::int32_t> axis_codes(std::span<const double> values, std::span<const double> breaks) {
  return r::cut(values, breaks, true, true, 3).codes;
}

std::vector<std::int32_t> axis_bins(std::int32_t g, std::span<const double> values) {
  const std::vector<double> breaks = axis_breaks(g, values);
  if (breaks.empty()) return {};
  return axis_codes(values, breaks);
}

models::GridCells grid_cells_fast(std::span<const double> x, std::span<const double> y, std::int32_t g) {
  // Zero points, unequal lengths and grid sizes below 1 get the sorting
  // implementation's own errors.
  if (x.empty() || x.size() != y.size() || g < 1) return models::grid_cells(x, y, g);
  models::GridCells out;
  out.x_bin = axis_bins(g, x);
  out.y_bin = axis_bins(g, y);
  // A NaN on either axis leaves that axis empty, and the sorting implementation decides what
  // happens.
  if (out.x_bin.empty() || out.y_bin.empty()) return models::grid_cells(x, y, g);

  std::int32_t nx = 0, ny = 0;
  // nx and ny count only present codes, so the table holds nx × ny entries, at most g².
  const std::vector<std::int32_t> x_rank = code_ranks(out.x_bin, g, nx);
  const std::vector<std::int32_t> y_rank = code_ranks(out.y_bin, g, ny);

  // Occupancy by key = x rank + nx * y rank, then numbered in key order.
  std::vector<std::int32_t> table(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0);
  // -1 marks rows whose x or y code falls outside 1..g; those rows end up with na_integer.
  std::vector<std::int64_t> key(x.size(), -1);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::int32_t cx = out.x_bin[i], cy = out.y_bin[i];
    if (cx < 1 || cx > g || cy < 1 || cy > g) continue;
    key[i] = static_cast<std::int64_t>(x_rank[static_cast<std::size_t>(cx)]) +
             static_cast<std::int64_t>(nx) * y_rank[static_cast<std::size_t>(cy)];
    table[static_cast<std::size_t>(key[i])] = 1;
  }
  std::int32_t count = 0;
  // Ascending key runs along x within each y rank. With nx = 2, keys 0, 1, 2 are (x0, y0), (x1,
  // y0), (x0, y1); if key 1 is empty, key 2 becomes cell 2.
  for (std::int32_t& t : table) {
    if (t != 0) t = ++count;
  }
  out.n_cells = count;
  out.cell.assign(x.size(), na_integer);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (key[i] >= 0) out.cell[i] = table[static_cast<std::size_t>(key[i])];
  }
  return out;
}

models::GridCells grid_cells(std::span<const double> x, std::span<const double> y, std::int32_t g, bool fast) {
  try {
    return fast ? grid_cells_fast(x, y, g) : models::grid_cells(x, y, g);
  } catch (...) {
    rethrow_grid_error(g);
  }
}

void rethrow_grid_error(std::int32_t g) {
  try {
    // Rethrows the exception in flight; types other than Cancelled and Error leave this function
    // unchanged.
    throw;
  } catch (const Cancelled&) {
    // Cancelled is matched first, so a cancellation never reaches the Error handler's rewording.
    throw;
  } catch (const Error& e) {
    // Matching is on the English text only; an Error mentioning neither phrase is rethrown as it
    // was.
    if (e.en().find("'breaks' are not unique") != std::string::npos) throw_no_extent(g);
    if (e.en().find("must be a finite number") != std::string::npos) throw_infinite_coordinate(e.en());
    throw;
  }
}

}  // namespace velmor::methods::sie
