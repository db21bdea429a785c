#include "gd/breaks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "rcompat/order.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/sequence.hpp"
#include "support/clocks.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "support/numbers.hpp"

namespace velmor::gd {
namespace {

using velmor::testing::kNaN;
using velmor::testing::kInf;

std::map<std::string, std::vector<double>> load_breaks_r() { return velmor::testing::values_by_key("gd/breaks_r.csv", 0, 2); }

std::map<std::string, std::vector<std::string>> load_labels() {
  std::map<std::string, std::vector<std::string>> m;
  std::ifstream in(velmor::testing::oracle_path("gd/cut_labels.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string key, idx, label;
    std::getline(ss, key, '\t');
    std::getline(ss, idx, '\t');
    std::getline(ss, label);
    m[key].push_back(label);
  }
  return m;
}

const char* const kSets[] = {"normal", "skewed", "zeros", "ties", "negative"};

TEST(Breaks, EqualAndQuantileEqualRExactly) {
  const auto m = load_breaks_r();
  for (const char* set : kSets) {
    const auto& x = m.at(std::string("x_") + set);
    // The many-zeros set needs thousands of widening steps for 8 classes;
    // four classes already show the widening.
    const int k_max = std::string(set) == "zeros" ? 4 : 8;
    for (int k = 1; k <= k_max; ++k) {
      const std::string tag = std::string(set) + "_" + std::to_string(k);
      EXPECT_EQ(disc(x, k, DiscMethod::kEqual), m.at("equal_" + tag)) << tag;
      EXPECT_EQ(disc(x, k, DiscMethod::kQuantile), m.at("quantile_" + tag)) << tag;
    }
  }
}

TEST(Breaks, StratifyEqualsRCut) {
  const auto m = load_breaks_r();
  const auto labels = load_labels();
  int checked = 0;
  for (const char* set : kSets) {
    const auto& x = m.at(std::string("x_") + set);
    for (int k = 1; k <= 8; ++k) {
      const std::string tag = std::string(set) + "_" + std::to_string(k);
      if (!labels.count(tag)) continue;
      const Velmor s = stratify(x, m.at("quantile_" + tag));
      const auto& codes = m.at("codes_" + tag);
      ASSERT_EQ(s.codes.size(), codes.size());
      for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(s.codes[i], static_cast<int>(codes[i])) << tag;
      EXPECT_EQ(s.labels, labels.at(tag)) << tag;
      EXPECT_EQ(s.K, static_cast<int>(labels.at(tag).size()));
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
  // A missing value gets NA; the smallest break is in the first stratum.
  const std::vector<double> x{kNaN, 1.0, 2.0, 3.0};
  const Velmor s = stratify(x, std::vector<double>{1.0, 2.0, 2.0, 3.0});
  EXPECT_EQ(s.codes, (std::vector<std::int32_t>{na_integer, 1, 1, 2}));
  EXPECT_EQ(s.K, 2);
}

// Sum of squared deviations of sorted[b..e) by two passes (independent of
// the programme's running sums).
double ssd(const std::vector<double>& v, std::size_t b, std::size_t e) {
  double mean = 0.0;
  for (std::size_t i = b; i < e; ++i) mean += v[i];
  mean /= static_cast<double>(e - b);
  double s = 0.0;
  for (std::size_t i = b; i < e; ++i) s += (v[i] - mean) * (v[i] - mean);
  return s;
}

// The least total SSD of a split of sorted v into d contiguous classes, by
// trying every split.
double best_split(const std::vector<double>& v, std::size_t b, int d) {
  if (d == 1) return ssd(v, b, v.size());
  double best = kInf;
  for (std::size_t e = b + 1; e + static_cast<std::size_t>(d - 1) <= v.size(); ++e) {
    best = std::min(best, ssd(v, b, e) + best_split(v, e, d - 1));
  }
  return best;
}

TEST(Breaks, NaturalBreaksAreOptimalSplits) {
  std::mt19937_64 rng(17);
  std::normal_distribution<double> nd(0, 5);
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<double> v(11);
    for (double& a : v) a = std::round(nd(rng) * 1000) / 1000;
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 1; k <= 5; ++k) {
      const std::vector<double> b = jenks_breaks_reference(v, k + 1);
      ASSERT_EQ(b.size(), static_cast<std::size_t>(k + 1));
      // Distinct data: the breaks are the last value of each class.
      double total = 0.0;
      std::size_t start = 0;
      for (int j = 1; j <= k; ++j) {
        const std::size_t end = static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), b[j]) - sorted.begin());
        total += ssd(sorted, start, end);
        start = end;
      }
      EXPECT_NEAR(total, best_split(sorted, 0, k), 1e-9) << "trial " << trial << " k " << k;
    }
  }
}

