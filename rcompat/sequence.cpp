/*
 * Ports of R's binning and sequence routines: .bincode and findInterval, seq with length.out,
 * type-7 quantile and median, cut's breaks and labels, and scale. cut either builds breaks from an
 * interval count or sorts the given ones, rejects repeated breaks, searches for the lowest label
 * precision whose texts differ, and finally codes the values through bincode. quantile7 and median
 * work on a copy that drops or refuses NaN, partially sort it at just the positions they read,
 * then read those positions. Errors come from throw_error with an English and a Chinese message,
 * and no state is kept between calls.
 */
#include "rcompat/sequence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "core/error.hpp"
#include "core/number_text.hpp"
#include "rcompat/order.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/summary.hpp"

namespace velmor::r {

namespace {

// Bounds of a 32-bit integer, used where R would produce or require an integer.
constexpr double kMaxInt = 2147483647.0;
constexpr double kMinInt = -2147483648.0;
// R's longest vector: a length beyond it cannot be allocated.
constexpr double kMaxVectorLength = 4503599627370496.0;  // 2^52

// Shared by both seq forms so that every invalid length.out gives the same error.
[[noreturn]] void bad_length_out() {
  throw_error(VELMOR_E_INVALID_PARAMS, "seq(): 'length.out' must be a non-negative number.",
              "seq()：length.out 必须是非负数。");
}

void check_from_to(double from, double to) {
  if (!std::isfinite(from)) {
    throw_error(VELMOR_E_INVALID_PARAMS, "seq(): 'from' must be a finite number.", "seq()：from 必须是有限数。");
  }
  if (!std::isfinite(to)) {
    throw_error(VELMOR_E_INVALID_PARAMS, "seq(): 'to' must be a finite number.", "seq()：to 必须是有限数。");
  }
}

// A sequence length that can be allocated; beyond R's longest vector the
// request fails as out of memory, as R's allocation would.
std::size_t checked_length(double length) {
  // For example, a length of 2^53 throws std::bad_alloc instead of attempting a vector of that
  // size.
  if (length > kMaxVectorLength) throw std::bad_alloc();
  return static_cast<std::size_t>(length);
}

// NaN compares unequal to its floor, so it is never whole.
bool is_whole(double v) { return v == std::floor(v); }

bool in_int_range(double v) { return v >= kMinInt && v <= kMaxInt; }

// R's formatC prints at most 50 significant digits; a larger precision
// would only make the C library spend minutes on digits that are cut anyway.
constexpr int kMaxLabelDigits = 50;

// The text of one break as R's formatC(0 + b, digits = dig, width = 1) makes it.
std::string break_text(double b, int dig) {
  // A negative dig prints with printf's default precision, and adding 0.0 turns -0 into +0 so a
  // zero break prints as 0.
  return format_limited(128, "%*.*g", 1, std::min(dig, kMaxLabelDigits), 0.0 + b);
}

std::string non_finite_text(double b) {
  // R's NA, the NaN that R_IsNA recognises, prints as NA; every other NaN prints as NaN.
  if (std::isnan(b)) return R_IsNA(b) ? "NA" : "NaN";
  return b > 0 ? "Inf" : "-Inf";
}

// The texts of all breaks at one precision; non-finite texts are
// right-justified to the longest of them.
std::vector<std::string> break_texts(const std::vector<double>& breaks, int dig) {
  // For example, breaks holding -Inf and Inf give a width of 4, so Inf is printed as " Inf".
  std::size_t width = 0;
  for (double b : breaks)
    if (!std::isfinite(b)) width = std::max(width, non_finite_text(b).size());
  std::vector<std::string> texts;
  texts.reserve(breaks.size());
  for (double b : breaks) {
    if (std::isfinite(b)) {
      texts.push_back(break_text(b, dig));
    } else {
      const std::string t = non_finite_text(b);
      texts.push_back(std::string(width - t.size(), ' ') + t);
    }
  }
  return texts;
}

}  // namespace

// Breaks must fit an int count and be non-decreasing, and both are checked before any value is
// coded. Each entry starts as NA and keeps it when bincode_value returns 0; with no breaks every
// code is NA.
std::vector<std::int32_t> bincode(std::span<const double> x, std::span<const double> breaks, bool right,
                                  bool include_lowest) {
  const std::size_t nb = breaks.size();
  if (static_cast<double>(nb) > kMaxInt) throw_error(VELMOR_E_INVALID_PARAMS, "Too many breaks.", "断点过多。");
  for (std::size_t i = 0; i + 1 < nb; ++i)
    if (breaks[i] > breaks[i + 1]) {
      throw_error(VELMOR_E_INVALID_PARAMS, "'breaks' is not sorted.", "断点（breaks）未排序。");
    }
  std::vector<std::int32_t> codes(x.size(), na_integer);
  if (nb == 0) return codes;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const std::int32_t code = bincode_value(x[k], breaks, right, include_lowest);
    if (code != 0) codes[k] = code;
  }
  return codes;
}

