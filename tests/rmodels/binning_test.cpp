/*
 * Checks the binning, table and information routines against values R produced, read case by case
 * from a fixture, and then pins down small worked examples, refusals and edge cases. The fixture
 * test branches on each case's op field: bins, grid and table are handled by name, and any other
 * op is treated as softmax weights. Integer columns are decoded through codes, which turns every
 * NaN in the text into the integer NA. Codes, levels and counts must match exactly, while floating
 * results are allowed a rounding or two, because R sums in long double.
 */
#include "rcompat/binning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "fixture.hpp"

#include "support/errors.hpp"

namespace {

using namespace velmor::models;
using rcompat_test::nums;
using rcompat_test::same_r;
using rmodels_test::field;
using rmodels_test::rel_diff;

// The integer NA that codes writes for missing entries and that the expected bin codes contain.
constexpr std::int32_t NA = velmor::na_integer;

// Parses a fixture's numeric text and converts each value to an int32 code. A NaN becomes NA, so
// "1 NaN 3" gives {1, NA, 3}, and any other value is truncated toward zero by the cast.
std::vector<std::int32_t> codes(const std::string& text) {
  std::vector<std::int32_t> out;
  for (double v : nums(text)) out.push_back(std::isnan(v) ? NA : static_cast<std::int32_t>(v));
  return out;
}

TEST(Binning, EqualsRForEveryCaseOfTheFixture) {
  const auto cases = rmodels_test::read_cases("binning.csv");
  // A missing or truncated fixture would otherwise pass the loop below without checking anything.
  ASSERT_GT(cases.size(), 20u);
  for (const auto& [id, c] : cases) {
    // Labels every failure inside this iteration with the fixture's case id.
    SCOPED_TRACE(id);
    const std::string op = field(c, "op");
    const std::vector<double> x = nums(field(c, "x"));
    if (op == "bins") {
      EXPECT_EQ(equal_frequency_bins(x, std::stoi(field(c, "g"))), codes(field(c, "codes")));
    } else if (op == "grid") {
      const GridCells g = grid_cells(x, nums(field(c, "y")), std::stoi(field(c, "g")));
      EXPECT_EQ(g.x_bin, codes(field(c, "x_bin")));
      EXPECT_EQ(g.y_bin, codes(field(c, "y_bin")));
      EXPECT_EQ(g.cell, codes(field(c, "cell")));
      EXPECT_EQ(g.n_cells, std::stoi(field(c, "n_cells")));
    } else if (op == "table") {
      const std::vector<std::int32_t> xc = codes(field(c, "x")), yc = codes(field(c, "y"));
      const Contingency t = r_table(xc, yc);
      EXPECT_EQ(t.x_levels, codes(field(c, "x_levels")));
      EXPECT_EQ(t.y_levels, codes(field(c, "y_levels")));
      // The counts are uint64. Copying them into int32 lets the same codes parser supply the
      // expected vector.
      std::vector<std::int32_t> counts(t.counts.begin(), t.counts.end());
      EXPECT_EQ(counts, codes(field(c, "counts")));
      EXPECT_EQ(t.n, std::stoull(field(c, "n")));
      // R's value comes from H(x) + H(y) - H(x, y), a different order of
      // arithmetic with long-double sums: agreement to 1e-13 absolute.
      EXPECT_NEAR(mutual_information(t), nums(field(c, "mi"))[0], 1e-13);
      // The code-vector overload must give exactly the same double as building the table first and
      // passing it in.
      EXPECT_DOUBLE_EQ(mutual_information(xc, yc), mutual_information(t));
      // R sums the terms in long double; one rounding apart at most.
      EXPECT_LE(rel_diff(entropy(xc), nums(field(c, "entropy"))[0]), 1e-15);
      EXPECT_LE(rel_diff(entropy_miller_madow(xc), nums(field(c, "entropy_mm"))[0]), 1e-15);
    } else {
      // In a softmax case the g field carries the second argument as a double, read from the first
      // number of the field.
      const std::vector<double> w = softmax_weights(x, nums(field(c, "g"))[0]);
      const std::vector<double> want = nums(field(c, "weights"));
      ASSERT_EQ(w.size(), want.size());
      // exp versus 1 + d for tiny d and R's long-double sum: a few ulps.
      for (std::size_t i = 0; i < w.size(); ++i) EXPECT_LE(rel_diff(w[i], want[i]), 1e-15) << i;
    }
  }
}

TEST(Binning, ExamplesOfEqualFrequencyBins) {
  const std::vector<double> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight distinct values in four bins give two values per bin, coded 1 to 4 in order.
  EXPECT_EQ(equal_frequency_bins(eight, 4), (std::vector<std::int32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  const std::vector<double> with_nan = {1, R_NaN, 3, 4, R_NaReal, 6};
  // R's NaN and NA both get NA codes and take no part in the breaks. The four remaining values
  // split two and two.
  EXPECT_EQ(equal_frequency_bins(with_nan, 2), (std::vector<std::int32_t>{1, NA, 1, 2, NA, 2}));
  // One bin: two breaks, the minimum and the maximum.
  const std::vector<double> three = {3, 1, 2};
  EXPECT_EQ(equal_frequency_bins(three, 1), (std::vector<std::int32_t>{1, 1, 1}));
  // One infinite value leaves the breaks apart: it falls in the top bin.
  const std::vector<double> one_inf = {1, 2, 3, R_PosInf};
  // With one +Inf among four values, the breaks at two bins stay distinct, so 3 and +Inf share bin
  // 2.
  EXPECT_EQ(equal_frequency_bins(one_inf, 2), (std::vector<std::int32_t>{1, 1, 2, 2}));
}

TEST(Binning, Refusals) {
  const std::vector<double> tied = {1, 1, 1, 2}, nan_only = {R_NaN, R_NaN}, eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> x4 = {0, 1, 0, 1}, y3 = {0, 0, 1}, nan_y = {0, R_NaN, 1, 1}, flat = {2, 2, 2, 2};
  const std::vector<double> inf_x = {0, 1, R_PosInf, 1}, empty;
  const std::vector<double> inf_top = {1, 2, 3, 4, 5, 6, R_PosInf, R_PosInf, R_PosInf};
  const std::vector<double> inf_bottom = {R_NegInf, R_NegInf, R_NegInf, 1, 2, 3, 4, 5, 6};
  const std::vector<std::int32_t> a = {1, 2}, b = {1};
  // The tie message names the bin count, here 2, so it matches only refusals made with two bins.
  const std::string ties_en =
      "Quantile breaks are not unique: the variable has too many tied values for 2 equal-frequency bins. Reduce "
      "`nbins`.";
  const std::string ties_zh = "分位数断点不唯一：该变量的重复值太多，无法分成 2 个等频分箱。请减少 `nbins`。";
  // Each row pairs a call with the status and the English and Chinese messages it must raise.
  // expect_error checks all three.
  const struct {
    const char* name;
    std::function<void()> call;
    int status;
    std::string en, zh;
  } cases[] = {
      {"tied breaks", [&] { equal_frequency_bins(tied, 2); }, 2, ties_en, ties_zh},
      {"only NaN", [&] { equal_frequency_bins(nan_only, 2); }, 2, ties_en, ties_zh},
      // Two of four breaks at +Inf, or at -Inf: no count of bins helps.
      {"infinite ties above", [&] { equal_frequency_bins(inf_top, 4); }, 2,
       "Quantile breaks are not unique: infinite values fill more than one of the 4 equal-frequency bins; remove "
       "them.",
       "分位数断点不唯一：无穷大值占满了 4 个等频分箱中的不止一个；请去掉这些值。"},
      {"infinite ties below", [&] { equal_frequency_bins(inf_bottom, 4); }, 2,
       "Quantile breaks are not unique: infinite values fill more than one of the 4 equal-frequency bins; remove "
       "them.",
       "分位数断点不唯一：无穷大值占满了 4 个等频分箱中的不止一个；请去掉这些值。"},
      {"all equal", [&] { equal_frequency_bins(flat, 2); }, 2,
       "Quantile breaks are not unique: all values are equal, so no equal-frequency bins can be formed.",
       "分位数断点不唯一：所有取值都相同，无法形成等频分箱。"},
      {"zero bins", [&] { equal_frequency_bins(eight, 0); }, 1, "The number of equal-frequency bins must be at least 1.",
       "等频分箱数必须至少为 1。"},
      {"negative bins", [&] { equal_frequency_bins(eight, -3); }, 1,
       "The number of equal-frequency bins must be at least 1.",
       "等频分箱数必须至少为 1。"},
      {"lengths differ", [&] { grid_cells(x4, y3, 2); }, 2, "The coordinates have different lengths.",
       "坐标长度不一致。"},
      {"zero grid", [&] { grid_cells(x4, x4, 0); }, 1, "The grid size must be at least 1.",
       "网格大小必须至少为 1。"},
      {"NaN coordinate", [&] { grid_cells(x4, nan_y, 2); }, 2, "'from' must be a finite number",
       "'from' 必须是有限数"},
      {"empty coordinates", [&] { grid_cells(empty, empty, 2); }, 2, "'from' must be a finite number",
       "'from' 必须是有限数"},
      {"infinite coordinate", [&] { grid_cells(inf_x, x4, 2); }, 1, "seq(): 'to' must be a finite number.",
       "seq()：to 必须是有限数。"},
      {"constant coordinate", [&] { grid_cells(x4, flat, 2); }, 1, "cut(): 'breaks' are not unique.",
       "cut()：断点（breaks）有重复。"},
      {"table lengths", [&] { r_table(a, b); }, 2, "all arguments must have the same length",
       "所有参数的长度必须相同"},
      {"table counts short of its levels",
       [&] { mutual_information(Contingency{{1, 2}, {5, 6}, {1, 1, 1}, 3}); }, 7,
       "The table's counts do not match its levels.",
       "列联表的计数与其水平数不一致。"},
  };
  // Runs every refusal under its own trace name, so a failure names the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmor::testing::expect_error(c.call, c.status, c.en, c.zh);
  }
  // Repeats one refusal through the macro form, so both checking helpers are exercised on the same
  // error.
  EXPECT_VELMOR_ERROR(equal_frequency_bins(tied, 2), 2, ties_en, ties_zh);
}

TEST(Binning, ExamplesOfGridCells) {
  const std::vector<double> x = {0, 1, 0, 1}, y = {0, 0, 1, 1};
  // The four corners of a 2-by-2 grid occupy all four cells. x_bin varies first, so the corners
  // get cells 1 to 4 in the order given.
  const GridCells g = grid_cells(x, y, 2);
  EXPECT_EQ(g.x_bin, (std::vector<std::int32_t>{1, 2, 1, 2}));
  EXPECT_EQ(g.y_bin, (std::vector<std::int32_t>{1, 1, 2, 2}));
  EXPECT_EQ(g.cell, (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(g.n_cells, 4);
  const std::vector<double> px = {0, 1, 1}, py = {0, 1, 1};
  // Here only two distinct points exist, so n_cells is 2 and the cells are numbered 1 and 2, not
  // by their place in the full 2-by-2 grid.
  const GridCells h = grid_cells(px, py, 2);
  EXPECT_EQ(h.n_cells, 2);
  EXPECT_EQ(h.cell, (std::vector<std::int32_t>{1, 2, 2}));
}

TEST(Binning, ExamplesOfTablesAndInformation) {
  // The pair whose x is NA is dropped. Levels and counts come from the three pairs (1, 5), (1, 6)
  // and (2, 5), giving n = 3.
  const std::vector<std::int32_t> x = {1, 1, 2, NA}, y = {5, 6, 5, 5};
  const Contingency t = r_table(x, y);
  EXPECT_EQ(t.x_levels, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(t.y_levels, (std::vector<std::int32_t>{5, 6}));
  EXPECT_EQ(t.counts, (std::vector<std::uint64_t>{1, 1, 1, 0}));
  EXPECT_EQ(t.n, 3u);

  const std::vector<std::int32_t> same = {1, 2};
  // Identical two-level codes give the entropy of one of them, log 2. Independent u and v give
  // exactly 0, and an empty table gives 0.
  EXPECT_EQ(mutual_information(same, same), std::log(2.0));
  const std::vector<std::int32_t> u = {1, 1, 2, 2}, v = {1, 2, 1, 2};
  EXPECT_EQ(mutual_information(u, v), 0.0);
  EXPECT_EQ(mutual_information(Contingency{}), 0.0);

  // The expected value equals (20 - 1) * (16 - 1) / (2 * 1000), since 19 * 15 = 285.
  EXPECT_EQ(mi_bias(20, 16, 1000), 285.0 / 2000.0);

  EXPECT_EQ(entropy(u), std::log(2.0));
  const std::vector<std::int32_t> na = {NA};
  EXPECT_EQ(entropy(na), 0.0);
  // A vector holding only NA counts nothing, and its entropy is a negative zero. EXPECT_EQ cannot
  // tell -0 from +0, hence the signbit check.
  EXPECT_TRUE(std::signbit(entropy(na)));
  // u has two levels among four values, and (2 - 1) / (2 * 4) = 0.125 is the term added to log 2.
  EXPECT_EQ(entropy_miller_madow(u), std::log(2.0) + 0.125);
  EXPECT_EQ(entropy_miller_madow(na), -std::numeric_limits<double>::infinity());

  std::vector<std::int32_t> levels = {99};
  const std::vector<std::int32_t> codes_in = {7, NA, -3, 7};
  // level_index replaces the 99 already in levels with the sorted distinct non-NA codes {-3, 7}.
  // It returns each code's zero-based position in them, with -1 for NA.
  EXPECT_EQ(level_index(codes_in, levels), (std::vector<std::int64_t>{1, -1, 0, 1}));
  EXPECT_EQ(levels, (std::vector<std::int32_t>{-3, 7}));
}

TEST(Binning, ExamplesOfSoftmaxWeights) {
  const std::vector<double> ones = {1, 1}, with_nan = {0, R_NaReal}, huge = {1e300, 0};
  EXPECT_EQ(softmax_weights(ones, 1), (std::vector<double>{0.5, 0.5}));
  const std::vector<double> w = softmax_weights(with_nan, 1);
  ASSERT_EQ(w.size(), 2u);
  // One NaN input makes every weight NaN.
  for (double v : w) EXPECT_TRUE(std::isnan(v) && !R_IsNA(v));  // the quiet NaN, not R's NA
  // A gap of 1e300 does not overflow: the weights come out as exactly 1 and 0.
  EXPECT_EQ(softmax_weights(huge, 1), (std::vector<double>{1, 0}));
  EXPECT_TRUE(softmax_weights({}, 1).empty());
  // 1 + d below 2^-26: exactly 1 + d, not exp(d).
  const std::vector<double> tiny = {0, -1e-9};
  const std::vector<double> t = softmax_weights(tiny, 1);
  // The ratio of the two weights must equal 1 + d exactly, with d = -1e-9.
  EXPECT_EQ(t[1] / t[0], 1.0 + -1e-9);
}

}  // namespace