// The Jenks programme written out literally, row by row with the classes
// innermost and full n x d tables, independent of the library's loop order.
std::vector<double> jenks_literal(std::vector<double> x, int nbreaks) {
  std::sort(x.begin(), x.end());
  std::vector<double> distinct = x;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const int n = static_cast<int>(x.size());
  const int d = std::min(static_cast<int>(distinct.size()), nbreaks - 1);
  std::vector<std::vector<int>> L(n + 1, std::vector<int>(d + 1, 1));
  std::vector<std::vector<double>> V(n + 1, std::vector<double>(d + 1, 3.4028234663852886e38));
  for (int j = 1; j <= d; ++j) V[1][j] = 0.0;
  for (int l = 2; l <= n; ++l) {
    double s1 = 0, s2 = 0, w = 0, v = 0;
    for (int m = 1; m <= l; ++m) {
      const int i = l - m + 1;
      s2 = std::fma(x[i - 1], x[i - 1], s2);
      s1 = s1 + x[i - 1];
      w = w + 1;
      v = s2 - (s1 * s1) / w;
      if (i > 1 && d >= 2) {
        for (int j = 2; j <= d; ++j) {
          if (V[l][j] >= v + V[i - 1][j - 1]) {
            L[l][j] = i;
            V[l][j] = v + V[i - 1][j - 1];
          }
        }
      }
    }
    L[l][1] = 1;
    V[l][1] = v;
  }
  std::vector<int> c(d + 1);
  c[d] = n;
  for (int j = d; j >= 2; --j) c[j - 1] = L[c[j]][j] - 1;
  std::vector<double> b{x[0]};
  for (int j = 1; j <= d; ++j) b.push_back(x[c[j] - 1]);
  return b;
}