// vec must be non-decreasing and free of NaN, which is checked before any lookup; a NaN in x gives
// NA and an empty vec gives 0.
std::vector<std::int32_t> find_interval(std::span<const double> x, std::span<const double> vec,
                                        bool rightmost_closed, bool all_inside, bool left_open) {
  const std::size_t nv = vec.size();
  if (static_cast<double>(nv) > kMaxInt) {
    throw_error(VELMOR_E_INVALID_PARAMS, "findInterval(): 'vec' too long.", "findInterval()：vec 过长。");
  }
  for (std::size_t i = 0; i < nv; ++i) {
    if (std::isnan(vec[i]) || (i + 1 < nv && vec[i] > vec[i + 1])) {
      throw_error(VELMOR_E_INVALID_PARAMS, "findInterval(): 'vec' must be sorted non-decreasingly and not contain NAs.",
                  "findInterval()：vec 必须非降序排列且不含缺失值。");
    }
  }
  const auto last = static_cast<std::int32_t>(nv);
  std::vector<std::int32_t> out(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double v = x[k];
    if (std::isnan(v)) {
      out[k] = na_integer;
      continue;
    }
    if (nv == 0) {
      out[k] = 0;
      continue;
    }
    // Entries <= v (or < v when left-open); the result depends only on v and vec.
    const auto at = left_open ? std::lower_bound(vec.begin(), vec.end(), v) : std::upper_bound(vec.begin(), vec.end(), v);
    // i is the 1-based interval; for example, with vec {1,2,3} and v = 2, upper_bound gives 2
    // while left_open's lower_bound gives 1.
    const auto i = static_cast<std::int32_t>(at - vec.begin());
    if (i == 0) {
      // v lies below vec[0], or on it when left-open; all_inside lifts it to 1, and left_open with
      // rightmost_closed puts v == vec[0] into interval 1.
      out[k] = (all_inside || (left_open && rightmost_closed && v == vec[0])) ? 1 : 0;
    } else if (i == last) {
      // v lies at or past the last entry; with vec {1,2,3} and v = 3, rightmost_closed (or
      // all_inside) gives 2 instead of 3.
      out[k] = (all_inside || (!left_open && rightmost_closed && v == vec[nv - 1])) ? last - 1 : last;
    } else {
      out[k] = i;
    }
  }
  return out;
}

// A negative length is an error, and zero returns empty before from and to are checked. The two
// ends are set to from and to exactly, and only the values in between are computed.
std::vector<double> seq_length_out(double from, double to, std::int64_t length) {
  if (length < 0) bad_length_out();
  if (length == 0) return {};
  check_from_to(from, to);
  const std::size_t n = checked_length(static_cast<double>(length));
  const double span = to - from;
  const double steps = static_cast<double>(length - 1);
  double by = 0.0;
  // by is needed only for inner values; when to - from overflows, say -1e308 to 1e308, each end is
  // divided before subtracting.
  if (n > 2) by = std::isfinite(span) ? span / steps : to / steps - from / steps;
  std::vector<double> out(n);
  // The result is integral when it fits R's integers; for example, from 1 to 10 with length 10
  // gives by = 1, and for n == 2 by is not needed.
  const bool whole = in_int_range(from) && in_int_range(to) && is_whole(from) &&
                     (n == 1 || (is_whole(to) && (n == 2 || is_whole(by))));
  if (whole) {
    // Through 32-bit integers, as R's integer result (so -0 becomes +0).
    auto as_int = [](double v) { return static_cast<double>(static_cast<std::int32_t>(v)); };
    out[0] = as_int(from);
    for (std::size_t i = 1; i + 1 < n; ++i) out[i] = as_int(from + static_cast<double>(i) * by);
    if (n > 1) out[n - 1] = as_int(to);
    return out;
  }
  out[0] = from;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double di = static_cast<double>(i);
    // fma rounds i * by + from only once; when the span overflows, the quarter-scaled form stays
    // finite, and multiplying by four changes only the exponent.
    out[i] = std::isfinite(span) ? std::fma(di, by, from) : 4.0 * std::fma(di, by / 4.0, from / 4.0);
  }
  if (n > 1) out[n - 1] = to;
  return out;
}

