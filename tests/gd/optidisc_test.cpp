#include "gd/optidisc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gd/detectors.hpp"
#include "rcompat/rinterface.hpp"

#include "support/clocks.hpp"
#include "support/errors.hpp"

namespace velmor::gd {
namespace {

struct Data {
  std::vector<double> y, x;
};

// x drives y through a step, with noise, a few ties and missing x values.
Data make_data(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> u(0, 100);
  Data d;
  for (int i = 0; i < n; ++i) {
    double x = std::round(u(rng) * 10) / 10;
    if (i % 37 == 5) x = R_NaReal;
    d.x.push_back(x);
    d.y.push_back((std::isnan(x) ? 50 : (x > 40 ? 3 : 0) + x / 25) + noise(rng));
  }
  return d;
}

const std::vector<DiscMethod> kAll{DiscMethod::kEqual, DiscMethod::kNatural, DiscMethod::kQuantile,
                                   DiscMethod::kGeometric, DiscMethod::kSd};

void expect_same(const OptidiscResult& a, const OptidiscResult& b) {
  ASSERT_EQ(a.q.size(), b.q.size());
  for (std::size_t c = 0; c < a.q.size(); ++c) {
    EXPECT_TRUE(a.q[c] == b.q[c] || (std::isnan(a.q[c]) && std::isnan(b.q[c]))) << c;
  }
  EXPECT_EQ(a.best_index, b.best_index);
  EXPECT_EQ(a.breaks, b.breaks);
  EXPECT_EQ(a.rows_per_interval, b.rows_per_interval);
  EXPECT_EQ(a.stratification.codes, b.stratification.codes);
  EXPECT_EQ(a.stratification.labels, b.stratification.labels);
  ASSERT_EQ(a.failures.size(), b.failures.size());
  for (std::size_t f = 0; f < a.failures.size(); ++f) {
    EXPECT_EQ(a.failures[f].index, b.failures[f].index);
    EXPECT_EQ(a.failures[f].en, b.failures[f].en);
  }
}

TEST(Optidisc, SerialAndParallelModesAgreeBitForBit) {
  // 6000 rows: the Jenks table is built in bands on the pool, with the
  // candidates that need no table running beside its last bands.
  struct Case {
    int n;
    std::vector<std::int32_t> counts;
  };
  const Case cases[] = {{900, {2, 3, 4, 5, 6, 7, 8, 9, 10}}, {6000, {2, 5, 8}}};
  for (const Case& cs : cases) {
    const Data d = make_data(cs.n, 1);
    OptidiscOptions tolerate;
    tolerate.tolerate_failures = true;
    Context serial(1, Mode::serial);
    const OptidiscResult ref = optidisc(d.y, d.x, kAll, cs.counts, serial, tolerate);
    EXPECT_EQ(ref.q.size(), 5 * cs.counts.size());
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::to_string(cs.n) + " rows, threads " + std::to_string(threads));
      Context ctx(threads, Mode::normal);
      expect_same(optidisc(d.y, d.x, kAll, cs.counts, ctx, tolerate), ref);
    }
    // The chosen candidate's stratification is the cut of every row of x.
    EXPECT_EQ(ref.stratification.codes.size(), d.x.size());
    EXPECT_EQ(ref.stratification.codes[5], na_integer);
    EXPECT_EQ(ref.q[static_cast<std::size_t>(ref.best_index)],
              factor_q(d.y, ref.stratification.codes, ref.stratification.K).q);
  }
}

// Candidates run beside the Jenks table and after it, and every one runs to
// its end; the error reported is still the lowest-numbered candidate's.
TEST(Optidisc, LowestFailingCandidateIsReported) {
  // Two values, 0 and the smallest double above it: geometric with 1
  // interval gives a single break (status 6), quantile with 3 intervals has
  // too few representable values (status 2), and the natural candidates
  // need a table of 2 classes over 5000 rows, built in bands.
  std::vector<double> x(5000), y(5000);
  std::mt19937_64 rng(8);
  std::normal_distribution<double> noise(0, 1);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = i % 3 == 0 ? 0.0 : std::numeric_limits<double>::denorm_min();
    y[i] = noise(rng);
  }
  const std::vector<std::int32_t> counts{1, 3};
  struct Case {
    std::vector<DiscMethod> methods;
    int status;
    std::string en, zh;
  };
  const Case cases[] = {
      {{DiscMethod::kNatural, DiscMethod::kGeometric, DiscMethod::kQuantile},
       6,
       "Discretization gave a single break; GD's cut() cannot use it.",
       "离散化只得到一个断点，GD 的 cut() 无法使用。"},
      {{DiscMethod::kNatural, DiscMethod::kQuantile, DiscMethod::kGeometric},
       2,
       "Quantile discretization: too few distinct values for 3 intervals (GD's loop would not terminate).",
       "分位数离散化：不同取值太少，无法分成 3 个区间（GD 的循环不会结束）。"},
  };
  for (const Case& cs : cases) {
    for (const auto& [threads, mode] : {std::pair{1, Mode::normal}, std::pair{2, Mode::normal},
                                        std::pair{8, Mode::normal}, std::pair{8, Mode::serial}}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      Context ctx(threads, mode);
      EXPECT_VELMOR_ERROR(optidisc(y, x, cs.methods, counts, ctx), cs.status, cs.en, cs.zh);
      // Kept as failures, both are listed in candidate order.
      OptidiscOptions tolerate;
      tolerate.tolerate_failures = true;
      const OptidiscResult r = optidisc(y, x, cs.methods, counts, ctx, tolerate);
      ASSERT_EQ(r.failures.size(), 2u);
      EXPECT_EQ(r.failures[0].en, cs.en);
      EXPECT_LT(r.failures[0].index, r.failures[1].index);
    }
  }
}