TEST(Breaks, JenksTableEqualsReferenceForEveryClassCount) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0, 100);
  std::vector<std::vector<double>> sets;
  std::vector<double> random(300), tied(200), few(150);
  for (double& a : random) a = u(rng);
  for (double& a : tied) a = std::floor(u(rng) / 10);
  for (std::size_t i = 0; i < few.size(); ++i) few[i] = i % 3 == 0 ? 1.5 : (i % 3 == 1 ? -2.0 : 7.0);
  // Signed zeros and far-apart magnitudes, and lengths on either side of the
  // blocks of rows the table is filled in.
  std::vector<double> extremes(37);
  for (std::size_t i = 0; i < extremes.size(); ++i) extremes[i] = std::floor(u(rng)) - 50.0;
  extremes[11] = -0.0;
  extremes[12] = 0.0;
  extremes[20] = 1e15;
  extremes[21] = -1e15;
  sets = {random, tied, few, {4.0}, extremes, {1.0, 2.0}, {3.0, 1.0, 2.0}, {5.0, 1.0, 4.0, 2.0, 3.0}};
  for (const auto& v : sets) {
    const JenksTable table(v, 12);
    for (int nb = 2; nb <= 13; ++nb) {
      const std::vector<double> want = jenks_literal(v, nb);
      EXPECT_EQ(jenks_breaks_reference(v, nb), want) << v.size() << " " << nb;
      EXPECT_EQ(table.breaks(nb), want) << v.size() << " " << nb;
    }
  }
  // With infinite values the sums of squares turn NaN; table and reference
  // still agree, on the breaks or on the backtracking error.
  std::vector<double> infinite = extremes;
  infinite[3] = kInf;
  infinite[9] = -kInf;
  const JenksTable inf_table(infinite, 6);
  for (int nb = 2; nb <= 7; ++nb) {
    std::vector<double> a, b;
    const velmor::testing::Failure fa = velmor::testing::failure_of([&] { a = inf_table.breaks(nb); });
    const velmor::testing::Failure fb = velmor::testing::failure_of([&] { b = jenks_breaks_reference(infinite, nb); });
    EXPECT_EQ(fa.status, fb.status) << nb;
    EXPECT_EQ(fa.en, fb.en) << nb;
    EXPECT_EQ(fa.zh, fb.zh) << nb;
    EXPECT_EQ(a, b) << nb;
  }
  // Three distinct values asked for 5 intervals: 3 classes, 4 breaks.
  EXPECT_EQ(disc(few, 5, DiscMethod::kNatural).size(), 4u);
  // A single value: two equal breaks.
  EXPECT_EQ(disc(std::vector<double>{4.0, 4.0}, 3, DiscMethod::kNatural), (std::vector<double>{4.0, 4.0}));
  // Hand-derived with ties: {0,0,0,1,2} in 3 classes splits after rows 3 and
  // 4 (cost 0), so the breaks repeat the value 0.
  EXPECT_EQ(jenks_breaks_reference(std::vector<double>{2, 0, 1, 0, 0}, 4), (std::vector<double>{0, 0, 1, 2}));
  const JenksTable seven(random, 7);
  EXPECT_EQ(seven.breaks(4), jenks_breaks_reference(random, 4));
  EXPECT_VELMOR_ERROR(seven.breaks(9), 7, "JenksTable: more classes requested than computed.",
                      "JenksTable：请求的类别数超过已计算的数目。");
  EXPECT_VELMOR_ERROR(jenks_breaks_reference(random, 1), 1, "Natural breaks need at least two breaks (one interval).",
                      "自然断点法至少需要两个断点（一个区间）。");
  EXPECT_VELMOR_ERROR(jenks_breaks_reference(std::vector<double>{}, 3), 2,
                      "Natural breaks: the variable has no non-missing values.", "自然断点法：变量没有非缺失值。");
}

// Large enough tables are filled band by band on the pool; every thread
// count, and the serial run mode, must give the serial table bit for bit.
TEST(Breaks, JenksTableParallelBandsEqualSerialTable) {
  std::mt19937_64 rng(57);
  std::normal_distribution<double> g(0, 10);
  std::uniform_real_distribution<double> u(0, 100);
  std::vector<std::vector<double>> sets;
  std::vector<double> normal(6001), tied(4500), odd(4097), infinite(4200);
  for (double& a : normal) a = g(rng);
  for (double& a : tied) a = std::floor(u(rng) / 3);
  for (double& a : odd) a = std::round(g(rng) * 100) / 100;
  for (double& a : infinite) a = u(rng);
  infinite[7] = kInf;
  infinite[900] = -kInf;
  sets = {normal, tied, odd, infinite};
  for (const auto& v : sets) {
    const JenksTable serial(v, 7);
    const auto bits = [](std::span<const double> t) {
      std::vector<std::uint64_t> b(t.size());
      std::memcpy(b.data(), t.data(), t.size() * sizeof(double));
      return b;
    };
    const std::vector<std::uint64_t> want = bits(serial.lower_limits());
    // Every cell is written (nothing is filled beforehand): a first row of
    // the last class lies between 1 and its own row.
    const std::span<const double> lower = serial.lower_limits();
    ASSERT_EQ(lower.size(), v.size() * 7);
    for (std::size_t cell = 0; cell < lower.size(); ++cell) {
      const double row = static_cast<double>(cell % v.size() + 1);
      ASSERT_TRUE(lower[cell] >= 1 && lower[cell] <= row && lower[cell] == std::floor(lower[cell])) << cell;
    }
    for (const auto& [threads, mode] : {std::pair{1, Mode::normal}, std::pair{2, Mode::normal},
                                        std::pair{8, Mode::normal}, std::pair{8, Mode::serial}}) {
      Context ctx(threads, mode, nullptr);
      const JenksTable t(v, 7, &ctx);
      EXPECT_EQ(bits(t.lower_limits()), want) << v.size() << " threads " << threads;
    }
  }
}

