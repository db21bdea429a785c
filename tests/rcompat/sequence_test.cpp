/*
 * Tests R-compatible sequence and binning routines (bincode, find_interval, seq, quantile7,
 * median, cut, scale) against a tab-separated R fixture and against worked examples. The oracle
 * test reads each row as an id, an operation, integer flags or a length, two input vectors, the
 * expected output and, for cut, a '|'-separated label list. It dispatches on the operation and
 * compares with same_r. A table of refused calls runs each through a closure and checks the status
 * code and both message texts.
 */
#include "rcompat/sequence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "oracle.hpp"
#include "support/errors.hpp"
#include "support/numbers.hpp"

namespace {

using rcompat_test::bits;
using rcompat_test::num;
using rcompat_test::nums;
using rcompat_test::same_r;

using velmor::testing::kNaN;

using rcompat_test::as_doubles;

// Turns the fixture's '|'-separated label field into a vector; an empty field means no labels.
// getline drops a trailing empty item, so "a|b|" also gives two labels.
std::vector<std::string> split_labels(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, '|')) out.push_back(item);
  return out;
}

// Codes, positions and sorted values are exact; seq, quantile, median and
// scale use the same double operations as R's code (no long-double sums are
// involved but the two-value mean of median and scale's sum of squares), so
// they are compared bit for bit too, NA and NaN told apart.
TEST(SequenceOracle, AgreesWithRBitForBit) {
  const auto rows = rcompat_test::read_csv("sequence.tsv", '\t');
  ASSERT_GT(rows.size(), 70u);
  for (auto r : rows) {
    // Rows without a label column are padded, so r[6] is an empty string instead of an
    // out-of-range read.
    r.resize(7);
    const std::string& id = r[0];
    const std::string& op = r[1];
    std::stringstream args(r[2]);
    int a1 = 0, a2 = 0, a3 = 0;
    // Flags are 1 for true; fields the row does not supply stay 0.
    args >> a1 >> a2 >> a3;
    const std::vector<double> x = nums(r[3]);
    const std::vector<double> y = nums(r[4]);
    const std::vector<double> want = nums(r[5]);
    std::vector<double> got;
    if (op == "bincode") {
      got = as_doubles(velmor::r::bincode(x, y, a1 == 1, a2 == 1));
    } else if (op == "findInterval") {
      got = as_doubles(velmor::r::find_interval(x, y, a1 == 1, a2 == 1, a3 == 1));
    } else if (op == "seq") {
      // For seq the args column is read whole as length.out, which may be fractional; from and to
      // are the first elements of the two vector columns.
      got = velmor::r::seq_default_length_out(x[0], y[0], num(r[2]));
    } else if (op == "seqint") {
      // seq.int's length.out is whole, so it is converted to an integer count.
      got = velmor::r::seq_length_out(x[0], y[0], static_cast<std::int64_t>(num(r[2])));
    } else if (op == "quantile") {
      got = velmor::r::quantile7(x, y, a1 == 1);
    } else if (op == "median") {
      got = {velmor::r::median(x, a1 == 1)};
    } else if (op == "cut") {
      const auto result = velmor::r::cut(x, y, a1 == 1, a2 == 1, a3);
      got = as_doubles(result.codes);
      EXPECT_EQ(result.labels, split_labels(r[6])) << id;
    } else if (op == "scale") {
      // The fixture stores the matrix column by column with four rows, so eight values in x become
      // two spans of four; the spans point into x, which outlives the call.
      const std::size_t rows_per_column = 4;
      std::vector<std::span<const double>> columns;
      for (std::size_t c = 0; c * rows_per_column < x.size(); ++c)
        columns.emplace_back(x.data() + c * rows_per_column, rows_per_column);
      const auto s = velmor::r::scale(columns, a1 == 1, a2 == 1);
      for (const auto& column : s.columns) got.insert(got.end(), column.begin(), column.end());
      // y holds the centers followed by the scales, compared with same_r so NA and NaN stay told
      // apart.
      std::vector<double> attributes = s.center;
      attributes.insert(attributes.end(), s.scale.begin(), s.scale.end());
      ASSERT_EQ(attributes.size(), y.size()) << id;
      for (std::size_t k = 0; k < y.size(); ++k) EXPECT_TRUE(same_r(attributes[k], y[k])) << id << " attribute " << k;
    } else {
      FAIL() << op;
    }
    ASSERT_EQ(got.size(), want.size()) << id;
    for (std::size_t k = 0; k < got.size(); ++k) {
      // seq.int's middle elements are from + i * by fused into one rounding,
      // as R computes them on 64-bit Arm; Debian's x86 R rounds the product
      // first, so these may differ from the fixture by an ulp (two where the
      // ends are scaled by 4 to keep their difference finite).
      const bool fused_element = op == "seqint" && k > 0 && k + 1 < got.size();
      // Accepts got within two ulps of want in the direction of got: one is the first double past
      // want toward got, and nextafter(one, got) is the second.
      if (fused_element && !same_r(got[k], want[k])) {
        const double one = std::nextafter(want[k], got[k]);
        EXPECT_TRUE(got[k] == one || got[k] == std::nextafter(one, got[k])) << id << " entry " << k;
        continue;
      }
      EXPECT_TRUE(same_r(got[k], want[k])) << id << " entry " << k << ": " << got[k] << " vs " << want[k];
    }
  }
}

