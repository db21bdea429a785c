// The calculator variogram: exact and blocked empirical variograms and the
// exponential grid fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lisp/lisp_a_support.hpp"
#include "methods/lisp/distances.hpp"
#include "methods/lisp/variogram_grid.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"

namespace velmor::testing {
namespace {

using methods::lisp::empirical_variogram_fast;
using methods::lisp::EmpiricalVariogram;
using methods::lisp::fit_exponential_grid;
using methods::lisp::gc_distance_matrix;
using methods::lisp::planar_distance_matrix;
using methods::lisp::Space;
using methods::lisp::variogram_from_matrix;

constexpr std::int64_t kKeepAll = std::int64_t{1} << 24;

bool same_variogram(const EmpiricalVariogram& a, const EmpiricalVariogram& b) {
  return same_bits(a.dist, b.dist) && same_bits(a.gamma, b.gamma) && a.np == b.np;
}

void expect_near_rel(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol * std::fabs(want[k])) << k;
}

struct Fixture {
  std::vector<double> x, y, z;
  double cutoff = 0;
  std::int32_t nbins = 0;
};

Fixture r_fixture() {
  Fixture f;
  const auto pts = read_csv("lisp/variogram_points.csv");
  f.x = column(pts, 0);
  f.y = column(pts, 1);
  f.z = column(pts, 2);
  const auto setup = read_csv("lisp/variogram_setup.csv");
  f.cutoff = to_double(setup.at(0).at(0));
  f.nbins = static_cast<std::int32_t>(to_double(setup.at(0).at(1)));
  return f;
}

TEST(LispVariogram, ExactVariogramMatchesBaseR) {
  // tests/oracle/lisp/make_variogram.R: dist(), seq, .bincode and mean per bin.
  const Fixture f = r_fixture();
  const auto bins = read_csv("lisp/variogram_bins.csv");
  ASSERT_FALSE(bins.empty());
  const std::vector<double> m = planar_distance_matrix(f.x, f.y, nullptr);
  const EmpiricalVariogram v = variogram_from_matrix(f.z, m, f.nbins, nullptr, f.cutoff);
  expect_near_rel(v.dist, column(bins, 0), 1e-12);
  expect_near_rel(v.gamma, column(bins, 1), 1e-12);
  const std::vector<double> np = column(bins, 2);
  ASSERT_EQ(v.np.size(), np.size());
  for (std::size_t k = 0; k < np.size(); ++k) EXPECT_EQ(v.np[k], static_cast<std::int32_t>(np[k]));
  Context ctx(2, Mode::normal);
  EXPECT_TRUE(same_variogram(v, empirical_variogram_fast(ctx, f.x, f.y, f.z, f.nbins, f.cutoff, kKeepAll,
                                                         Space::kPlanar)));
}

TEST(LispVariogram, GridFitMatchesBaseR) {
  // The same script: 400 log-even ranges, lsfit(wt = np / dist^2, intercept =
  // FALSE, tolerance = 1e-7), c > 0 only, the nugget clamped at 0 after
  // solving. Its nugget comes out negative and is clamped: the partial sill
  // stays the one solved beside the negative nugget, the rss uses 0.
  const auto bins = read_csv("lisp/variogram_bins.csv");
  EmpiricalVariogram v;
  v.dist = column(bins, 0);
  v.gamma = column(bins, 1);
  for (double n : column(bins, 2)) v.np.push_back(static_cast<std::int32_t>(n));
  const auto want = read_csv("lisp/variogram_fit.csv").at(0);
  const auto fit = fit_exponential_grid(v);
  ASSERT_TRUE(fit.ok);
  EXPECT_EQ(fit.c0, to_double(want[0]));
  EXPECT_NEAR(fit.c, to_double(want[1]), 1e-12 * std::fabs(to_double(want[1])));
  EXPECT_NEAR(fit.a_par, to_double(want[2]), 1e-12 * to_double(want[2]));
  EXPECT_NEAR(fit.rss, to_double(want[3]), 1e-12 * to_double(want[3]));
  EXPECT_EQ(fit.sill, fit.c0 + fit.c);
  EXPECT_EQ(fit.range, 3.0 * fit.a_par);
}

// x on a line in metres; distances in km are exact: 0.5, 1.5, 2, 4, 5.5 and 6.
struct LineCase {
  std::vector<double> x{0, 500, 2000, 6000, 0};
  std::vector<double> y{0, 0, 0, 0, 0};
  std::vector<double> z{1, 2, 4, 8, 3};
};

TEST(LispVariogram, BinsAreRightClosedAndSkipEmptyAndCoincidentPairs) {
  // cutoff 6 and 6 bins: breaks 0, 1, ..., 6. A pair at exactly 6 (the cutoff)
  // falls in bin 6, pairs at exactly 2 (a break) in bin 2; the coincident pair
  // (points 0 and 4) is left out; bins 3 and 5 hold no pair and are absent.
  // By hand: bin 1 {0.5, 0.5 | 0.5, 0.5}; bin 2 {2, 1.5, 2 | 4.5, 2, 0.5};
  // bin 4 {4 | 8}; bin 6 {6, 5.5, 6 | 24.5, 18, 12.5}.
  const LineCase c;
  const std::vector<double> m = planar_distance_matrix(c.x, c.y, nullptr);
  Context ctx(1, Mode::normal);
  for (const EmpiricalVariogram& v : {variogram_from_matrix(c.z, m, 6, nullptr, 6.0),
                                      empirical_variogram_fast(ctx, c.x, c.y, c.z, 6, 6.0, kKeepAll, Space::kPlanar)}) {
    EXPECT_EQ(v.np, (std::vector<std::int32_t>{2, 3, 1, 3}));
    expect_near_rel(v.dist, {0.5, 5.5 / 3, 4.0, 17.5 / 3}, 1e-15);
    expect_near_rel(v.gamma, {0.5, 7.0 / 3, 8.0, 55.0 / 3}, 1e-15);
  }
}

TEST(LispVariogram, EqualBreaksFailWithTheBinsEmptyText) {
  const LineCase c;
  const std::vector<double> same(5, 7.0);
  const std::vector<double> m = planar_distance_matrix(same, same, nullptr);
  Context ctx(1, Mode::normal);
  auto check = [](const std::function<void()>& f) {
    velmor::testing::expect_error(
        f, VELMOR_E_INVALID_INPUT,
        "The variogram distance bins are empty: all points are at the same location (R: 'breaks' are not unique).",
        "变异函数的距离分箱为空:所有点位于同一位置(R:'breaks' are not unique)。");
  };
  check([&] { variogram_from_matrix(c.z, m, 12, nullptr, 0.0); });
  check([&] { empirical_variogram_fast(ctx, same, same, c.z, 12, 0.0, kKeepAll, Space::kPlanar); });
}

TEST(LispVariogram, FastEqualsExactAcrossLayoutsBudgetsAndThreads) {
  struct Case {
    Layout layout;
    std::size_t n;
    std::int64_t max_kept;
    std::int64_t block_budget;
    double cutoff;  // km; 0: a quarter of the largest distance
  };
  const Case cases[] = {
      {Layout::kClusters, 2500, kKeepAll, methods::lisp::kBlockPairBudget, 150},
      {Layout::kRegional, 2500, kKeepAll, methods::lisp::kBlockPairBudget, 0},
      {Layout::kDuplicates, 2100, kKeepAll, methods::lisp::kBlockPairBudget, 0},
      {Layout::kRegional, 2500, 10, methods::lisp::kBlockPairBudget, 0},  // second pass recomputes
      {Layout::kClusters, 2600, 1000, 20000, 150},                        // blocks shrink to the budget
  };
  for (const Case& c : cases) {
    const Points p = planar_points(c.layout, c.n, 77);
    std::vector<double> z(c.n);
    for (std::size_t i = 0; i < c.n; ++i) z[i] = std::sin(p.x[i] / 50000.0) + 0.001 * static_cast<double>(i % 13);
    const std::vector<double> m = planar_distance_matrix(p.x, p.y, nullptr);
    double maxd = 0;
    for (double d : m) maxd = d > maxd ? d : maxd;
    const double cutoff = c.cutoff > 0 ? c.cutoff : maxd / 4;
    const EmpiricalVariogram exact = variogram_from_matrix(z, m, 12, nullptr, cutoff);
    ASSERT_GE(exact.dist.size(), 4u);
    for (int threads : {1, 2, 8}) {
      Context ctx(threads, Mode::normal);
      const EmpiricalVariogram fast =
          empirical_variogram_fast(ctx, p.x, p.y, z, 12, cutoff, c.max_kept, Space::kPlanar, c.block_budget);
      EXPECT_TRUE(same_variogram(exact, fast)) << layout_name(c.layout) << " n " << c.n << " threads " << threads;
    }
  }
  // The great-circle kind against its matrix.
  const Points g = lonlat_points(Layout::kClusters, 2200, 8);
  std::vector<double> z(g.size());
  for (std::size_t i = 0; i < g.size(); ++i) z[i] = g.x[i] * 0.01 + static_cast<double>(i % 5);
  const std::vector<double> m = gc_distance_matrix(g.x, g.y, nullptr);
  const EmpiricalVariogram exact = variogram_from_matrix(z, m, 10, nullptr, 300.0);
  Context ctx(8, Mode::normal);
  EXPECT_TRUE(same_variogram(exact, empirical_variogram_fast(ctx, g.x, g.y, z, 10, 300.0, 100, Space::kGreatCircle)));
}

TEST(LispVariogram, ThreadCountsGiveBitIdenticalBins) {
  const Points p = planar_points(Layout::kRegional, 5000, 9);
  std::vector<double> z(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) z[i] = std::cos(p.y[i] / 40000.0) + 1e-3 * static_cast<double>(i % 17);
  std::vector<EmpiricalVariogram> got;
  for (int threads : {1, 2, 8}) {
    Context ctx(threads, Mode::normal);
    got.push_back(empirical_variogram_fast(ctx, p.x, p.y, z, 12, 200.0, 50000, Space::kPlanar));
  }
  EXPECT_TRUE(same_variogram(got[0], got[1]));
  EXPECT_TRUE(same_variogram(got[0], got[2]));
}

TEST(LispVariogram, BlockProgressFollowsTheBlocks) {
  const Points p = planar_points(Layout::kRegional, 4100, 3);
  const std::vector<double> z(p.size(), 1.0);
  std::vector<double> fractions;
  // A clock that stands still sends no heartbeat: only the reports arrive.
  Context ctx(1, Mode::normal, [&](double f, const char* text) {
    if (text != nullptr && std::string(text) == "semivariogram") fractions.push_back(f);
    return false;
  }, [] { return std::int64_t{0}; });
  empirical_variogram_fast(ctx, p.x, p.y, z, 12, 100.0, kKeepAll, Space::kPlanar);
  // Ends 2048, 4096 and 6144 (the last block is shorter but counts 2048),
  // within the semivariogram stage from 0.06 to 0.09.
  ASSERT_EQ(fractions.size(), 3u);
  EXPECT_EQ(fractions[0], 0.06 + 0.03 * (2048.0 / 4100.0));
  EXPECT_EQ(fractions[1], 0.06 + 0.03 * (4096.0 / 4100.0));
  EXPECT_EQ(fractions[2], 0.09);
}

TEST(LispVariogramFit, NoPositivePartialSillOrNoBinsGivesNoModel) {
  EmpiricalVariogram falling;
  falling.dist = {1, 2, 3, 4, 5, 6};
  falling.gamma = {6, 5, 4, 3, 2, 1};
  falling.np = {10, 10, 10, 10, 10, 10};
  const auto fit = fit_exponential_grid(falling);
  EXPECT_FALSE(fit.ok);
  EXPECT_EQ(fit.c0, 0.0);
  EXPECT_EQ(fit.a_par, 0.0);
  EXPECT_FALSE(fit_exponential_grid(EmpiricalVariogram{}).ok);
}

TEST(LispVariogramFit, EqualRssKeepsTheSmallestRange) {
  // Weights of 1e294 to 1e300 and a zigzag of 1e8 make every candidate's rss +Inf:
  // the first candidate, a_par = maxd / 500, stays.
  EmpiricalVariogram v;
  v.dist = {1e-150, 100e-150, 200e-150, 500e-150};
  v.gamma = {0, 3e8, 1e8, 4e8};
  v.np = {1, 1, 1, 1};
  const auto fit = fit_exponential_grid(v);
  ASSERT_TRUE(fit.ok);
  EXPECT_TRUE(std::isinf(fit.rss));
  EXPECT_EQ(fit.a_par, std::exp(std::log(500e-150 / 500)));
}

TEST(LispVariogram, CancellationInBothPairLoopsGivesStatusFive) {
  const Points p = planar_points(Layout::kRegional, 3000, 4);
  const std::vector<double> z(p.size(), 2.0);
  const std::vector<double> m = planar_distance_matrix(p.x, p.y, nullptr);
  {
    CancelAt c(40);
    EXPECT_EQ(status_of([&] { variogram_from_matrix(z, m, 12, &c.ctx, 100.0); }), VELMOR_E_CANCELLED);
  }
  for (int threads : {1, 4}) {
    CancelAt c(30, threads);
    EXPECT_EQ(status_of([&] { empirical_variogram_fast(c.ctx, p.x, p.y, z, 12, 100.0, kKeepAll, Space::kPlanar); }),
              VELMOR_E_CANCELLED);
  }
  // In the second pass: the clock ticks, so every check asks the host; the
  // first call after the last block's report comes from the second pass.
  const double last = 0.06 + 0.03 * std::min(1.0, 4096.0 / 3000.0);
  bool seen = false;
  Context ctx(1, Mode::normal, [&](double f, const char*) {
    if (seen) return true;
    seen = f == last;
    return false;
  }, racing_clock);
  EXPECT_EQ(status_of([&] { empirical_variogram_fast(ctx, p.x, p.y, z, 12, 100.0, 10, Space::kPlanar); }),
            VELMOR_E_CANCELLED);
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace velmor::testing