// A table of one class is built without bands; the candidates that need no
// table still run beside it.
TEST(Optidisc, OneClassTableStillRunsTheOtherCandidates) {
  const Data d = make_data(5000, 6);
  const std::vector<DiscMethod> methods{DiscMethod::kNatural, DiscMethod::kEqual, DiscMethod::kQuantile};
  const std::vector<std::int32_t> counts{1};
  Context serial(1, Mode::serial);
  const OptidiscResult ref = optidisc(d.y, d.x, methods, counts, serial);
  for (int threads : {1, 8}) {
    Context ctx(threads, Mode::normal);
    const OptidiscResult r = optidisc(d.y, d.x, methods, counts, ctx);
    expect_same(r, ref);
    for (std::size_t c = 1; c < 3; ++c) EXPECT_FALSE(std::isnan(r.q[c])) << threads << " " << c;
  }
}

TEST(Optidisc, CandidateOrderAndTieBreak) {
  const Data d = make_data(300, 2);
  const std::vector<DiscMethod> methods{DiscMethod::kEqual, DiscMethod::kQuantile};
  const std::vector<std::int32_t> counts{3, 4};
  Context ctx(4, Mode::normal);
  const OptidiscResult r = optidisc(d.y, d.x, methods, counts, ctx);
  const std::pair<DiscMethod, int> order[] = {
      {DiscMethod::kEqual, 3}, {DiscMethod::kEqual, 4}, {DiscMethod::kQuantile, 3}, {DiscMethod::kQuantile, 4}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(r.q[c], candidate_q(d.y, d.x, order[c].first, order[c].second, nullptr, nullptr)) << c;
  }
  // The same candidate listed twice: the earlier wins.
  const std::vector<DiscMethod> twice{DiscMethod::kNatural, DiscMethod::kNatural};
  const OptidiscResult t = optidisc(d.y, d.x, twice, std::vector<std::int32_t>{5}, ctx);
  EXPECT_EQ(t.q[0], t.q[1]);
  EXPECT_EQ(t.best_index, 0);
  EXPECT_EQ(t.best_method, DiscMethod::kNatural);
  EXPECT_EQ(t.best_count, 5);
  std::int32_t total = 0;
  for (std::int32_t rows : t.rows_per_interval) total += rows;
  EXPECT_EQ(total, static_cast<std::int32_t>(non_missing_values(d.x).size()));
}

TEST(Optidisc, ArgumentErrors) {
  const Data d = make_data(50, 3);
  Context ctx(2, Mode::normal);
  EXPECT_VELMOR_ERROR(optidisc(d.y, std::vector<double>{1.0}, kAll, std::vector<std::int32_t>{2}, ctx), 2,
                      "The response and the explanatory variable differ in length.", "响应变量与解释变量的长度不同。");
  EXPECT_VELMOR_ERROR(optidisc(d.y, d.x, {}, std::vector<std::int32_t>{2}, ctx), 1,
                      "Optimal discretization needs at least one method and one number of intervals.",
                      "最优离散化至少需要一种方法和一个区间数。");
  EXPECT_VELMOR_ERROR(optidisc(d.y, d.x, kAll, std::vector<std::int32_t>{3, 0}, ctx), 1,
                      "The number of intervals must be at least 1.", "区间个数至少为 1。");
  const std::vector<double> all_na(50, R_NaReal);
  EXPECT_VELMOR_ERROR(optidisc(d.y, all_na, kAll, std::vector<std::int32_t>{2}, ctx), 2,
                      "Discretization: the variable has no non-missing values.", "离散化：变量没有非缺失值。");
}