// The table counts distinct values on its sorted copy; the count must be
// R's unique's (-0 and 0 one value, each infinity one value, a NaN one value
// though the sort drops it), and the classes it caps must follow.
TEST(Breaks, JenksTableDistinctCountEqualsUnique) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> cases = {
      {3.0},
      {0.0, -0.0, 0.0, -0.0},
      {2, -0.0, 1, 0.0, 1, 2, 2},
      {kInf, -kInf, 5, kInf, -kInf, -0.0},
      {1, nan, 2, nan},
      {R_NaReal, 4, 4},
  };
  for (const auto& v : cases) {
    const JenksTable t(v, 6);
    const auto want = static_cast<std::int32_t>(r::unique(v).size());
    EXPECT_EQ(t.distinct_count(), want) << v.size();
    EXPECT_EQ(t.sorted_values().size(), r::sort(v, false, r::NaLast::remove).size());
    EXPECT_EQ(t.classes_computed(), std::min(want, 6));
  }
}

TEST(Breaks, JenksTableParallelBandsStopOnCancellation) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> v(60000);
  for (double& a : v) a = u(rng);
  // On the racing clock every cancellation check calls back: the fourth call
  // cancels mid-table, however fast the machine.
  std::atomic<int> calls{0};
  Context ctx(8, Mode::normal, [&](double, const char*) { return ++calls > 3; }, velmor::testing::racing_clock);
  EXPECT_VELMOR_ERROR(JenksTable t(v, 10, &ctx), 5, "Cancelled by the user.", "已被用户取消。");
}

TEST(Breaks, GeometricRule) {
  const std::vector<double> pos{0, 1, 3, 9, 20, 50};
  const auto b4 = disc(pos, 4, DiscMethod::kGeometric);
  ASSERT_EQ(b4.size(), 4u);
  EXPECT_NEAR(b4.front(), 0.0, 1e-12);
  EXPECT_NEAR(b4.back(), 50.0, 1e-12);
  EXPECT_EQ(disc(pos, 1, DiscMethod::kGeometric).size(), 1u);
  // Geometric sequence 0..7 in 4 steps: (8)^(1/3) = 2, so 0, 1, 3, 7.
  const auto g = geometric_sequence(0, 7, 4);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_NEAR(g[1], 1.0, 1e-12);
  EXPECT_NEAR(g[2], 3.0, 1e-12);
  EXPECT_TRUE(geometric_sequence(0, 7, 0).empty());
  // All negative: from about -10 to about +2, k + 1 breaks, no zero.
  const std::vector<double> neg{-10, -6, -3, -2};
  const auto bn = disc(neg, 4, DiscMethod::kGeometric);
  ASSERT_EQ(bn.size(), 5u);
  EXPECT_NEAR(bn.front(), -10.0, 1e-9);
  EXPECT_NEAR(bn.back(), 2.0, 1e-9);
  for (double b : bn) EXPECT_NE(b, 0.0);
  for (std::size_t i = 1; i < bn.size(); ++i) EXPECT_LT(bn[i - 1], bn[i]);
  EXPECT_VELMOR_ERROR(disc(std::vector<double>{-5, 0, 5}, 3, DiscMethod::kGeometric), 2,
                      "Geometric discretization is undefined when |min| equals |max| (GD stops with an error).",
                      "当 |最小值| 等于 |最大值| 时几何间隔离散化无定义（GD 会报错停止）。");
}