// Unlike seq_length_out, length_out is a double rounded up, inner values use a plain from + i *
// by, and from == to yields n copies of from.
std::vector<double> seq_default_length_out(double from, double to, double length_out) {
  check_from_to(from, to);
  const double m = std::ceil(length_out);
  // For example, 2.5 becomes 3 values, and anything in (-1, 0] rounds up to zero and returns
  // empty.
  if (std::isnan(m) || std::isinf(m) || m < 0.0) bad_length_out();
  const std::size_t n = checked_length(m);
  if (n == 0) return {};
  if (n == 1) return {from};
  if (n == 2) return {from, to};
  if (from == to) return std::vector<double>(n, from);
  std::vector<double> out(n);
  const double s = m - 1.0;
  if (std::isfinite(to - from)) {
    const double by = (to - from) / s;
    out[0] = from;
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const double step = static_cast<double>(i) * by;
      out[i] = from + step;
    }
    out[n - 1] = to;
    return out;
  }
  // Scaled by 4 so that the difference of the two ends stays finite.
  const double f = from / 4.0;
  const double b = (to / 4.0 - f) / s;
  out[0] = f * 4.0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double step = static_cast<double>(i) * b;
    out[i] = (f + step) * 4.0;
  }
  out[n - 1] = (to / 4.0) * 4.0;
  return out;
}

void throw_quantile_na() {
  throw_error(VELMOR_E_INVALID_INPUT, "quantile(): missing values and NaN's not allowed if 'na.rm' is FALSE.",
              "quantile()：na.rm 为 FALSE 时不允许缺失值或 NaN。");
}

// Keeps the non-NaN values in their order; NA is a NaN, so it is dropped too.
std::vector<double> drop_nan(std::span<const double> x) {
  std::vector<double> out;
  out.reserve(x.size());
  for (double v : x)
    if (!std::isnan(v)) out.push_back(v);
  return out;
}

namespace {

// The working copy of quantile and median: with na_rm the values without
// NaN; without it a copy of all of them, or false at the first NaN.
bool present_values(std::span<const double> x, bool na_rm, std::vector<double>& values) {
  if (na_rm) {
    values = drop_nan(x);
    return true;
  }
  for (double v : x)
    if (std::isnan(v)) return false;
  values.assign(x.begin(), x.end());
  return true;
}

}  // namespace

// Type-7 quantile at 1 + (n - 1) * p. A NaN prob passes through to the output, a prob within 100
// epsilon outside [0,1] is clamped, and any other out-of-range prob is an error; for example, n =
// 5 and p = 0.3 give index 2.2, with lo 2 and hi 3.
std::vector<double> quantile7(std::span<const double> x, std::span<const double> probs, bool na_rm) {
  std::vector<double> values;
  if (!present_values(x, na_rm, values)) throw_quantile_na();
  const std::size_t n = values.size();
  constexpr double kEps100 = 100.0 * std::numeric_limits<double>::epsilon();
  std::vector<double> p(probs.begin(), probs.end());
  std::vector<char> ok(p.size());
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (std::isnan(p[k])) continue;
    if (p[k] < -kEps100 || p[k] > 1.0 + kEps100) {
      throw_error(VELMOR_E_INVALID_PARAMS, "quantile(): 'probs' outside [0,1].", "quantile()：probs 超出 [0,1]。");
    }
    p[k] = std::clamp(p[k], 0.0, 1.0);
    ok[k] = 1;
  }
  const double spread = n > 0 ? static_cast<double>(n - 1) : 0.0;
  std::vector<double> index(p.size()), lo(p.size()), hi(p.size());
  bool any_ok = false;
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (!ok[k]) continue;
    const double scaled = spread * p[k];
    index[k] = 1.0 + scaled;
    lo[k] = std::floor(index[k]);
    hi[k] = std::ceil(index[k]);
    any_ok = true;
  }
  // Only the distinct floor and ceiling positions of all valid probs go to sort_partial, and those
  // are the only positions quantile7_sorted reads.
  if (n > 0 && any_ok) {
    std::vector<double> wanted;
    for (std::size_t k = 0; k < p.size(); ++k)
      if (ok[k]) wanted.push_back(lo[k]);
    for (std::size_t k = 0; k < p.size(); ++k)
      if (ok[k]) wanted.push_back(hi[k]);
    std::vector<std::int64_t> positions;
    for (double w : unique(wanted)) positions.push_back(static_cast<std::int64_t>(w));
    sort_partial(values, std::move(positions));
  }
  std::vector<double> out(p.size());
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (!ok[k]) {
      out[k] = p[k];
      continue;
    }
    // When nothing is left after removing NaN, every valid prob gives NA.
    out[k] = n > 0 ? quantile7_sorted(values, p[k]) : R_NaReal;
  }
  return out;
}