TEST(Bincode, WorkedExamples) {
  using I = std::vector<std::int32_t>;
  const std::int32_t NI = velmor::na_integer;
  const std::vector<double> x = {0, 0.5, 1, 2, kNaN}, b = {0, 1, 2};
  // With the first flag set, intervals are closed on the right and 1 falls in bin 1; with it
  // cleared, 1 falls in bin 2. The second flag admits the outer end: 0 in the closed-right case, 2
  // in the closed-left case, which otherwise give NA.
  EXPECT_EQ(velmor::r::bincode(x, b, true, true), (I{1, 1, 1, 2, NI}));
  EXPECT_EQ(velmor::r::bincode(x, b, true, false), (I{NI, 1, 1, 2, NI}));
  EXPECT_EQ(velmor::r::bincode(x, b, false, false), (I{1, 1, 2, NI, NI}));
  EXPECT_EQ(velmor::r::bincode(x, b, false, true), (I{1, 1, 2, 2, NI}));
  // With no breaks there are no bins, so every value, NaN included, is NA.
  EXPECT_EQ(velmor::r::bincode(x, std::vector<double>{}, true, true), (I{NI, NI, NI, NI, NI}));
}

TEST(FindInterval, WorkedExamples) {
  using I = std::vector<std::int32_t>;
  const std::vector<double> x = {0, 1, 1.5, 3, 4}, v = {1, 2, 3};
  // Default: 1 goes to 1 and 3 to 3. The first flag closes the last interval, moving 3 to 2. The
  // second keeps results in 1..2: 0 becomes 1, and 3 and 4 become 2. The third opens intervals on
  // the left: 1 moves to 0 and 3 to 2.
  EXPECT_EQ(velmor::r::find_interval(x, v, false, false, false), (I{0, 1, 1, 3, 3}));
  EXPECT_EQ(velmor::r::find_interval(x, v, true, false, false), (I{0, 1, 1, 2, 3}));
  EXPECT_EQ(velmor::r::find_interval(x, v, false, true, false), (I{1, 1, 1, 2, 2}));
  EXPECT_EQ(velmor::r::find_interval(x, v, false, false, true), (I{0, 0, 1, 2, 3}));
}

