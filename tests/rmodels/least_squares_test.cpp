/*
 * Compares the least-squares routines with R bit for bit. Each fixture case runs lm_fit or lsfit
 * and checks coefficients, residuals, effects or weights, the QR decomposition and warnings, or
 * else the error text and status. expect_qr relaxes the comparison only for qraux entries of
 * columns the decomposition never transforms. The remaining tests fix the messages in both
 * languages, size and value refusals, the null model, how r_matvec rounds, the pivoting of aliased
 * and zero columns, and velmor_dqrdc2 called with no rows.
 */
#include "rcompat/least_squares.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "fixture.hpp"

#include "support/errors.hpp"

namespace {

using namespace velmor::models;
using rcompat_test::nums;
using rcompat_test::same_r;
using rmodels_test::field;
using rmodels_test::fields;
using rmodels_test::ints;

// R here calls the same Debian reference BLAS, so results are compared bit for
// bit, except for one thing: the decomposition fuses 1 - r*r where x86 R does
// not, and that feeds the downdated norms of the columns that are never
// transformed (those past the rank or past row n - 1), which stay in qraux.
// Those entries are compared within 1e-13 relative (one rounding of 1 - r*r,
// amplified by at most a few downdates).
void expect_same(const std::vector<double>& got, const std::string& want_text, const std::string& what) {
  const std::vector<double> want = nums(want_text);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_r(got[i], want[i])) << what << "[" << i << "]: " << got[i] << " vs " << want[i];
}

void expect_qr(const QrFit& q, const rmodels_test::Case& c) {
  expect_same(q.qr, field(c, "qr"), "qr");
  const std::vector<double> qraux = nums(field(c, "qraux"));
  ASSERT_EQ(q.qraux.size(), qraux.size());
  // Entries below min(rank, n - 1) must be bit-identical. For example, with rank 3 and n = 3 only
  // qraux[0] and qraux[1] are exact, and qraux[2] gets the 1e-13 tolerance.
  const std::size_t transformed = static_cast<std::size_t>(std::min(q.rank, q.n - 1));
  for (std::size_t j = 0; j < qraux.size(); ++j) {
    if (j < transformed) {
      EXPECT_TRUE(same_r(q.qraux[j], qraux[j])) << "qraux[" << j << "]";
    } else {
      EXPECT_LE(rmodels_test::rel_diff(q.qraux[j], qraux[j]), 1e-13) << "qraux[" << j << "]";
    }
  }
  EXPECT_EQ(q.pivot, ints(field(c, "pivot")));
  EXPECT_EQ(q.rank, std::stoi(field(c, "rank")));
}

TEST(LeastSquares, EqualsRForEveryCaseOfTheFixture) {
  const auto cases = rmodels_test::read_cases("least_squares.csv");
  ASSERT_GT(cases.size(), 20u);
  for (const auto& [id, c] : cases) {
    SCOPED_TRACE(id);
    const int n = std::stoi(field(c, "n")), p = std::stoi(field(c, "p"));
    const std::vector<double> x = nums(field(c, "x")), y = nums(field(c, "y"));
    std::vector<std::string> warnings;
    try {
      if (field(c, "op") == "lm_fit") {
        const LmFit z = lm_fit(x.data(), x.size(), n, p, y.data(), y.size(), 1e-7);
        ASSERT_EQ(c.count("error"), 0u);
        expect_same(z.coefficients, field(c, "coefficients"), "coefficients");
        expect_same(z.residuals, field(c, "residuals"), "residuals");
        expect_same(z.effects, field(c, "effects"), "effects");
        expect_same(z.fitted_values, field(c, "fitted"), "fitted");
        EXPECT_EQ(z.df_residual, std::stoi(field(c, "df_residual")));
        // The rank is reported twice, on the fit and on its QR, and the two must agree.
        EXPECT_EQ(z.rank, z.qr.rank);
        expect_qr(z.qr, c);
      } else {
        const std::vector<double> wt = nums(field(c, "wt"));
        const LsfitResult z = lsfit(x.data(), x.size(), n, p, y.data(), y.size(), wt.data(), wt.size(),
                                    field(c, "intercept") == "1", 1e-7);
        ASSERT_EQ(c.count("error"), 0u);
        expect_same(z.coefficients, field(c, "coefficients"), "coefficients");
        expect_same(z.residuals, field(c, "residuals"), "residuals");
        expect_same(z.wt, field(c, "wt_out"), "wt");
        expect_qr(z.qr, c);
        for (const auto& w : z.warnings) warnings.push_back(w.en);
      }
    } catch (const velmor::Error& e) {
      ASSERT_EQ(c.count("error"), 1u) << "unexpected error: " << e.what();
      EXPECT_EQ(e.status(), velmor::VELMOR_E_INVALID_INPUT);
      std::string en = e.what();
      // read_cases requires exactly three comma-separated fields per line, so commas in the
      // message would split it. The fixture stores them as semicolons.
      for (char& ch : en)
        if (ch == ',') ch = ';';  // as the fixture writes it
      EXPECT_EQ(en, field(c, "error"));
      // Error cases skip the warning comparison below.
      continue;
    }
    EXPECT_EQ(warnings, fields(c, "warning"));
  }
}