TEST(Breaks, StandardDeviationRule) {
  std::vector<double> v;
  for (int i = 0; i < 101; ++i) v.push_back(i);  // mean 50, sd about 29.3: all candidates inside
  const double mu = 50.0;
  const double sd = std::sqrt(858.5);  // var of 0..100 = 101*102/12
  const auto b3 = disc(v, 3, DiscMethod::kSd);
  ASSERT_EQ(b3.size(), 4u);
  EXPECT_EQ(b3[0], 0.0);
  EXPECT_NEAR(b3[1], mu - sd / 2, 1e-9);
  EXPECT_NEAR(b3[2], mu + sd / 2, 1e-9);
  EXPECT_EQ(b3[3], 100.0);
  const auto b4 = disc(v, 4, DiscMethod::kSd);
  ASSERT_EQ(b4.size(), 5u);
  EXPECT_NEAR(b4[1], mu - sd, 1e-9);
  EXPECT_EQ(b4[2], mu);
  EXPECT_NEAR(b4[3], mu + sd, 1e-9);
  const auto b8 = disc(v, 8, DiscMethod::kSd);
  ASSERT_EQ(b8.size(), 9u);
  EXPECT_NEAR(b8[1], mu - 1.5 * sd, 1e-9);
  EXPECT_NEAR(b8[7], mu + 1.5 * sd, 1e-9);
  // Constant variable: k = 1 gives mn and mx; k = 2 passes the bound.
  EXPECT_EQ(disc(std::vector<double>{3, 3, 3}, 1, DiscMethod::kSd), (std::vector<double>{3, 3}));
  EXPECT_VELMOR_ERROR(disc(std::vector<double>{3, 3, 3}, 2, DiscMethod::kSd), 2,
                      "Standard-deviation discretization cannot give 2 intervals for this variable (GD's loop would "
                      "not terminate).",
                      "标准差离散化无法为该变量给出 2 个区间（GD 的循环不会结束）。");
}

TEST(Breaks, QuantileGuard) {
  const std::string too_few = "Quantile discretization: too few distinct values for 2 intervals (GD's loop would not terminate).";
  const std::string too_few_zh = "分位数离散化：不同取值太少，无法分成 2 个区间（GD 的循环不会结束）。";
  // A constant: one representable value.
  EXPECT_VELMOR_ERROR(disc(std::vector<double>{4, 4, 4}, 2, DiscMethod::kQuantile), 2, too_few, too_few_zh);
  // Two adjacent doubles hold 2 values, not 3.
  const double a = 1.0, b = std::nextafter(1.0, 2.0);
  EXPECT_VELMOR_ERROR(disc(std::vector<double>{a, a, a, b}, 2, DiscMethod::kQuantile), 2, too_few, too_few_zh);
  EXPECT_EQ(disc(std::vector<double>{a, a, a, b}, 1, DiscMethod::kQuantile), (std::vector<double>{a, b}));
  // {0, +Inf}: interpolation only reaches 0 and Inf, so 2 classes cannot be
  // had (the loop would never end).
  EXPECT_VELMOR_ERROR(disc(std::vector<double>{0, kInf}, 2, DiscMethod::kQuantile), 2, too_few, too_few_zh);
  EXPECT_EQ(velmor::testing::status_of([] { disc(std::vector<double>{kInf, kInf}, 1, DiscMethod::kQuantile); }), 2);
  // Loops that do end with infinite extremes keep their result: -Inf next to
  // +Inf interpolates to NaN, a third value.
  const auto nan_break = disc(std::vector<double>{-kInf, -kInf, kInf}, 2, DiscMethod::kQuantile);
  ASSERT_EQ(nan_break.size(), 3u);
  EXPECT_TRUE(std::isnan(nan_break[1]));
  const auto widened = disc(std::vector<double>{0, 0, 1, kInf}, 3, DiscMethod::kQuantile);
  ASSERT_EQ(widened.size(), 4u);
  EXPECT_EQ(widened.back(), kInf);
  // The widening loop polls cancellation.
  std::vector<double> zeros(1000, 0.0);
  zeros.push_back(1.0);
  Context ctx(1, Mode::normal, [](double, const char*) { return true; });
  EXPECT_VELMOR_ERROR(disc(zeros, 3, DiscMethod::kQuantile, nullptr, &ctx), 5, "Cancelled by the user.", "已被用户取消。");
}

