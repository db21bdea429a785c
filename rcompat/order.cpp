/*
 * Gives R's ordering, sorting, ranking, deduplication, matching and tabulation over spans. order
 * and rank go through stable_order, which drops missing rows only for remove, stable-sorts 0-based
 * indices with a three-way comparison that places missing values by na_last whatever the
 * direction, and returns them 1-based. sort gathers values in that order; sort_partial and
 * psort_indices run a recursive partial quicksort. unique and match compare doubles through
 * value_key, and table chains unique, std::sort, match and tabulate.
 */
#include "rcompat/order.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/singleton_sort.hpp"

namespace velmor::r {

namespace {

// Results are 32-bit indices, so any longer input is refused before indexing.
constexpr std::size_t kMaxLength = 2147483647;

void check_length(std::size_t n) {
  if (n > kMaxLength) throw_vector_too_long();
}

// Three-way comparison for ordering: negative when a goes before b.
// Missing values are placed by na_last whatever the direction.
template <class T>
int compare(T a, T b, bool a_missing, bool b_missing, NaLast na_last, bool decreasing) {
  if (a_missing || b_missing) {
    if (a_missing && b_missing) return 0;
    // Only first puts missing values ahead; last, remove and keep all put them behind. With last,
    // a missing and b present gives 1, so a goes after b.
    const int missing_first = na_last == NaLast::first ? -1 : 1;
    return a_missing ? missing_first : -missing_first;
  }
  // Equal values return 0, which leaves them for stable_sort to keep in input order, R's tie
  // order.
  if (a < b) return decreasing ? 1 : -1;
  if (b < a) return decreasing ? -1 : 1;
  return 0;
}

// Stable order of 0..n-1 by a three-way comparison of indices, with the
// missing rows left out when na_last is remove; 1-based.
template <class Missing, class Compare>
std::vector<std::int32_t> stable_order(std::size_t n, NaLast na_last, Missing missing, Compare cmp) {
  check_length(n);
  std::vector<std::int32_t> idx;
  idx.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    if (na_last != NaLast::remove || !missing(k)) idx.push_back(static_cast<std::int32_t>(k));
  std::stable_sort(idx.begin(), idx.end(), [&](std::int32_t a, std::int32_t b) { return cmp(a, b) < 0; });
  for (auto& i : idx) ++i;
  return idx;
}

// R's rcmp order for the partial sort: NaN after every present value.
bool less_nan_last(double a, double b) {
  // A NaN is never less than anything, and any number is less than a NaN; two NaNs are unordered
  // both ways.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Partial quicksort placing the order statistic of position k (0-based)
// within lo..hi.
void partial_quicksort(double* x, std::int64_t lo, std::int64_t hi, std::int64_t k) {
  // Hoare partition around the value at k, then narrowing to the side holding k until the range
  // closes; afterwards x[k] holds the statistic for lo..hi.
  std::int64_t L = lo, H = hi;
  while (L < H) {
    // The pivot value is copied because swaps may move the element stored at k.
    const double v = x[k];
    std::int64_t i = L, j = H;
    while (i <= j) {
      while (less_nan_last(x[i], v)) ++i;
      while (less_nan_last(v, x[j])) --j;
      if (i <= j) {
        std::swap(x[i], x[j]);
        ++i;
        --j;
      }
    }
    // When j < k < i both updates apply, L passes H and the loop ends: k then lies among values
    // equal to v.
    if (j < k) L = i;
    if (k < i) H = j;
  }
}

[[noreturn]] void throw_partial_outside() {
  throw_error(VELMOR_E_INVALID_PARAMS, "sort(): 'partial' index outside bounds.", "sort()：partial 下标越界。");
}

// R's Psort0: places the order statistics at the sorted 1-based positions
// within lo..hi, the one nearest the middle first. A repeated position may
// fall just outside a sub-range; partial_quicksort then stops at once.
void psort_range(double* x, std::int64_t lo, std::int64_t hi, const std::int64_t* positions, std::int64_t count) {
  // A range of under two elements, or no positions, is already in place.
  if (hi - lo < 1 || count < 1) return;
  if (count == 1) {
    partial_quicksort(x, lo, hi, positions[0] - 1);
    return;
  }
  // The position nearest the middle of the range, from the left.
  const std::int64_t mid = (lo + hi) / 2;
  // pick is the last position at or before mid, or the first if none is. With lo = 0, hi = 9 and
  // positions 2, 5, 9, the 0-based targets are 1, 4, 8 and mid = 4, so position 5 is placed first,
  // then 0..3 with {2} and 5..9 with {9}.
  std::int64_t pick = 0;
  for (std::int64_t i = 0; i < count; ++i)
    if (positions[i] - 1 <= mid) pick = i;
  const std::int64_t z = positions[pick] - 1;
  partial_quicksort(x, lo, hi, z);
  // Splitting the sorted positions at pick sends each remaining one to the side that holds it.
  psort_range(x, lo, z - 1, positions, pick);
  psort_range(x, z + 1, hi, positions + pick + 1, count - pick - 1);
}

}  // namespace

std::uint64_t value_key(double x) {
  // R's NA keeps its own pattern while every other NaN maps to one fixed pattern, so the two stay
  // distinct.
  if (std::isnan(x)) return R_IsNA(x) ? std::bit_cast<std::uint64_t>(R_NaReal) : 0x7FF8000000000000ULL;
  // Both zeros compare equal here; returning 0 gives -0.0 the bit pattern of +0.0.
  if (x == 0.0) return 0;
  return std::bit_cast<std::uint64_t>(x);
}

void throw_vector_too_long() {
  throw_error(VELMOR_E_INVALID_INPUT, "Vector too long (2^31 elements or more).", "向量过长（不少于 2^31 个元素）。");
}

std::vector<std::int32_t> order(std::span<const double> x, NaLast na_last, bool decreasing) {
  return stable_order(
      x.size(), na_last, [&](std::size_t k) { return std::isnan(x[k]); },
      [&](std::int32_t a, std::int32_t b) {
        return compare(x[a], x[b], std::isnan(x[a]), std::isnan(x[b]), na_last, decreasing);
      });
}

std::vector<std::int32_t> order(std::span<const std::int32_t> x, NaLast na_last, bool decreasing) {
  return stable_order(
      x.size(), na_last, [&](std::size_t k) { return x[k] == na_integer; },
      [&](std::int32_t a, std::int32_t b) {
        return compare(x[a], x[b], x[a] == na_integer, x[b] == na_integer, na_last, decreasing);
      });
}

std::vector<std::int32_t> order(const std::vector<std::span<const double>>& keys, NaLast na_last,
                                bool decreasing) {
  // No keys give an empty order rather than reading keys[0].
  if (keys.empty()) return {};
  const std::size_t n = keys[0].size();
  for (const auto& key : keys)
    if (key.size() != n) throw_error(VELMOR_E_INVALID_INPUT, "order(): argument lengths differ.", "order()：参数长度不同。");
  return stable_order(
      n, na_last,
      [&](std::size_t k) {
        for (const auto& key : keys)
          if (std::isnan(key[k])) return true;
        return false;
      },
      [&](std::int32_t a, std::int32_t b) {
        // Later keys are consulted only while earlier ones tie.
        for (const auto& key : keys) {
          const int c = compare(key[a], key[b], std::isnan(key[a]), std::isnan(key[b]), na_last, decreasing);
          if (c != 0) return c;
        }
        return 0;
      });
}

std::vector<double> sort(std::span<const double> x, bool decreasing, NaLast na_last) {
  // keep becomes remove, so NaNs are dropped. With x = {3, NaN, 1} and last, the order is 3, 1, 2
  // and the result 1, 3, NaN.
  const auto idx = order(x, na_last == NaLast::keep ? NaLast::remove : na_last, decreasing);
  std::vector<double> out;
  out.reserve(idx.size());
  for (std::int32_t i : idx) out.push_back(x[static_cast<std::size_t>(i - 1)]);
  return out;
}

// positions is taken by value, so sorting it does not touch the caller's vector.
void sort_partial(std::vector<double>& x, std::vector<std::int64_t> positions) {
  const auto n = static_cast<std::int64_t>(x.size());
  for (std::int64_t p : positions)
    if (p < 1 || p > n) throw_partial_outside();
  if (positions.size() <= 10) {
    // psort_range needs its positions ascending.
    std::sort(positions.begin(), positions.end());
    psort_range(x.data(), 0, n - 1, positions.data(), static_cast<std::int64_t>(positions.size()));
    return;
  }
  if (!x.empty()) singleton_sort<std::int32_t>(x.data(), nullptr, 1, static_cast<std::int64_t>(x.size()));
}

void psort_indices(std::span<double> x, std::int64_t lo, std::int64_t hi, const std::int64_t* positions,
                   std::int64_t count) {
  // The range and the positions come from the caller: checked before any of
  // them is used as an index.
  const auto n = static_cast<std::int64_t>(x.size());
  // No positions or an empty range need nothing; otherwise the range must lie inside x and
  // positions must be non-null, and each position must then fall inside lo..hi.
  bool inside = count <= 0 || hi < lo || (lo >= 0 && hi < n && positions != nullptr);
  for (std::int64_t i = 0; inside && hi >= lo && i < count; ++i)
    inside = positions[i] - 1 >= lo && positions[i] - 1 <= hi;
  if (!inside) throw_partial_outside();
  psort_range(x.data(), lo, hi, positions, count);
}

std::vector<double> rank(std::span<const double> x, Ties ties, NaLast na_last) {
  check_length(x.size());
  std::vector<double> present;
  present.reserve(x.size());
  for (double v : x)
    if (!std::isnan(v)) present.push_back(v);
  const std::size_t m = present.size();
  std::vector<double> ranks(m, 0.0);
  if (ties == Ties::average || ties == Ties::max || ties == Ties::min) {
    // Ranks are found among the present values only and put back in place at the end.
    const auto idx = order(present, NaLast::last, false);
    for (std::size_t d = 0; d < m;) {
      std::size_t e = d;
      // e extends over the run of values equal to the one at d in sorted order. For present = {5,
      // 2, 5}, the run of 5s covers sorted places 2 and 3: average 2.5, max 3, min 2.
      while (e + 1 < m && present[static_cast<std::size_t>(idx[e + 1] - 1)] == present[static_cast<std::size_t>(idx[d] - 1)])
        ++e;
      double r = 0.0;
      if (ties == Ties::average) r = static_cast<double>((d + 1) + (e + 1)) / 2.0;
      else if (ties == Ties::max) r = static_cast<double>(e + 1);
      else r = static_cast<double>(d + 1);
      for (std::size_t k = d; k <= e; ++k) ranks[static_cast<std::size_t>(idx[k] - 1)] = r;
      d = e + 1;
    }
  } else if (ties == Ties::first) {
    const auto idx = order(present, NaLast::last, false);
    for (std::size_t k = 0; k < m; ++k) ranks[static_cast<std::size_t>(idx[k] - 1)] = static_cast<double>(k + 1);
  } else if (ties == Ties::last) {
    // The stable decreasing order reversed: equal values rank in reverse
    // order of appearance.
    const auto idx = order(present, NaLast::last, true);
    // For {5, 2, 5} the stable decreasing order 1, 3, 2 reversed is 2, 3, 1, giving ranks 3, 1, 2:
    // the later 5 ranks lower.
    for (std::size_t k = 0; k < m; ++k) ranks[static_cast<std::size_t>(idx[m - 1 - k] - 1)] = static_cast<double>(k + 1);
  }
  // remove returns only the present ranks, so the result may be shorter than x.
  if (na_last == NaLast::remove || m == x.size()) return ranks;
  // With first, present ranks move up by the number of missing values, which take 1, 2, ... in
  // order of appearance; with last they take m+1, m+2, .... For x = {NaN, 4, 1} with first: 1, 3,
  // 2.
  const double shift = na_last == NaLast::first ? static_cast<double>(x.size() - m) : 0.0;
  std::vector<double> out;
  out.reserve(x.size());
  std::size_t next_present = 0;
  double next_missing = na_last == NaLast::first ? 1.0 : static_cast<double>(m) + 1.0;
  for (double v : x) {
    if (!std::isnan(v)) {
      out.push_back(ranks[next_present++] + shift);
    } else if (na_last == NaLast::keep) {
      out.push_back(R_NaReal);
    } else {
      out.push_back(next_missing);
      next_missing += 1.0;
    }
  }
  return out;
}

std::vector<double> unique(std::span<const double> x) {
  std::unordered_set<std::uint64_t> seen;
  std::vector<double> out;
  for (double v : x)
    if (seen.insert(value_key(v)).second) out.push_back(v);
  return out;
}

std::vector<std::int32_t> unique(std::span<const std::int32_t> x) {
  std::unordered_set<std::int32_t> seen;
  std::vector<std::int32_t> out;
  for (std::int32_t v : x)
    if (seen.insert(v).second) out.push_back(v);
  return out;
}

namespace {

template <class T, class Key>
std::vector<std::int32_t> match_by_key(std::span<const T> x, std::span<const T> table, Key key) {
  using K = decltype(key(T{}));
  std::unordered_map<K, std::int32_t> first;
  // Entered from the last to the first, so a repeated key keeps its first position.
  for (std::size_t k = table.size(); k-- > 0;) first[key(table[k])] = static_cast<std::int32_t>(k + 1);
  std::vector<std::int32_t> out;
  out.reserve(x.size());
  for (const T& v : x) {
    const auto it = first.find(key(v));
    // A value with no equal in table gets na_integer.
    out.push_back(it == first.end() ? na_integer : it->second);
  }
  return out;
}

}  // namespace

std::vector<std::int32_t> match(std::span<const double> x, std::span<const double> table) {
  return match_by_key(x, table, value_key);
}

std::vector<std::int32_t> match(std::span<const std::int32_t> x, std::span<const std::int32_t> table) {
  return match_by_key(x, table, [](std::int32_t v) { return v; });
}

std::vector<std::int32_t> tabulate(std::span<const std::int32_t> codes, std::int32_t bins) {
  // A negative bins becomes the largest code, at least 1; bins = 0 gives an empty result.
  if (bins < 0) {
    bins = 1;
    for (std::int32_t c : codes) bins = std::max(bins, c);
  }
  std::vector<std::int32_t> counts(static_cast<std::size_t>(bins), 0);
  for (std::int32_t c : codes)
    if (c >= 1 && c <= bins) ++counts[static_cast<std::size_t>(c - 1)];
  return counts;
}

IntTable table(std::span<const std::int32_t> x) {
  IntTable t;
  for (std::int32_t v : unique(x))
    if (v != na_integer) t.levels.push_back(v);
  std::sort(t.levels.begin(), t.levels.end());
  // Values of x that are NA find no level, so they are left out of the counts.
  const auto codes = match(x, std::span<const std::int32_t>(t.levels));
  t.counts = tabulate(codes, static_cast<std::int32_t>(t.levels.size()));
  return t;
}

}  // namespace velmor::r