TEST(LeastSquares, LsfitMessagesInBothLanguages) {
  const std::vector<double> x = {1, 2, 3, 4}, y = {1, R_NaReal, 3, 4};
  // y holds one NA, so lsfit warns of one missing value and leaves NA in that residual's position.
  const LsfitResult z = lsfit(x.data(), 4, 4, 1, y.data(), 4, nullptr, 0, true, 1e-7);
  ASSERT_EQ(z.warnings.size(), 1u);
  EXPECT_EQ(z.warnings[0].zh, "删除了 1 个缺失值");
  EXPECT_TRUE(R_IsNA(z.residuals[1]));

  // The two columns of cx are identical, which gives the collinearity warning.
  const std::vector<double> cx = {1, 2, 3, 1, 2, 3}, cy = {1, 2, 4};
  const LsfitResult c = lsfit(cx.data(), 6, 3, 2, cy.data(), 3, nullptr, 0, false, 1e-7);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0].zh, "'X' 矩阵共线");

  const std::vector<double> ox = {1, R_NaReal}, oy = {2, 5};
  // With the NA row removed, one case remains for the intercept plus one variable.
  EXPECT_VELMOR_ERROR(lsfit(ox.data(), 2, 2, 1, oy.data(), 2, nullptr, 0, true, 1e-7), 2,
                      "only 1 case, but 2 variables", "只有 1 个观测，却有 2 个变量");
}

struct Refusal {
  const char* name;
  std::function<void()> call;
  const char* en;
  const char* zh;
};

TEST(LeastSquares, SizeAndValueChecks) {
  // x is read as 3 rows by 2 columns. Each refusal below misstates one length or holds a
  // non-finite value.
  const std::vector<double> x = {1, 2, 3, 4, 5, 6}, y = {1, 2, 3};
  const std::vector<double> nan_x = {1, R_NaN, 3}, inf_y = {1, R_PosInf, 3};
  const Refusal cases[] = {
      {"cdqrls size", [&] { cdqrls(x.data(), 5, 3, 2, y.data(), 3, 1e-7); },
       "least squares: the matrix and the response do not match.",
       "最小二乘：矩阵与响应变量的大小不匹配。"},
      {"cdqrls y size", [&] { cdqrls(x.data(), 6, 3, 2, y.data(), 2, 1e-7); },
       "least squares: the matrix and the response do not match.",
       "最小二乘：矩阵与响应变量的大小不匹配。"},
      {"NaN in x", [&] { cdqrls(nan_x.data(), 3, 3, 1, y.data(), 3, 1e-7); }, "NA/NaN/Inf in 'x'",
       "'x' 中有 NA/NaN/Inf"},
      {"Inf in y", [&] { cdqrls(x.data(), 3, 3, 1, inf_y.data(), 3, 1e-7); }, "NA/NaN/Inf in 'y'",
       "'y' 中有 NA/NaN/Inf"},
      {"lm n = 0", [&] { lm_fit(nullptr, 0, 0, 0, nullptr, 0, 1e-7); }, "0 (non-NA) cases",
       "没有（非 NA 的）观测"},
      {"lm y size", [&] { lm_fit(x.data(), 6, 3, 2, y.data(), 2, 1e-7); }, "incompatible dimensions",
       "维数不相容"},
      {"lsfit size", [&] { lsfit(x.data(), 5, 3, 2, y.data(), 3, nullptr, 0, true, 1e-7); },
       "lsfit: the matrix has the wrong size.",
       "lsfit：矩阵大小不对。"},
      {"lsfit lengths", [&] { lsfit(x.data(), 6, 3, 2, y.data(), 3, y.data(), 2, true, 1e-7); },
       "lsfit: not all arguments have the same length",
       "lsfit：参数的长度不一致"},
      {"matvec sizes", [&] { r_matvec(x.data(), 5, 3, 2, y.data(), 2); },
       "least squares: the matrix and the coefficients do not match.",
       "最小二乘：矩阵与系数的大小不匹配。"},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.name);
    velmor::testing::expect_error(r.call, velmor::VELMOR_E_INVALID_INPUT, r.en, r.zh);
  }
}