// GD's widening loop as written: one more probability per round, the
// quantiles of the unsorted values each time; nullopt past `rounds`.
std::optional<std::vector<double>> plain_widening(const std::vector<double>& v, int k, int rounds) {
  const double need = k + 1.0;
  double N = static_cast<double>(velmor::r::unique(velmor::r::quantile7(
                                                        v, velmor::r::seq_default_length_out(0, 1, need), false))
                                     .size());
  for (int round = 0; round < rounds; ++round) {
    N = N + 1.0;
    std::vector<double> d =
        velmor::r::unique(velmor::r::quantile7(v, velmor::r::seq_default_length_out(0, 1, N), false));
    if (static_cast<double>(d.size()) >= need) return d;
  }
  return std::nullopt;
}

TEST(Breaks, QuantileWideningHasARoundLimit) {
  // Within the limit the breaks are those of GD's loop: 1000 zeros and a
  // single one need about 1000 rounds per interpolated break.
  std::vector<double> zeros(1000, 0.0);
  zeros.push_back(1.0);
  std::vector<double> shuffled = zeros;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(5));
  for (const auto* v : {&zeros, &shuffled}) {
    for (int k : {2, 3, 4}) {
      const auto expected = plain_widening(*v, k, 5000);
      ASSERT_TRUE(expected.has_value()) << k;
      EXPECT_EQ(disc(*v, k, DiscMethod::kQuantile), *expected) << k;
    }
  }
  // Beyond it the rule fails (status 6) instead of running for hours: few
  // distinct values among many rows.
  std::vector<double> many(100000, 0.0);
  many.push_back(1.0);
  std::vector<double> three(50000);
  for (std::size_t i = 0; i < three.size(); ++i) three[i] = static_cast<double>(i * 7 % 3);
  struct Case {
    const std::vector<double>* v;
    int k;
  } cases[] = {{&zeros, 8}, {&many, 5}, {&three, 5}, {&three, 7}};
  for (const Case& c : cases) {
    const std::string k = std::to_string(c.k);
    EXPECT_VELMOR_ERROR(disc(*c.v, c.k, DiscMethod::kQuantile), 6,
                        "Quantile discretization: " + k +
                            " intervals not reached within 5000 widening rounds (too few distinct values among the rows).",
                        "分位数离散化：扩展 5000 轮后仍未得到 " + k + " 个区间（各行的不同取值太少）。");
  }
}

TEST(Breaks, CommonErrorsAndNames) {
  const std::vector<double> nans{kNaN, kNaN};
  EXPECT_VELMOR_ERROR(disc(nans, 0, DiscMethod::kEqual), 1, "The number of intervals must be at least 1.",
                      "区间个数至少为 1。");
  EXPECT_VELMOR_ERROR(disc(nans, 2, static_cast<DiscMethod>(9)), 2,
                      "Discretization: the variable has no non-missing values.", "离散化：变量没有非缺失值。");
  EXPECT_VELMOR_ERROR(disc(std::vector<double>{1, 2}, 2, static_cast<DiscMethod>(-1)), 7,
                      "Unknown discretization method.", "未知的离散化方法。");
  // An infinite value makes the equal rule fail in seq.
  EXPECT_EQ(velmor::testing::status_of([] { disc(std::vector<double>{1, kInf}, 2, DiscMethod::kEqual); }), 1);
  EXPECT_EQ(disc(std::vector<double>{5, 5}, 3, DiscMethod::kEqual), (std::vector<double>{5, 5, 5, 5}));

  const char* names[] = {"equal", "natural", "quantile", "geometric", "sd"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::string(disc_method_name(static_cast<DiscMethod>(i))), names[i]);
    EXPECT_EQ(parse_disc_method(names[i]), static_cast<DiscMethod>(i));
  }
  EXPECT_EQ(std::string(disc_method_name(static_cast<DiscMethod>(5))), "?");
  EXPECT_FALSE(parse_disc_method("Equal").has_value());
  EXPECT_FALSE(parse_disc_method(" sd").has_value());
  EXPECT_FALSE(parse_disc_method("").has_value());
}

}  // namespace
}  // namespace velmor::gd