TEST(Seq, WorkedExamples) {
  using V = std::vector<double>;
  EXPECT_EQ(velmor::r::seq_default_length_out(0, 1, 5), (V{0, 0.25, 0.5, 0.75, 1}));
  const V eleven = velmor::r::seq_default_length_out(0, 1, 11);
  // Element 3 is the rounded 3 * 0.1, not the double nearest 0.3.
  EXPECT_EQ(bits(eleven[3]), bits(0.30000000000000004));
  // A fractional length.out of 2.2 rounds up to three elements.
  EXPECT_EQ(velmor::r::seq_default_length_out(1, 2, 2.2).size(), 3u);
  EXPECT_TRUE(velmor::r::seq_default_length_out(1, 2, -0.5).empty());  // ceil gives -0
  EXPECT_EQ(velmor::r::seq_default_length_out(4, 4, 3), (V{4, 4, 4}));
  EXPECT_EQ(velmor::r::seq_length_out(1, 3, 5), (V{1, 1.5, 2, 2.5, 3}));
  EXPECT_EQ(velmor::r::seq_length_out(1, 5, 3), (V{1, 3, 5}));
  // A zero length returns empty before from is checked; the table shows that -Inf with length 3 is
  // refused.
  EXPECT_TRUE(velmor::r::seq_length_out(R_PosInf, 1, 0).empty());
  // Not whole: from + i * by with one rounding. With by = (0.7 - 0.1) / 6
  // (just below 0.1), the fused element 3 is the double just below 0.4,
  // where the rounded product and sum would give 0.4.
  const volatile double by = (0.7 - 0.1) / 6;
  EXPECT_EQ(velmor::r::seq_length_out(0.1, 0.7, 7)[3], std::fma(3.0, by, 0.1));
  EXPECT_EQ(std::fma(3.0, by, 0.1), std::nextafter(0.4, 0.0));
  const V zero = velmor::r::seq_length_out(-0.0, 4, 3);
  EXPECT_FALSE(std::signbit(zero[0]));  // the whole-number case goes through integers
}