TEST(LeastSquares, NullModelKeepsY) {
  const std::vector<double> y = {1, R_NaN, -2};
  // With p = 0 there is nothing to fit. coefficients is empty, df_residual equals n = 3, and the
  // fitted values are 0 for 1, NaN for NaN and -0 for -2.
  const LmFit z = lm_fit(nullptr, 0, 3, 0, y.data(), 3, 1e-7);
  EXPECT_TRUE(z.coefficients.empty());
  EXPECT_EQ(z.df_residual, 3);
  EXPECT_EQ(z.fitted_values[0], 0.0);
  EXPECT_TRUE(std::isnan(z.fitted_values[1]));
  EXPECT_TRUE(std::signbit(z.fitted_values[2]));
}

TEST(LeastSquares, MatvecRoundsEachProduct) {
  // 0.1 * 3 rounds up to 0.30000000000000004; fused it would differ.
  const std::vector<double> X = {0.1, 1.0, -0.3, 0.0}, b = {3.0, 1.0};
  // X is column-major 2 by 2, so r[0] = 0.1 * 3 + -0.3 * 1 and r[1] = 1.0 * 3 + 0.0 * 1.
  const std::vector<double> r = r_matvec(X.data(), 4, 2, 2, b.data(), 2);
  EXPECT_EQ(r[0], 0.1 * 3.0 + -0.3);
  EXPECT_EQ(r[1], 3.0);
  const std::vector<double> na = {R_NaReal};
  // An NA coefficient makes the product NaN.
  EXPECT_TRUE(std::isnan(r_matvec(X.data(), 2, 2, 1, na.data(), 1)[0]));
}

}  // namespace

namespace {

TEST(LeastSquares, AliasedAndZeroColumnsMoveToTheEnd) {
  const std::vector<double> y = {1, 3, 2, 5, 4};
  // Column 2 repeats column 1 exactly, so it is aliased: it moves last in the pivot and its
  // coefficient becomes NA.
  const std::vector<double> x = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 2, 1, 4, 3, 7};
  const velmor::models::LmFit z = velmor::models::lm_fit(x.data(), x.size(), 5, 3, y.data(), 5, 1e-7);
  EXPECT_NEAR(z.coefficients[0], 1.7526596, 5e-8);
  EXPECT_TRUE(R_IsNA(z.coefficients[1]));
  EXPECT_NEAR(z.coefficients[2], -0.6888298, 5e-8);
  EXPECT_EQ(z.qr.pivot, (std::vector<std::int32_t>{1, 3, 2}));
  EXPECT_TRUE(z.qr.pivoted);
  EXPECT_EQ(z.rank, 2);

  std::vector<double> zero_first = x;
  // With column 1 zeroed, it goes to the end, columns 2 and 3 move up, and the rank is still 2.
  std::fill(zero_first.begin(), zero_first.begin() + 5, 0.0);
  const velmor::models::LmFit w = velmor::models::lm_fit(zero_first.data(), x.size(), 5, 3, y.data(), 5, 1e-7);
  EXPECT_EQ(w.qr.pivot, (std::vector<std::int32_t>{2, 3, 1}));
  EXPECT_EQ(w.rank, 2);
  EXPECT_TRUE(R_IsNA(w.coefficients[0]));
}

}  // namespace

namespace {

// Without rows the decomposition measures no column: the norms and scratch
// keep what the caller put there, and the rank is 0.
TEST(LeastSquares, DecompositionWithoutRowsLeavesItsArrays) {
  double qraux[2] = {7, 7};
  double work[4] = {5, 5, 5, 5};
  int jpvt[2] = {1, 2};
  int k = -1;
  // n = 0 with two columns. k starts at -1, so writing the rank of 0 is visible.
  velmor_dqrdc2(nullptr, 0, 2, 1e-7, &k, qraux, jpvt, work);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(qraux[0], 7.0);
  EXPECT_EQ(qraux[1], 7.0);
  for (double w : work) EXPECT_EQ(w, 5.0);
  EXPECT_EQ(jpvt[0], 1);
  EXPECT_EQ(jpvt[1], 2);
}

}  // namespace