TEST(Optidisc, NaCandidatesAndFailures) {
  Data d = make_data(200, 4);
  Context ctx(4, Mode::normal);
  // A missing response: every q is NA, no failure recorded.
  Data missing = d;
  missing.y[0] = R_NaReal;
  EXPECT_VELMOR_ERROR(optidisc(missing.y, missing.x, kAll, std::vector<std::int32_t>{3}, ctx), 6,
                      "No discretization candidate gives a q value (every q is NA; GD stops with an error here).",
                      "没有任何离散化候选给出 q 值（全部为 NA；GD 在此报错停止）。");

  // Geometric with count 1 on non-negative data: a single break.
  const std::vector<DiscMethod> geo{DiscMethod::kGeometric};
  EXPECT_VELMOR_ERROR(optidisc(d.y, d.x, geo, std::vector<std::int32_t>{1, 3}, ctx), 6,
                      "Discretization gave a single break; GD's cut() cannot use it.",
                      "离散化只得到一个断点，GD 的 cut() 无法使用。");
  OptidiscOptions tolerate;
  tolerate.tolerate_failures = true;
  const OptidiscResult r = optidisc(d.y, d.x, geo, std::vector<std::int32_t>{1, 3}, ctx, tolerate);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].index, 0);
  EXPECT_EQ(r.failures[0].en, "Discretization gave a single break; GD's cut() cannot use it.");
  EXPECT_EQ(r.failures[0].zh, "离散化只得到一个断点，GD 的 cut() 无法使用。");
  EXPECT_TRUE(R_IsNA(r.q[0]));
  EXPECT_EQ(r.best_index, 1);

  // Every candidate fails: the error counts them and quotes the first.
  std::vector<double> sym;
  for (int i = 0; i < 200; ++i) sym.push_back(i % 2 ? 5.0 - i % 7 : -5.0 + i % 5);
  sym[0] = -5;
  sym[1] = 5;
  EXPECT_VELMOR_ERROR(
      optidisc(d.y, sym, geo, std::vector<std::int32_t>{2, 3}, ctx, tolerate), 6,
      "No discretization candidate gives a q value: 2 cannot be computed (GD stops or never returns), the "
      "others give NA. First: Geometric discretization is undefined when |min| equals |max| (GD stops with an "
      "error).",
      "没有任何离散化候选给出 q 值:2 个无法计算(GD 报错或不终止),其余为 NA。第一个原因:当 |最小值| 等于 "
      "|最大值| 时几何间隔离散化无定义（GD 会报错停止）。");

  // Breaks that leave one value alone in an interval: NA, no failure.
  std::vector<double> x{0, 1, 2, 3, 4, 5, 6, 7, 8, 100};
  std::vector<double> y{1, 2, 1, 2, 1, 2, 1, 2, 1, 9};
  EXPECT_TRUE(R_IsNA(candidate_q(y, x, DiscMethod::kEqual, 2, nullptr, nullptr)));
  EXPECT_EQ(interval_counts(x, std::vector<double>{0, 50, 100}), (std::vector<std::int32_t>{9, 1}));
}

TEST(Optidisc, CancellationMidTable) {
  // On the racing clock every cancellation check re-sends the last record, so
  // the second check cancels while the table's bands, and the candidates
  // beside them, run, however fast the machine.
  const Data d = make_data(60000, 9);
  std::vector<std::int32_t> counts;
  for (int k = 2; k <= 10; ++k) counts.push_back(k);
  for (int threads : {1, 8}) {
    std::atomic<int> calls{0};
    Context ctx(threads, Mode::normal, [&](double, const char*) { return ++calls > 1; },
                velmor::testing::racing_clock);
    SCOPED_TRACE(threads);
    EXPECT_VELMOR_ERROR(optidisc(d.y, d.x, kAll, counts, ctx), 5, "Cancelled by the user.", "已被用户取消。");
  }
}

TEST(Optidisc, CancellationMidSearch) {
  // The quantile widening of many zeros checks for cancellation as it goes; on
  // the racing clock each check asks the host and the second answer cancels.
  // Each of these counts runs the widening to its round limit.
  std::vector<double> x(1000, 0.0), y(1001);
  x.push_back(1.0);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>(i % 13);
  const std::vector<DiscMethod> methods{DiscMethod::kEqual, DiscMethod::kQuantile};
  OptidiscOptions tolerate;
  tolerate.tolerate_failures = true;
  for (Mode mode : {Mode::serial, Mode::normal}) {
    std::atomic<int> calls{0};
    Context ctx(4, mode, [&](double, const char*) { return ++calls > 1; }, velmor::testing::racing_clock);
    std::vector<std::int32_t> counts;
    for (std::int32_t k = 9; k <= 40; ++k) counts.push_back(k);
    EXPECT_VELMOR_ERROR(optidisc(y, x, methods, counts, ctx, tolerate), 5, "Cancelled by the user.", "已被用户取消。");
    EXPECT_GE(calls.load(), 2);
  }
}

}  // namespace
}  // namespace velmor::gd