// Every error of these routines with its status and both texts; the call is made
// through a closure so one table covers all the operations.
TEST(Sequence, ErrorsTable) {
  const std::vector<double> one_two = {1, 2}, empty, nan_only = {kNaN};
  const std::vector<double> unsorted = {2, 1}, with_nan = {1, kNaN, 3}, dup = {1, 2, 2};
  struct Case {
    std::function<void()> call;
    int status;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {[&] { velmor::r::bincode(one_two, unsorted, true, true); }, 1, "'breaks' is not sorted.", "断点（breaks）未排序。"},
      {[&] { velmor::r::find_interval(one_two, unsorted, false, false, false); }, 1,
       "findInterval(): 'vec' must be sorted non-decreasingly and not contain NAs.",
       "findInterval()：vec 必须非降序排列且不含缺失值。"},
      {[&] { velmor::r::find_interval(one_two, with_nan, false, false, false); }, 1,
       "findInterval(): 'vec' must be sorted non-decreasingly and not contain NAs.",
       "findInterval()：vec 必须非降序排列且不含缺失值。"},
      {[] { velmor::r::seq_default_length_out(0, 1, -1); }, 1, "seq(): 'length.out' must be a non-negative number.",
       "seq()：length.out 必须是非负数。"},
      {[] { velmor::r::seq_default_length_out(0, 1, std::nan("")); }, 1,
       "seq(): 'length.out' must be a non-negative number.", "seq()：length.out 必须是非负数。"},
      {[] { velmor::r::seq_length_out(0, 1, -1); }, 1, "seq(): 'length.out' must be a non-negative number.",
       "seq()：length.out 必须是非负数。"},
      {[] { velmor::r::seq_length_out(R_NegInf, 1, 3); }, 1, "seq(): 'from' must be a finite number.",
       "seq()：from 必须是有限数。"},
      {[] { velmor::r::seq_default_length_out(0, std::nan(""), 3); }, 1, "seq(): 'to' must be a finite number.",
       "seq()：to 必须是有限数。"},
      {[&] { velmor::r::quantile7(one_two, std::vector<double>{1.001}, false); }, 1,
       "quantile(): 'probs' outside [0,1].", "quantile()：probs 超出 [0,1]。"},
      {[&] { velmor::r::quantile7(with_nan, std::vector<double>{0.5}, false); }, 2,
       "quantile(): missing values and NaN's not allowed if 'na.rm' is FALSE.",
       "quantile()：na.rm 为 FALSE 时不允许缺失值或 NaN。"},
      {[&] { velmor::r::breaks_from_count(one_two, 1.5); }, 1, "cut(): invalid number of intervals.",
       "cut()：区间个数无效。"},
      {[&] { velmor::r::breaks_from_count(one_two, std::nan("")); }, 1, "cut(): invalid number of intervals.",
       "cut()：区间个数无效。"},
      {[&] { velmor::r::breaks_from_count(one_two, R_PosInf); }, 1, "cut(): invalid number of intervals.",
       "cut()：区间个数无效。"},
      {[&] { velmor::r::cut(nan_only, 3, true, true, 3); }, 2, "cut(): no non-missing values to compute breaks from.",
       "cut()：没有非缺失值，无法计算断点。"},
      {[&] { velmor::r::cut(one_two, dup, true, true, 3); }, 1, "cut(): 'breaks' are not unique.",
       "cut()：断点（breaks）有重复。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    // Labels any failure with the case's English text, since the closures themselves have no name.
    velmor::testing::expect_error(c.call, c.status, c.en, c.zh);
  }
}

TEST(Quantile, WorkedExamples) {
  using V = std::vector<double>;
  // Type 7 takes position 1 + (n-1)p. For p = 0.25 and n = 4 the position is 1.75, between 1 and
  // 2, giving 1 + 0.75 * (2 - 1) = 1.75; p = 0.5 gives 2.5.
  EXPECT_EQ(velmor::r::quantile7(V{1, 2, 3, 4}, V{0, 0.25, 0.5, 1}, false), (V{1, 1.75, 2.5, 4}));
  // An empty x gives NA for every probability.
  const V none = velmor::r::quantile7(V{}, V{0.5, 1}, false);
  EXPECT_EQ(R_IsNA(none[0]), 1);
  EXPECT_EQ(R_IsNA(none[1]), 1);
  // A NaN probability gives NaN and an NA gives NA. 1 + 1e-15 is accepted, unlike the 1.001 the
  // error table refuses, and yields the maximum, 3.
  const V odd = velmor::r::quantile7(V{1, 2, 3}, V{kNaN, R_NaReal, 1 + 1e-15}, false);
  EXPECT_EQ(R_IsNaN(odd[0]), 1);
  EXPECT_EQ(R_IsNA(odd[1]), 1);
  EXPECT_EQ(odd[2], 3.0);
  // Eleven or more positions (full sort) agree with fewer (partial sort).
  V x;
  // Twelve probabilities exceed eleven, so the combined call takes the full sort while each single
  // call takes the partial one; their bits must match.
  for (int k = 0; k < 101; ++k) x.push_back(std::fmod(k * 53.0, 97.0) / 7.0);
  const V many = {0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95};
  const V all = velmor::r::quantile7(x, many, false);
  for (std::size_t k = 0; k < many.size(); ++k)
    EXPECT_EQ(bits(velmor::r::quantile7(x, V{many[k]}, false)[0]), bits(all[k])) << many[k];
}

TEST(Median, WorkedExamples) {
  using V = std::vector<double>;
  EXPECT_EQ(velmor::r::median(V{3, 1, 2}, false), 2.0);
  // An even count averages the two middle values, 2 and 3.
  EXPECT_EQ(velmor::r::median(V{4, 1, 3, 2}, false), 2.5);
  // A NaN without na.rm makes the median NA, not NaN, as R_IsNA checks.
  EXPECT_EQ(R_IsNA(velmor::r::median(V{1, kNaN}, false)), 1);
  EXPECT_EQ(velmor::r::median(V{1, kNaN}, true), 1.0);
  EXPECT_EQ(R_IsNA(velmor::r::median(V{}, false)), 1);
}

TEST(Cut, WorkedExamples) {
  using V = std::vector<double>;
  // The range 1..10 is split at 1, 4, 7 and 10, and the outer breaks widen by 0.1% of the range,
  // 0.009, to 0.991 and 10.009. With 3 significant digits 10.009 prints as 10.
  const auto r = velmor::r::cut(V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, true, true, 3);
  EXPECT_EQ(r.breaks, (V{0.991, 4, 7, 10.009}));
  EXPECT_EQ(r.labels, (std::vector<std::string>{"[0.991,4]", "(4,7]", "(7,10]"}));
  EXPECT_EQ(r.codes, (std::vector<std::int32_t>{1, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
  // Equal values widen by 0.1% of their magnitude, 0.005 each side of 5; all-zero data widens by
  // an absolute 0.001.
  const auto c = velmor::r::cut(V{5, 5}, 2, true, true, 3);
  EXPECT_EQ(c.breaks, (V{4.995, 5, 5.005}));
  EXPECT_EQ(c.labels, (std::vector<std::string>{"[4.995,5]", "(5,5.005]"}));
  EXPECT_EQ(velmor::r::cut_breaks(V{0, 0}, 2), (V{-0.001, 0, 0.001}));
  const auto d = velmor::r::cut(V{1.5}, V{1, 1.0001, 2}, true, true, 3);
  // At 3 digits 1.0001 would print as 1, the same as the lower break, so the labels carry more
  // digits.
  EXPECT_EQ(d.labels, (std::vector<std::string>{"[1,1.0001]", "(1.0001,2]"}));
  const auto inf = velmor::r::cut(V{-1, 1}, V{R_NegInf, 0, R_PosInf}, true, true, 3);
  // The infinite upper break prints as " Inf" with a leading space, as the expected label shows.
  EXPECT_EQ(inf.labels, (std::vector<std::string>{"[-Inf,0]", "(0, Inf]"}));
  // Fewer than two breaks left: no labels, every code NA.
  const auto single = velmor::r::cut_with_breaks(V{1, 2}, V{1}, true, true, 3);
  // With one break there is no interval to label.
  EXPECT_TRUE(single.labels.empty());
  // A very low dig.lab behaves as printf's default precision.
  EXPECT_EQ(velmor::r::cut(V{1, 10}, V{1, 1.5, 10}, true, true, -2000000000).labels,
            (std::vector<std::string>{"[1,1.5]", "(1.5,10]"}));
  // A very high dig.lab prints 50 digits as R's formatC does (the fixture
  // case cut-dig60), and returns at once: the C library would spend minutes
  // producing digits beyond the label buffer.
  const auto high = velmor::r::cut(V{0.1, 0.3}, V{0.1, 0.2, 0.3}, true, true, 2147483647);
  // 2147483647 and 50 give the same labels, so the label digits stop at 50.
  EXPECT_EQ(high.labels, velmor::r::cut(V{0.1, 0.3}, V{0.1, 0.2, 0.3}, true, true, 50).labels);
  EXPECT_EQ(high.labels[0], "[0.1000000000000000055511151231257827021181583404541,"
                            "0.2000000000000000111022302462515654042363166809082]");
}

TEST(Scale, PartExample) {
  const std::vector<double> column = {1, 2, 3, kNaN};
  // The NaN is left out of the mean of 1, 2, 3 (2) and of the standard deviation (1), so the
  // column scales to -1, 0, 1 and the NaN stays NaN.
  const auto s = velmor::r::scale({column}, true, true);
  EXPECT_EQ(s.center, (std::vector<double>{2}));
  EXPECT_EQ(s.scale, (std::vector<double>{1}));
  ASSERT_EQ(s.columns.size(), 1u);
  EXPECT_EQ(s.columns[0][0], -1.0);
  EXPECT_EQ(s.columns[0][1], 0.0);
  EXPECT_EQ(s.columns[0][2], 1.0);
  EXPECT_TRUE(std::isnan(s.columns[0][3]));
}

}  // namespace
