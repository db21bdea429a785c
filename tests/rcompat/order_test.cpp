/*
 * Checks the R-compatible ordering, ranking, distinct-value and partial-sort routines against a
 * fixture produced by R and against small worked cases. The oracle test reads one row per case
 * (id, operation, arguments, two input vectors, expected vector), dispatches on the operation name
 * and compares every entry with same_r, so NA, NaN and signed zeros must match R exactly. Integer
 * results are widened through as_doubles so that NA_integer_ compares as R's NA. The other tests
 * pin NA placement, tie methods, bounds errors with their English and Chinese messages, and the
 * index-carrying sort.
 */
#include "rcompat/order.hpp"
#include "rcompat/singleton_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "oracle.hpp"
#include "support/errors.hpp"
#include "support/numbers.hpp"

namespace {

using rcompat_test::bits;
using rcompat_test::nums;
using rcompat_test::same_r;
using velmor::r::NaLast;
using velmor::r::Ties;

using rcompat_test::NA;
using velmor::testing::kNaN;
const std::int32_t NI = velmor::na_integer;

// Maps R's na.last texts: TRUE to last, FALSE to first, NA to remove; any other text falls through
// to keep.
NaLast na_last_of(const std::string& text) {
  if (text == "TRUE") return NaLast::last;
  if (text == "FALSE") return NaLast::first;
  if (text == "NA") return NaLast::remove;
  return NaLast::keep;
}

// Any text not listed, "min" included, maps to Ties::min.
Ties ties_of(const std::string& text) {
  if (text == "average") return Ties::average;
  if (text == "first") return Ties::first;
  if (text == "last") return Ties::last;
  if (text == "max") return Ties::max;
  return Ties::min;
}

using rcompat_test::as_doubles;

// Every result here is exact (indices, ranks, values moved unchanged), so the
// comparison is bit for bit, -0 and +0 and NA and NaN told apart.
TEST(OrderOracle, AgreesWithRBitForBit) {
  const auto rows = rcompat_test::read_csv("order.csv");
  ASSERT_GT(rows.size(), 400u);
  // Each row is copied so resize(6) can pad a short row with empty fields; nums of an empty field
  // is an empty vector.
  for (auto r : rows) {
    r.resize(6);
    const std::string& id = r[0];
    const std::string& op = r[1];
    // The first argument is the na.last text; the second is the ties method for rank and, for
    // order and order2, the decreasing flag ("1" means decreasing).
    std::stringstream args(r[2]);
    std::string a1, a2;
    args >> a1 >> a2;
    std::vector<double> x = nums(r[3]);
    const std::vector<double> y = nums(r[4]);
    const std::vector<double> want = nums(r[5]);
    std::vector<double> got;
    if (op == "order") {
      got = as_doubles(velmor::r::order(x, na_last_of(a1), a2 == "1"));
    } else if (op == "order2") {
      got = as_doubles(velmor::r::order({x, y}, na_last_of(a1), a2 == "1"));
    } else if (op == "rank") {
      got = velmor::r::rank(x, ties_of(a2), na_last_of(a1));
    } else if (op == "unique") {
      got = velmor::r::unique(x);
    } else if (op == "match") {
      got = as_doubles(velmor::r::match(x, y));
    } else if (op == "psort") {
      // For psort the second vector holds the 1-based positions to fix in place.
      std::vector<std::int64_t> positions(y.begin(), y.end());
      velmor::r::sort_partial(x, positions);
      got = x;
    } else {
      FAIL() << op;
    }
    // Sizes are checked first because NaLast::remove gives a result shorter than the input.
    ASSERT_EQ(got.size(), want.size()) << id;
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_TRUE(same_r(got[k], want[k])) << id << " entry " << k << ": " << got[k] << " vs " << want[k];
  }
}

TEST(Order, WorkedExamples) {
  using V = std::vector<std::int32_t>;
  const std::vector<double> x = {3, kNaN, 1, 3};
  // x = {3, NaN, 1, 3}: ascending gives 1 (index 3), then both 3s in input order (1, 4), then NaN
  // (2). The decreasing case keeps the tied 3s in input order as well.
  EXPECT_EQ(velmor::r::order(x, NaLast::last, false), (V{3, 1, 4, 2}));
  EXPECT_EQ(velmor::r::order(x, NaLast::first, false), (V{2, 3, 1, 4}));
  EXPECT_EQ(velmor::r::order(x, NaLast::remove, false), (V{3, 1, 4}));
  EXPECT_EQ(velmor::r::order(x, NaLast::last, true), (V{1, 4, 3, 2}));
  // NA and NaN both count as missing and keep their input order in either direction.
  const std::vector<double> nas = {NA, kNaN};
  EXPECT_EQ(velmor::r::order(nas, NaLast::last, false), (V{1, 2}));
  EXPECT_EQ(velmor::r::order(nas, NaLast::last, true), (V{1, 2}));
  // -0 and +0 compare equal, so they stay in input order.
  const std::vector<double> zeros = {0.0, -0.0};
  EXPECT_EQ(velmor::r::order(zeros, NaLast::last, false), (V{1, 2}));
  const std::vector<std::int32_t> ints = {5, NI, -1, 5};
  EXPECT_EQ(velmor::r::order(ints, NaLast::first, false), (V{2, 3, 1, 4}));
  EXPECT_EQ(velmor::r::order(ints, NaLast::remove, true), (V{1, 4, 3}));
  // With no keys at all, order returns an empty result.
  EXPECT_TRUE(velmor::r::order(std::vector<std::span<const double>>{}, NaLast::last, false).empty());
  const std::vector<double> s = velmor::r::sort(std::vector<double>{2, kNaN, 1}, false, NaLast::remove);
  EXPECT_EQ(s, (std::vector<double>{1, 2}));
  // sort drops the NaN under keep as well as under remove.
  EXPECT_EQ(velmor::r::sort(std::vector<double>{2, kNaN, 1}, true, NaLast::keep), (std::vector<double>{2, 1}));
}

// Keys of unequal length raise a velmor error rather than being padded or truncated.
TEST(Order, KeysOfDifferentLengthsFail) {
  const std::vector<double> a = {1, 2}, b = {1};
  EXPECT_VELMOR_ERROR(velmor::r::order({a, b}, NaLast::last, false), 2, "order(): argument lengths differ.",
                      "order()：参数长度不同。");
}

TEST(Rank, WorkedExamples) {
  using V = std::vector<double>;
  // The two 10s share ranks 1 and 2: average gives 1.5, min 1, max 2, first gives 1 to the earlier
  // row, last gives 1 to the later row. With NaN first, NaN takes rank 1, so the 10s get 2.5 and
  // 20 gets 4.
  const V x = {10, 20, 10, kNaN};
  EXPECT_EQ(velmor::r::rank(x, Ties::average, NaLast::last), (V{1.5, 3, 1.5, 4}));
  EXPECT_EQ(velmor::r::rank(x, Ties::min, NaLast::last), (V{1, 3, 1, 4}));
  EXPECT_EQ(velmor::r::rank(x, Ties::max, NaLast::last), (V{2, 3, 2, 4}));
  EXPECT_EQ(velmor::r::rank(x, Ties::first, NaLast::last), (V{1, 3, 2, 4}));
  EXPECT_EQ(velmor::r::rank(x, Ties::last, NaLast::last), (V{2, 3, 1, 4}));
  EXPECT_EQ(velmor::r::rank(x, Ties::average, NaLast::first), (V{2.5, 4, 2.5, 1}));
  const V kept = velmor::r::rank(x, Ties::average, NaLast::keep);
  ASSERT_EQ(kept.size(), 4u);
  // Under keep the missing entry is R's NA, not a plain NaN.
  EXPECT_EQ(R_IsNA(kept[3]), 1);
  EXPECT_EQ(velmor::r::rank(x, Ties::average, NaLast::remove).size(), 3u);
}

TEST(Distinct, UniqueMatchTabulateTable) {
  // unique keeps the first occurrence: 0.0 and -0.0 merge into the first one seen, sign included,
  // while NA and NaN stay two distinct values.
  const std::vector<double> u = velmor::r::unique(std::vector<double>{0.0, -0.0, NA, kNaN, NA, 1});
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(bits(u[0]), bits(0.0));
  EXPECT_EQ(R_IsNA(u[1]), 1);
  EXPECT_EQ(R_IsNaN(u[2]), 1);
  EXPECT_EQ(u[3], 1.0);
  const std::vector<double> neg = velmor::r::unique(std::vector<double>{-0.0, 0.0});
  ASSERT_EQ(neg.size(), 1u);
  EXPECT_TRUE(std::signbit(neg[0]));
  using I = std::vector<std::int32_t>;
  EXPECT_EQ(velmor::r::unique(I{3, NI, 3, 1, NI}), (I{3, NI, 1}));
  // match gives the 1-based index of the first equal table entry, or NA_integer_ when none is
  // equal. NA matches NA at table position 2.
  EXPECT_EQ(velmor::r::match(std::vector<double>{2, 5}, std::vector<double>{1, 2, 2}), (I{2, NI}));
  EXPECT_EQ(velmor::r::match(I{NI, 4, 1}, I{1, NI, 1, NI}), (I{2, NI, 1}));
  const I codes = {1, 3, 3, 0, NI, 7};
  // tabulate counts codes 1 to nbins and ignores 0, NA and codes above nbins. With nbins -1 the
  // largest code (7) sets the bin count, and empty input then still yields one zero bin.
  EXPECT_EQ(velmor::r::tabulate(codes, 3), (I{1, 0, 2}));
  EXPECT_EQ(velmor::r::tabulate(codes, -1), (I{1, 0, 2, 0, 0, 0, 1}));
  EXPECT_TRUE(velmor::r::tabulate(codes, 0).empty());
  EXPECT_EQ(velmor::r::tabulate(I{}, -1), (I{0}));
  // table lists the sorted distinct non-NA values with their counts.
  const velmor::r::IntTable t = velmor::r::table(I{3, NI, 1, 3});
  EXPECT_EQ(t.levels, (I{1, 3}));
  EXPECT_EQ(t.counts, (I{1, 2}));
}

// Positions are 1-based: after the call, position 1 holds the minimum and 7 the maximum.
TEST(SortPartial, PositionsAndBounds) {
  std::vector<double> x = {5, 3, 9, 1, 7, 2, 8};
  velmor::r::sort_partial(x, {1, 7});
  EXPECT_EQ(x.front(), 1.0);
  EXPECT_EQ(x.back(), 9.0);
  for (std::int64_t bad : {0, 8}) {
    std::vector<double> y = {5, 3, 9, 1, 7, 2, 8};
    const auto before = y;
    // Position 0 or 8 (n = 7) is refused before anything moves, even though the valid position 2
    // comes first in the list.
    EXPECT_VELMOR_ERROR(velmor::r::sort_partial(y, {2, bad}), 1, "sort(): 'partial' index outside bounds.",
                        "sort()：partial 下标越界。");
    EXPECT_EQ(y, before);
  }
  // Eleven positions sort the whole vector.
  std::vector<double> z;
  for (int k = 0; k < 200; ++k) z.push_back(std::fmod(k * 37.0, 101.0) - 50.0);
  velmor::r::sort_partial(z, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_TRUE(std::is_sorted(z.begin(), z.end()));
  // Every listed position holds its order statistic, smaller values before it.
  std::vector<double> w;
  // The positions are given unsorted. Each listed position must then hold its order statistic and
  // act as a partition point.
  for (int k = 0; k < 500; ++k) w.push_back(std::fmod(k * 7919.0, 1009.0));
  std::vector<double> sorted = w;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<std::int64_t> pos = {250, 17, 499, 3, 120, 400};
  velmor::r::sort_partial(w, pos);
  for (std::int64_t p : pos) {
    const auto k = static_cast<std::size_t>(p - 1);
    EXPECT_EQ(w[k], sorted[k]);
    for (std::size_t i = 0; i < k; ++i) EXPECT_LE(w[i], w[k]);
    for (std::size_t i = k + 1; i < w.size(); ++i) EXPECT_GE(w[i], w[k]);
  }
  std::vector<double> empty;
  // An empty vector with no positions is accepted.
  velmor::r::sort_partial(empty, {});
  EXPECT_TRUE(empty.empty());
}

// psort_indices takes its range and positions from the caller: a range
// outside the vector or a position outside the range is refused before any
// element is touched.
TEST(SortPartial, PsortIndicesChecksItsRange) {
  // The range lo..hi is 0-based and inclusive, while positions are 1-based. Range 2..5 therefore
  // admits positions 3 to 6: 2 lies left of it and 7 right of it.
  const std::vector<double> start = {5, 3, 9, 1, 7, 2, 8};
  struct Case {
    std::int64_t lo, hi;
    std::vector<std::int64_t> positions;
  };
  const Case bad[] = {
      {0, 7, {3}},    // hi beyond the last element
      {-1, 6, {3}},   // lo before the first
      {2, 5, {2}},    // position left of the range
      {2, 5, {3, 7}}, // position right of the range
  };
  for (const auto& c : bad) {
    std::vector<double> x = start;
    SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
    EXPECT_VELMOR_ERROR(
        velmor::r::psort_indices(x, c.lo, c.hi, c.positions.data(), static_cast<std::int64_t>(c.positions.size())), 1,
        "sort(): 'partial' index outside bounds.", "sort()：partial 下标越界。");
    EXPECT_EQ(x, start);
  }
  // Inside the range it places the order statistic of that range.
  std::vector<double> x = start;
  const std::int64_t pos[] = {4};
  // Position 4 is x[3], the second slot of the range, which receives the second smallest of {9, 1,
  // 7, 2}. Slots outside the range stay untouched.
  velmor::r::psort_indices(x, 2, 5, pos, 1);
  EXPECT_EQ(x[3], 2.0);  // {9, 1, 7, 2} sorted is {1, 2, 7, 9}
  EXPECT_EQ(x[0], 5.0);
  EXPECT_EQ(x[6], 8.0);
}

}  // namespace

// The sort with an index vector (randomForest's) and the sort of values alone
// (R's sort) are one routine: the same moves, so equal values, -0 and +0
// included, end in the same places, and each index follows its value.
TEST(SingletonSort, IndexVectorFollowsTheSameMovesAsTheValues) {
  // r = 0 gives -0.0 or +0.0 by the parity of i; other r give -5..5, where r % 11 == 5 adds
  // further +0.0. So both zero signs appear among many ties.
  std::vector<double> values;
  for (int i = 0; i < 300; ++i) {
    const int r = (i * 7919 + 13) % 37;
    values.push_back(r == 0 ? ((i % 2) != 0 ? -0.0 : 0.0) : static_cast<double>(r % 11) - 5.0);
  }
  std::vector<double> alone = values, with_index = values;
  std::vector<std::int32_t> index(values.size());
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<std::int32_t>(i);
  // The index type is given explicitly because a nullptr index cannot deduce it. The bounds 1 and
  // n cover the whole array.
  velmor::r::singleton_sort<std::int32_t>(alone.data(), nullptr, 1, static_cast<std::int64_t>(alone.size()));
  velmor::r::singleton_sort(with_index.data(), index.data(), 1, static_cast<std::int64_t>(with_index.size()));
  EXPECT_TRUE(std::is_sorted(alone.begin(), alone.end()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // signbit is compared separately because -0 == +0, so EXPECT_EQ alone would not notice zeros
    // landing in different places.
    EXPECT_EQ(std::signbit(alone[i]), std::signbit(with_index[i])) << i;
    EXPECT_EQ(alone[i], with_index[i]) << i;
    // index[i] is the original slot of the value now at i, so looking it up in the unsorted values
    // must give that same value and sign.
    EXPECT_EQ(std::signbit(values[static_cast<std::size_t>(index[i])]), std::signbit(with_index[i])) << i;
    EXPECT_EQ(values[static_cast<std::size_t>(index[i])], with_index[i]) << i;
  }
}