double quantile7_sorted(std::span<const double> values, double prob) {
  const double spread = static_cast<double>(values.size() - 1);
  const double scaled = spread * prob;
  const double index = 1.0 + scaled;
  const double lo = std::floor(index);
  double qs = values[static_cast<std::size_t>(lo) - 1];
  if (lo < index) {
    const double upper = values[static_cast<std::size_t>(std::ceil(index)) - 1];
    // Equal neighbours are not interpolated, so a tie stays exact.
    if (!std::isnan(upper) && !std::isnan(qs) && upper != qs) {
      const double h = index - lo;
      // The result is formed as h * upper + (1 - h) * lower in this order, and rounding depends on
      // that form.
      const double a = h * upper;
      const double b = (1.0 - h) * qs;
      qs = a + b;
    }
  }
  return qs;
}

// Unlike quantile7, a NaN without na_rm returns NA instead of raising an error, and an empty input
// also returns NA.
double median(std::span<const double> x, bool na_rm) {
  std::vector<double> values;
  if (!present_values(x, na_rm, values)) return R_NaReal;
  const auto n = static_cast<std::int64_t>(values.size());
  if (n == 0) return R_NaReal;
  // For n = 5, half = 3 and the third value is returned; for n = 4, half = 2 and the second and
  // third values are averaged through mean.
  const std::int64_t half = (n + 1) / 2;
  if (n % 2 == 1) {
    sort_partial(values, {half});
    return values[static_cast<std::size_t>(half - 1)];
  }
  sort_partial(values, {half, half + 1});
  const double middle[2] = {values[static_cast<std::size_t>(half - 1)], values[static_cast<std::size_t>(half)]};
  return mean(std::span<const double>(middle), false);
}

