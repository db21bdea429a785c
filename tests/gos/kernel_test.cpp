// The similarity kernel: a hand-derived case, the base-R formula oracle, the
// serial and parallel paths agreeing bit for bit, thread independence, and
// its errors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "gos_support.hpp"
#include "methods/gos/kernel.hpp"

#include "support/errors.hpp"

namespace {

using velmor::Context;
using velmor::Mode;
using namespace velmor::methods::gos;
using velmor::testing::matrix_of;
using velmor::testing::near_or_both_nan;
using velmor::testing::same_bits;

// Training x1 = (0,1,2,3), x2 = (0,2,1,3), y = (10,20,30,40); one point (1,1).
// By hand: sd of (0,1,2,3,1) and of (0,2,1,3,1) is sqrt(1.3); S = 6 for both
// covariates, so h = 2 * 1.3^2 / 6. Samples 1-3 have one squared difference 1
// and one 0, so their similarity is exp(-6/3.38); sample 4 has 4 and 4, so
// exp(-24/3.38). The numbers below were evaluated with R's exp.
struct HandCase {
  Matrix train = matrix_of({{0, 1, 2, 3}, {0, 2, 1, 3}});
  std::vector<double> y = {10, 20, 30, 40};
  Matrix point = matrix_of({{1}, {1}});
};
constexpr double kTiedSimilarity = 0.1694583798375828;   // exp(-6/3.38)
constexpr double kFarSimilarity = 0.00082461683991826;   // exp(-24/3.38)

TEST(GosKernel, HandDerivedSpreadAndSimilarities) {
  const HandCase c;
  const std::vector<double> sd = covariate_sd(c.train, c.point);
  ASSERT_EQ(sd.size(), 2u);
  for (double s : sd) EXPECT_TRUE(near_or_both_nan(s * s, 1.3, 1e-15)) << s;
  // With κ = 1 every sample is kept: ζ = 1 reads the largest similarity and
  // ζ = 0.9 lies between the tied ones, so both give the tied similarity.
  Context ctx(1, Mode::serial);
  const Prediction p = gos_predict(c.train, c.y, c.point, ctx, 1.0);
  EXPECT_TRUE(near_or_both_nan(1.0 - p.uncertainties[5][0], kTiedSimilarity, 1e-14));
  // κ = 1 keeps all four: (60a + 40b) / (3a + b), the weighted mean of y by
  // the similarities above.
  const double expected = (60 * kTiedSimilarity + 40 * kFarSimilarity) / (3 * kTiedSimilarity + kFarSimilarity);
  EXPECT_TRUE(near_or_both_nan(p.predictions[0], expected, 1e-14)) << p.predictions[0];
}

TEST(GosKernel, HandDerivedPredictions) {
  const HandCase c;
  struct Row {
    double kappa;
    double prediction;
    double uncertainty;  // all six levels; NaN: not checked
  };
  // κ = 0.5: the threshold (type 7 at 0.5 of b, a, a, a) is a, samples 1-3 are
  // tied there and all kept: (10a + 20a + 30a) / 3a = 20, and every level
  // reads a.
  const Row rows[] = {
      {0.5, 20.0, 1.0 - kTiedSimilarity},
      {1.0, 20.032388736625677, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Row& r : rows) {
    Context ctx(1, Mode::serial);
    const Prediction p = gos_predict(c.train, c.y, c.point, ctx, r.kappa);
    EXPECT_TRUE(near_or_both_nan(p.predictions[0], r.prediction, 1e-14)) << r.kappa << " " << p.predictions[0];
    if (!std::isnan(r.uncertainty)) {
      for (const auto& u : p.uncertainties) {
        EXPECT_TRUE(near_or_both_nan(u[0], 0.83054162016241717, 1e-14)) << r.kappa << " " << u[0];
      }
    }
    const double kappas[] = {r.kappa};
    const KappaPredictions f = gos_fast(c.train, c.y, c.point, kappas, 0, ctx);
    EXPECT_TRUE(same_bits(f.predictions[0], p.predictions));
    for (std::size_t k = 0; k < 6; ++k) EXPECT_TRUE(same_bits(f.uncertainties[k], p.uncertainties[k]));
  }
}

TEST(GosKernel, MatchesTheBaseRFormulas) {
  const Matrix train = velmor::testing::oracle_matrix("gos/kernel_train.csv", 0, 3);
  const std::vector<double> y = velmor::testing::column(velmor::testing::read_csv("gos/kernel_train.csv"), 3);
  const Matrix points = velmor::testing::oracle_matrix("gos/kernel_points.csv", 0, 3);
  const auto expected = velmor::testing::read_csv("gos/kernel_expected.csv");
  ASSERT_EQ(expected.size(), 4u * points.rows);
  const double kappas[] = {0.01, 0.05, 0.2, 1.0};
  Context ctx(2, Mode::normal);
  for (std::size_t k = 0; k < 4; ++k) {
    const Prediction p = gos_predict(train, y, points, ctx, kappas[k]);
    for (std::size_t i = 0; i < points.rows; ++i) {
      const auto& row = expected[k * points.rows + i];
      ASSERT_EQ(std::stod(row[0]), kappas[k]);
      EXPECT_TRUE(near_or_both_nan(p.predictions[i], std::stod(row[2]), 1e-12)) << kappas[k] << " point " << i;
      for (std::size_t z = 0; z < 6; ++z) {
        EXPECT_TRUE(near_or_both_nan(p.uncertainties[z][i], std::stod(row[3 + z]), 1e-12))
            << kappas[k] << " point " << i << " level " << z;
      }
    }
  }
}

// Points chosen to reach every branch of the parallel path's exponent
// shortcut: x2 is x1 with one training value moved by 1e-12 (exponents
// within 1e-12 of each other, not equal), the last point is far out in x3 (exponents below -700, every
// similarity underflows) and spreads x3 so that the other points' x3
// exponents are tiny (the 1 + l branch). One point equals a training sample.
struct ShortcutCase {
  Matrix train, points;
  std::vector<double> y;
  explicit ShortcutCase(double far) {
    std::vector<double> x1, x2, x3;
    for (int j = 0; j < 40; ++j) {
      const double a = std::sin(j * 1.7) * 3.0 + j * 0.05;
      x1.push_back(a);
      x2.push_back(j == 0 ? a + 1e-12 : a);
      x3.push_back(std::fmod(j * 7.3, 5.0));
      y.push_back(10.0 + a * 2.0 - x3.back());
    }
    train = matrix_of({x1, x2, x3});
    std::vector<double> p1, p2, p3;
    for (int p = 0; p < 16; ++p) {
      const double a = std::cos(p * 1.3) * 2.5;
      p1.push_back(a);
      p2.push_back(a);
      p3.push_back(std::fmod(p * 3.1, 5.0));
    }
    p1[3] = x1[5];
    p2[3] = x2[5];
    p3[3] = x3[5];
    p1.push_back(0.5);
    p2.push_back(0.5);
    p3.push_back(far);
    points = matrix_of({p1, p2, p3});
  }
};

TEST(GosKernel, FastEqualsSerialBitForBit) {
  const double kappas[] = {0.01, 0.05, 0.2, 0.5, 1.0};
  for (const double far : {1e6, 1e4, 2.5}) {
    const ShortcutCase c(far);
    ASSERT_EQ(c.points.rows, 17u);  // two tasks: 16 points and 1
    Context ctx(4, Mode::normal);
    for (int u = 0; u < 5; ++u) {
      const KappaPredictions f = gos_fast(c.train, c.y, c.points, kappas, u, ctx);
      const Prediction p = gos_predict(c.train, c.y, c.points, ctx, kappas[u]);
      for (int k = 0; k < 5; ++k) {
        const Prediction q = gos_predict(c.train, c.y, c.points, ctx, kappas[k]);
        EXPECT_TRUE(same_bits(f.predictions[static_cast<std::size_t>(k)], q.predictions)) << far << " κ " << kappas[k];
      }
      for (std::size_t z = 0; z < 6; ++z) {
        EXPECT_TRUE(same_bits(f.uncertainties[z], p.uncertainties[z])) << far << " κ " << kappas[u] << " level " << z;
      }
    }
    const KappaPredictions none = gos_fast(c.train, c.y, c.points, kappas, -1, ctx);
    for (const auto& u : none.uncertainties) EXPECT_TRUE(u.empty());
  }
}

TEST(GosKernel, AllSimilaritiesUnderflowGiveNaNAndUncertaintyOne) {
  const ShortcutCase c(1e6);
  Context ctx(1, Mode::serial);
  const Prediction p = gos_predict(c.train, c.y, c.points, ctx, 0.05);
  EXPECT_TRUE(std::isnan(p.predictions[16]));
  for (const auto& u : p.uncertainties) EXPECT_EQ(u[16], 1.0);
  // The point equal to a training sample keeps that sample at similarity 1.
  EXPECT_EQ(p.uncertainties[5][3], 0.0);
}

TEST(GosKernel, ThreadCountDoesNotChangeBits) {
  const ShortcutCase c(2.5);
  const double kappas[] = {0.05, 0.2, 1.0};
  Context one(1, Mode::normal);
  const KappaPredictions ref = gos_fast(c.train, c.y, c.points, kappas, 1, one);
  for (int threads : {2, 8}) {
    Context ctx(threads, Mode::normal);
    const KappaPredictions f = gos_fast(c.train, c.y, c.points, kappas, 1, ctx);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(f.predictions[k], ref.predictions[k])) << threads;
    for (std::size_t z = 0; z < 6; ++z) EXPECT_TRUE(same_bits(f.uncertainties[z], ref.uncertainties[z])) << threads;
  }
}

TEST(GosKernel, PointsPredictedTogetherShareTheirSpread) {
  const ShortcutCase c(2.5);
  const Matrix alone = select_rows(c.points, std::vector<std::size_t>{0});
  Context ctx(1, Mode::serial);
  const Prediction together = gos_predict(c.train, c.y, c.points, ctx, 0.2);
  const Prediction single = gos_predict(c.train, c.y, alone, ctx, 0.2);
  EXPECT_NE(together.predictions[0], single.predictions[0]);
}

TEST(GosKernel, QuantileSelectEqualsTypeSeven) {
  const std::vector<double> values = {0.3, 0.1, 0.1, 0.9, 0.5, 0.7, 0.2, 0.2, 0.8};
  // R: quantile(values, p, type = 7) for these p.
  const struct {
    double p, q;
  } rows[] = {{0.0, 0.1}, {0.5, 0.3}, {0.95, 0.86}, {0.99, 0.892}, {1.0, 0.9}, {0.8, 0.74}};
  for (const auto& r : rows) {
    std::vector<double> copy = values;
    EXPECT_TRUE(near_or_both_nan(quantile_select(copy, r.p), r.q, 1e-15)) << r.p;
  }
}

TEST(GosKernel, UndefinedSimilarityIsStatusTwo) {
  const std::vector<double> y = {1, 2, 3, 4};
  const Matrix constant = matrix_of({{0, 1, 2, 3}, {5, 5, 5, 5}});
  const Matrix infinite = matrix_of({{0, 1, 2, 3}, {0, 1, std::numeric_limits<double>::infinity(), 3}});
  const Matrix point_constant = matrix_of({{1}, {5}});
  const Matrix point = matrix_of({{1}, {1}});
  const struct {
    const Matrix* train;
    const Matrix* points;
  } cases[] = {{&constant, &point_constant}, {&infinite, &point}};
  const double kappas[] = {0.5};
  for (const auto& c : cases) {
    for (int path = 0; path < 2; ++path) {
      Context ctx(2, Mode::normal);
      SCOPED_TRACE(path);
      velmor::testing::expect_error(
          [&] {
            if (path == 0) {
              gos_predict(*c.train, y, *c.points, ctx, 0.5);
            } else {
              gos_fast(*c.train, y, *c.points, kappas, 0, ctx);
            }
          },
          2,
          "GOS: a similarity is undefined (NaN), so quantile() fails as in R: missing values and NaN's not "
          "allowed if 'na.rm' is FALSE. Usually a covariate is constant (standard deviation 0) or has "
          "non-finite values; remove it.",
          "GOS:相似度无定义(NaN),与 R 一样 quantile() 报错:na.rm 为 FALSE 时不允许缺失值或 NaN。"
          "通常是某个协变量为常数(标准差为 0)或含非有限值;请去掉该协变量。");
    }
  }
}

TEST(GosKernel, CancellationIsStatusFive) {
  const ShortcutCase c(2.5);
  const double kappas[] = {0.5};
  for (int path = 0; path < 2; ++path) {
    Context ctx = velmor::testing::cancelling_context();
    SCOPED_TRACE(path);
    velmor::testing::expect_error(
        [&] {
          if (path == 0) {
            gos_predict(c.train, c.y, c.points, ctx, 0.5);
          } else {
            gos_fast(c.train, c.y, c.points, kappas, 0, ctx);
          }
        },
        5, "Cancelled by the user.", "已被用户取消。");
  }
}

}  // namespace

namespace {

// The uncertainty levels are visible in the executable for the host to read.
TEST(GosKernel, WorkerExportsTheLevels) {
  if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
  const std::string command = std::string("nm -D -C --defined-only '") + VELMOR_WORKER_PATH + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string listing;
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe.get())) listing += buffer.data();
  EXPECT_NE(listing.find(" velmor::methods::gos::kZeta\n"), std::string::npos);
  EXPECT_EQ(velmor::methods::gos::kZeta, (std::array<double, 6>{0.9, 0.95, 0.99, 0.995, 0.999, 1.0}));
}

}  // namespace