// NaN values are ignored, and a vector that is all NaN is an error. For example, x spanning 0 to
// 10 with 2 intervals gives breaks -0.01, 5, 10.01; a constant x of 5 gives 4.995, 5, 5.005.
std::vector<double> breaks_from_count(std::span<const double> x, double intervals) {
  // A count too large for a 32-bit break count is refused like any other
  // invalid count, before anything is allocated.
  if (std::isnan(intervals) || intervals < 2.0 || intervals + 1.0 > kMaxInt) {
    throw_error(VELMOR_E_INVALID_PARAMS, "cut(): invalid number of intervals.", "cut()：区间个数无效。");
  }
  // A fractional count truncates; for example, 2.5 intervals give 3 breaks, that is, 2 intervals.
  const auto nb = static_cast<std::int64_t>(intervals + 1.0);
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (double v : x) {
    if (std::isnan(v)) continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  if (!any) {
    throw_error(VELMOR_E_INVALID_INPUT, "cut(): no non-missing values to compute breaks from.",
                "cut()：没有非缺失值，无法计算断点。");
  }
  const double dx = hi - lo;
  if (dx != 0.0) {
    std::vector<double> breaks = seq_length_out(lo, hi, nb);
    breaks.front() = lo - dx / 1000.0;
    breaks.back() = hi + dx / 1000.0;
    return breaks;
  }
  // A constant zero is widened by 0.001, and any other constant by a thousandth of its magnitude.
  const double d = lo == 0.0 ? 0.001 : std::fabs(lo) / 1000.0;
  return seq_length_out(lo - d, hi + d, nb);
}

std::vector<double> cut_breaks(std::span<const double> x, std::int32_t intervals) {
  return breaks_from_count(x, static_cast<double>(intervals));
}

// The breaks must already be sorted, so equal neighbours are the only repeats to look for.
CutResult cut_with_breaks(std::span<const double> x, std::vector<double> breaks, bool right, bool include_lowest,
                          std::int32_t dig_lab) {
  const std::size_t nb = breaks.size();
  if (nb >= 2) {
    for (std::size_t i = 0; i + 1 < nb; ++i)
      if (breaks[i] == breaks[i + 1]) {
        throw_error(VELMOR_E_INVALID_PARAMS, "cut(): 'breaks' are not unique.", "cut()：断点（breaks）有重复。");
      }
  }
  CutResult result;
  // Every negative precision prints as printf's default, so starting at -1
  // gives the texts of any lower dig.lab without stepping through them all.
  const int first_dig = std::max(dig_lab, -1);
  // The search stops at 12, or at dig_lab if that is larger; for example, breaks 1.001 and 1.002
  // are tried with more digits until their texts differ.
  const int last_dig = std::max(12, first_dig);
  std::vector<std::string> texts;
  bool distinct = false;
  for (int dig = first_dig;; ++dig) {
    texts = break_texts(breaks, dig);
    // With fewer than two breaks there are no labels to tell apart, so one pass is enough.
    if (nb < 2) break;
    distinct = true;
    for (std::size_t i = 0; i + 1 < nb; ++i)
      if (texts[i] == texts[i + 1]) distinct = false;
    if (distinct || dig == last_dig) break;
  }
  if (nb >= 2) {
    for (std::size_t i = 0; i + 1 < nb; ++i) {
      if (distinct) {
        result.labels.push_back((right ? "(" : "[") + texts[i] + "," + texts[i + 1] + (right ? "]" : ")"));
      } else {
        // When no tried precision separates the texts, the labels fall back to Range_1, Range_2
        // and so on.
        result.labels.push_back("Range_" + std::to_string(i + 1));
      }
    }
    // include_lowest closes the outer end: the first label gets '[' when right-closed, or the last
    // label gets ']' otherwise. The fallback labels are left unchanged.
    if (distinct && include_lowest) {
      if (right) result.labels.front()[0] = '[';
      else result.labels.back().back() = ']';
    }
  }
  // The codes are taken before the breaks are moved into the result.
  result.codes = bincode(x, breaks, right, include_lowest);
  result.breaks = std::move(breaks);
  return result;
}

CutResult cut(std::span<const double> x, std::span<const double> breaks, bool right, bool include_lowest,
              std::int32_t dig_lab) {
  // A single value is read as an interval count; otherwise the breaks are sorted and NaN is
  // dropped through NaLast::remove.
  std::vector<double> settled =
      breaks.size() == 1 ? breaks_from_count(x, breaks[0]) : sort(breaks, false, NaLast::remove);
  return cut_with_breaks(x, std::move(settled), right, include_lowest, dig_lab);
}

CutResult cut(std::span<const double> x, std::int32_t intervals, bool right, bool include_lowest,
              std::int32_t dig_lab) {
  return cut_with_breaks(x, cut_breaks(x, intervals), right, include_lowest, dig_lab);
}

// Works on copies of the columns. center and scale are filled only when requested, with one entry
// per column.
ScaledColumns scale(const std::vector<std::span<const double>>& columns, bool center, bool scale) {
  ScaledColumns out;
  out.columns.reserve(columns.size());
  for (const auto& column : columns) out.columns.emplace_back(column.begin(), column.end());
  if (center) {
    for (auto& column : out.columns) {
      const double c = col_mean(column, true).first;
      out.center.push_back(c);
      for (double& v : column) v -= c;
    }
  }
  if (scale) {
    for (auto& column : out.columns) {
      std::vector<double> squares;
      squares.reserve(column.size());
      for (double v : column)
        if (!std::isnan(v)) {
          const double sq = v * v;
          squares.push_back(sq);
        }
      const double count = static_cast<double>(squares.size());
      // Divides by the non-NaN count minus one, floored at 1. For example, column {1,3} centres to
      // {-1,1} and gets s = sqrt(2); a single uncentred value 5 gets s = 5.
      const double s = std::sqrt(sum(squares, false) / std::max(count - 1.0, 1.0));
      out.scale.push_back(s);
      for (double& v : column) v /= s;
    }
  }
  return out;
}

}  // namespace velmor::r
