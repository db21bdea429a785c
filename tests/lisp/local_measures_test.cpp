/*
 * Checks the lisp window measures against R fixtures and hand-built cases: equal-count class codes
 * with their fallback, the underscore-first label order, crossing two classings into one, the pair
 * and single q detectors, the cleanup of non-finite q and p, and the regression-tree zones behind
 * local_omega. Expected q and p values go through expect_q_p, which compares bit patterns rather
 * than using ==. The tree tests compare zones with R's leaves, with a direct rstats::rpart run
 * under full controls, and with serial runs on pool threads. They also require failures to surface
 * as internal-error statuses or as Error and Cancelled exceptions.
 */
#include "methods/lisp/local_measures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/thread_pool.hpp"
#include "learners/rpart/rpart.hpp"
#include "local_fixtures.hpp"
#include "rcompat/rinterface.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"

namespace velmor::methods::lisp {
namespace {

using velmor::testing::same_bits;

// Uses EXPECT rather than ASSERT, so p is still checked and printed when q already differs.
void expect_q_p(gd::FactorQ got, gd::FactorQ want, const std::string& what) {
  EXPECT_TRUE(same_bits(got.q, want.q)) << what << ": q " << got.q << " vs " << want.q;
  EXPECT_TRUE(same_bits(got.p, want.p)) << what << ": p " << got.p << " vs " << want.p;
}

// ---------------------------------------------------------------- class codes

TEST(ClassCodes, EqualRCutOfQuantileBreaksWithTheMedianFallback) {
  const auto windows = lisp_test::class_windows();
  const auto expected = lisp_test::class_codes_r();
  ASSERT_FALSE(expected.empty());
  for (const auto& [key, want] : expected) {
    const std::vector<double>& x = windows.at(key.first);
    // The -7 sentinels let the failure branch confirm that class_codes leaves both outputs
    // untouched when it returns false.
    std::vector<std::int32_t> codes{-7};
    std::int32_t K = -7;
    // key.second is the requested class count k; the returned K may be smaller, which is checked
    // below.
    const bool ok = class_codes(x, key.second, codes, K);
    const std::string what = key.first + " k=" + std::to_string(key.second);
    ASSERT_EQ(ok, want.ok) << what;
    if (ok) {
      EXPECT_EQ(K, want.K) << what;
      EXPECT_LE(K, key.second) << what;
      EXPECT_EQ(codes, want.codes) << what;
    } else {
      EXPECT_EQ(K, -7) << what;  // outputs untouched
      EXPECT_EQ(codes, std::vector<std::int32_t>{-7}) << what;
    }
  }
}

TEST(ClassCodes, CollapsedQuantilesAndConstantWindows) {
  struct Case {
    std::vector<double> x;
    int k;
    bool ok;
    std::int32_t K;
  };
  // half holds 15 zeros and then 15 ones; skew holds 20 zeros and then 10 ones.
  std::vector<double> half(30, 0.0), skew(30, 0.0);
  std::fill(half.begin() + 15, half.end(), 1.0);
  std::fill(skew.begin() + 20, skew.end(), 1.0);
  const std::vector<Case> cases{
      {half, 3, true, 2},                      // quantiles {0, 1}; fallback {0, 0.5, 1}
      {skew, 4, false, 0},                     // fallback {0, 0, 1} collapses too
      {std::vector<double>(30, 4.0), 3, false, 0},  // constant
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> codes;
    std::int32_t K = 0;
    // ASSERT stops the loop at the first case whose success flag differs.
    ASSERT_EQ(class_codes(c.x, c.k, codes, K), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(K, c.K);
    // Breaks {0, 0.5, 1}: the zeros in class 1 (lowest break included), the ones in class 2.
    for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_EQ(codes[i], c.x[i] == 0.0 ? 1 : 2);
  }
  const std::vector<double> y(30, 1.0);
  // A constant explanatory variable cannot be classed, so local_q_single is expected to give q 0
  // and p 1 whatever the response is.
  expect_q_p(local_q_single(y, std::vector<double>(30, 4.0), 4), {0.0, 1.0}, "constant variable");
}

// ------------------------------------------------------------- label order

TEST(CollateUnderscoreFirst, UnderscoreBeforeEveryByteOtherwiseByteOrder) {
  struct Case {
    const char* s;
    const char* t;
    bool less;
  };
  const Case cases[] = {
      {"1_10", "1_2", true},   // byte order of 1 and 2
      {"1_2", "10_1", true},   // '_' before '0'
      {"10_1", "1_2", false},
      {"10", "4", true},       // text order, not numeric
      {"1", "1_2", true},      // prefix first
      {"1_2", "1", false},
      {"a", "a", false},
      {"_", "\x01", true},     // '_' before even a smaller byte
      {"\x01", "_", false},
      {"\xc3", "a", false},    // bytes compare unsigned
      {"a", "\xc3", true},
  };
  // The comparison is a strict less-than, so equal strings give false.
  for (const Case& c : cases) EXPECT_EQ(collate_underscore_first(c.s, c.t), c.less) << c.s << " vs " << c.t;
}

// ------------------------------------------------------------- crossed classes

TEST(InteractionCodes, NineOrFewerClassesAreCodedDirectly) {
  // Rows run i = 1..3 outer and j = 1..9 inner, so row r holds i = r/9 + 1 and j = r%9 + 1.
  std::vector<std::int32_t> a, b;
  for (std::int32_t i = 1; i <= 3; ++i)
    for (std::int32_t j = 1; j <= 9; ++j) {
      a.push_back(i);
      b.push_back(j);
    }
  std::vector<std::int32_t> codes;
  std::int32_t L = 0;
  interaction_codes(a, 3, b, 9, codes, L);
  EXPECT_EQ(L, 27);
  // With both sides at nine classes or fewer, the code is (a-1)*9 + b; for example row 10 has a =
  // 2, b = 2, giving 9 + 2 = 11 = r + 1.
  for (std::size_t r = 0; r < codes.size(); ++r) EXPECT_EQ(codes[r], static_cast<std::int32_t>(r) + 1);
  // Unused codes are empty groups: K_a = 2, K_b = 2 still gives L = 18.
  interaction_codes(std::vector<std::int32_t>{1, 2}, 2, std::vector<std::int32_t>{2, 1}, 2, codes, L);
  // The stride stays 9 even when K_b is 2: (1,2) gives 2, (2,1) gives 10, and L = 2*9 = 18.
  EXPECT_EQ(L, 18);
  EXPECT_EQ(codes, (std::vector<std::int32_t>{2, 10}));
}

TEST(InteractionCodes, TenClassesJoinLabelsInUnderscoreFirstOrder) {
  // Labels 1_10, 1_2, 10_1, 2_1, 10_10.
  const std::vector<std::int32_t> a{10, 1, 2, 1, 10, 1};
  const std::vector<std::int32_t> b{1, 2, 1, 10, 10, 2};
  std::vector<std::int32_t> codes;
  std::int32_t L = 0;
  interaction_codes(a, 10, b, 10, codes, L);
  // Only the labels present are ranked, by collate_underscore_first: 1_10 = 1, 1_2 = 2, 10_1 = 3,
  // 10_10 = 4, 2_1 = 5. The repeated 1_2 row therefore gets 2 both times.
  EXPECT_EQ(L, 5);
  EXPECT_EQ(codes, (std::vector<std::int32_t>{3, 2, 5, 1, 4, 2}));
  // Either side above nine takes the joined labels.
  interaction_codes(std::vector<std::int32_t>{1, 2}, 2, std::vector<std::int32_t>{10, 1}, 10, codes, L);
  EXPECT_EQ(L, 2);
  EXPECT_EQ(codes, (std::vector<std::int32_t>{1, 2}));  // 1_10 before 2_1
}

TEST(InteractionCodes, LengthMismatchIsInternal) {
  std::vector<std::int32_t> codes;
  std::int32_t L = 0;
  // Inputs of lengths 2 and 1 must be reported with the internal-error status.
  EXPECT_EQ(velmor::testing::status_of(
                [&] { interaction_codes(std::vector<std::int32_t>{1, 2}, 2, std::vector<std::int32_t>{1}, 2, codes, L); }),
            VELMOR_E_INTERNAL);
}

TEST(LocalQPair, ConstantResponseOrCollapsedVariableGivesZeroAndOne) {
  const auto windows = lisp_test::class_windows();
  const auto& x1 = windows.at("random");
  // x2 is x1 reversed: the two share their values but not their order, and both still class into
  // four groups (asserted below).
  std::vector<double> x2(x1.rbegin(), x1.rend());
  expect_q_p(local_q_pair(std::vector<double>(x1.size(), 3.0), x1, x2, 4), {0.0, 1.0}, "constant y");
  expect_q_p(local_q_pair(x1, x1, std::vector<double>(x1.size(), 1.0), 4), {0.0, 1.0}, "constant partner");
  // Otherwise the detector's q of the crossed classes.
  std::vector<std::int32_t> a, b, crossed;
  std::int32_t Ka = 0, Kb = 0, L = 0;
  ASSERT_TRUE(class_codes(x1, 4, a, Ka));
  ASSERT_TRUE(class_codes(x2, 4, b, Kb));
  interaction_codes(a, Ka, b, Kb, crossed, L);
  std::vector<double> yy(x1.size());
  // With y = 2*x1 + x2 neither shortcut applies, so local_q_pair must equal class_codes, then
  // interaction_codes, then gd_q_lisp, then sanitize_q_p, done by hand.
  for (std::size_t i = 0; i < yy.size(); ++i) yy[i] = x1[i] * 2.0 + x2[i];
  expect_q_p(local_q_pair(yy, x1, x2, 4), sanitize_q_p(gd::gd_q_lisp(yy, crossed, L)), "pair");
}

TEST(SanitizeQP, EachNonFiniteValueOnItsOwn) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    gd::FactorQ in, out;
  };
  // Each field is replaced on its own: a non-finite q becomes 0, a non-finite p becomes 1, and
  // finite values pass through. R's NA real counts as non-finite.
  const Case cases[] = {
      {{R_NaReal, R_NaReal}, {0.0, 1.0}}, {{nan, 0.2}, {0.0, 0.2}}, {{0.4, nan}, {0.4, 1.0}},
      {{inf, -inf}, {0.0, 1.0}},          {{0.3, 0.01}, {0.3, 0.01}},
  };
  for (const Case& c : cases) expect_q_p(sanitize_q_p(c.in), c.out, "sanitize");
}

// ------------------------------------------------------- regression-tree zones

TEST(RpartZones, SameLeavesAsRNumberedByTextOrder) {
  const auto trees = lisp_test::tree_windows();
  // The tree CSV holds exactly three windows.
  ASSERT_EQ(trees.size(), 3u);
  for (const auto& [name, w] : trees) {
    for (const int xval : {0, 10}) {
      std::vector<std::int32_t> zones;
      std::int32_t L = 0;
      ASSERT_TRUE(rpart_zones(w.y, w.spans(), w.names, xval, 1, zones, L, nullptr)) << name;
      EXPECT_EQ(zones, w.zones.at(xval)) << name << " xval " << xval;
      // L must equal the number of distinct R leaves, not the largest leaf number.
      const std::set<std::int32_t> leaves(w.where.at(xval).begin(), w.where.at(xval).end());
      EXPECT_EQ(L, static_cast<std::int32_t>(leaves.size())) << name;
      // The cross-validated tree is the same tree.
      EXPECT_EQ(w.zones.at(0), w.zones.at(xval)) << name;
    }
    // The expected omega takes L as the largest zone number, which assumes the zones are numbered
    // 1..L without gaps.
    const gd::FactorQ want = sanitize_q_p(gd::gd_q_lisp(w.y, w.zones.at(0), *std::max_element(w.zones.at(0).begin(), w.zones.at(0).end())));
    expect_q_p(local_omega(w.y, w.spans(), w.names, 0, nullptr), want, name);
    expect_q_p(local_omega(w.y, w.spans(), w.names, 10, nullptr), want, name + " xval 10");
  }
}

// The leaves of rpart with lisp's full controls (four competitors, five
// surrogates, no folds), as a partition of the rows.
std::vector<std::int32_t> full_control_leaves(const lisp_test::TreeWindow& w) {
  // Builds the rpart input directly from the fixture, so the zones can be checked against a tree
  // with full competitor and surrogate searches.
  rstats::RpartData data;
  data.y = w.y;
  for (std::size_t v = 0; v < w.xs.size(); ++v) data.predictors.push_back({w.names[v], w.xs[v], 0});
  rstats::RpartControl control;
  control.cp = 0.01;
  control.maxcompete = 4;
  control.maxsurrogate = 5;
  control.usesurrogate = 2;
  control.xval = 0;
  control.maxdepth = 30;
  return rstats::rpart(data, control, nullptr, nullptr).where();
}

// Compares groupings regardless of their labels: every pair of rows must be together in a exactly
// when it is together in b. An ASSERT failure returns only from this helper.
void expect_same_partition(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b,
                           const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      ASSERT_EQ(a[i] == a[j], b[i] == b[j]) << what << " rows " << i << ", " << j;
    }
  }
}

TEST(RpartZones, LeavesEqualTheFullControlsWithAndWithoutMissingValues) {
  // Without a missing predictor value the zones skip the competitor and
  // surrogate searches; with one (NaN, or an infinite value, which the tree
  // also takes as missing) the surrogates send those rows as R does.
  for (const auto& [name, fixture] : lisp_test::tree_windows()) {
    for (const int missing : {0, 1, 2}) {
      lisp_test::TreeWindow w = fixture;
      if (missing > 0) {
        // Rows 3, 10, 17 and so on get a missing value in the predictor chosen by the row index
        // modulo the number of predictors.
        for (std::size_t i = 3; i < w.y.size(); i += 7) {
          // Setting 1 writes NaN, setting 2 writes infinity, and setting 0 leaves the fixture
          // unchanged.
          w.xs[i % w.xs.size()][i] = missing == 1 ? std::nan("") : std::numeric_limits<double>::infinity();
        }
      }
      std::vector<std::int32_t> zones;
      std::int32_t L = 0;
      const std::string what = name + " missing " + std::to_string(missing);
      ASSERT_TRUE(rpart_zones(w.y, w.spans(), w.names, 0, 1, zones, L, nullptr)) << what;
      const std::vector<std::int32_t> where = full_control_leaves(w);
      expect_same_partition(zones, where, what);
      // L must match the number of distinct leaves in the full-control run.
      EXPECT_EQ(L, static_cast<std::int32_t>(std::set<std::int32_t>(where.begin(), where.end()).size())) << what;
    }
  }
}

TEST(RpartZones, TwoDigitLeavesSortBeforeOneDigitLeaves) {
  // Hand check of the fixture: leaves 10, 12, 13, 3, 5, 7, 8 take zones 1..7.
  const auto trees = lisp_test::tree_windows();
  const auto& w = trees.at("tree3");
  const auto& where = w.where.at(0);
  const auto& zones = w.zones.at(0);
  const std::pair<int, int> expected[] = {{10, 1}, {12, 2}, {13, 3}, {3, 4}, {5, 5}, {7, 6}, {8, 7}};
  for (const auto& [leaf, zone] : expected) {
    // Only the first row found in each leaf is checked against its zone.
    const auto it = std::find(where.begin(), where.end(), leaf);
    ASSERT_NE(it, where.end()) << leaf;
    EXPECT_EQ(zones[static_cast<std::size_t>(it - where.begin())], zone) << leaf;
  }
}

TEST(RpartZones, TreesThatCannotSplitGiveZeroAndOne) {
  const auto trees = lisp_test::tree_windows();
  const auto& w = trees.at("tree2");
  // Fewer rows than minsplit: a single leaf.
  const std::vector<double> y15(w.y.begin(), w.y.begin() + 15);
  const std::vector<double> x15(w.xs[0].begin(), w.xs[0].begin() + 15);
  std::vector<std::int32_t> zones{-1};
  std::int32_t L = -1;
  // On false, L keeps its -1 sentinel.
  EXPECT_FALSE(rpart_zones(y15, {x15}, {"x1"}, 0, 1, zones, L, nullptr));
  EXPECT_EQ(L, -1);
  // local_omega turns the single-leaf outcome into q 0 and p 1, even with ten folds.
  expect_q_p(local_omega(y15, {x15}, {"x1"}, 10, nullptr), {0.0, 1.0}, "one leaf");
  // A constant response: no split.
  expect_q_p(local_omega(std::vector<double>(w.y.size(), 2.0), w.spans(), w.names, 0, nullptr), {0.0, 1.0},
             "constant y");
  // rpart's own refusal (no predictor) is a measured outcome, not a failure.
  expect_q_p(local_omega(w.y, {}, {}, 0, nullptr), {0.0, 1.0}, "no variable");
}

TEST(RpartZones, RowsLeftOutOfTheTreeAreAnInternalError) {
  const auto trees = lisp_test::tree_windows();
  auto w = trees.at("tree2");
  w.y[5] = R_NaReal;  // rpart drops the row from its leaf list
  std::vector<std::int32_t> zones;
  std::int32_t L = 0;
  // The dropped row must surface as the internal-error status.
  EXPECT_EQ(velmor::testing::status_of([&] { rpart_zones(w.y, w.spans(), w.names, 0, 1, zones, L, nullptr); }),
            VELMOR_E_INTERNAL);
}

TEST(RpartZones, NamesAndVariablesMustMatch) {
  const auto trees = lisp_test::tree_windows();
  const auto& w = trees.at("tree2");
  // One name against the fixture's predictor spans must throw Error.
  EXPECT_THROW(local_omega(w.y, w.spans(), {"x1"}, 0, nullptr), Error);
}

TEST(RpartZones, CancellationInsideTheTreeReachesTheCaller) {
  const auto trees = lisp_test::tree_windows();
  const auto& w = trees.at("tree3");
  // The host callback always answers true, so the first cancellation check inside the tree
  // cancels. Cancelled must then reach this caller with VELMOR_E_CANCELLED instead of being turned
  // into q 0 and p 1.
  Context ctx(1, Mode::serial, [](double, const char*) { return true; });
  try {
    local_omega(w.y, w.spans(), w.names, 10, &ctx);
    FAIL() << "not cancelled";
  } catch (const Cancelled& e) {
    EXPECT_EQ(e.status(), VELMOR_E_CANCELLED);
  }
}

TEST(LocalOmegaThreads, EightPoolThreadsEqualSerialCalls) {
  const auto trees = lisp_test::tree_windows();
  std::vector<const lisp_test::TreeWindow*> ws;
  for (const auto& kv : trees) ws.push_back(&kv.second);
  // 48 windows: the three fixtures cut at different lengths, both fold settings.
  struct Task {
    const lisp_test::TreeWindow* w;
    std::size_t n;
    std::int32_t xval;
  };
  std::vector<Task> tasks;
  for (std::size_t t = 0; t < 48; ++t) {
    const auto* w = ws[t % ws.size()];
    // The length drops by 3 rows every six tasks, so tasks 42 to 47 are 21 rows shorter than the
    // fixture. Because t mod 6 fixes both the window (t % 3) and the fold setting (t % 2), each
    // length covers all six combinations.
    tasks.push_back({w, w->y.size() - (t / 6) * 3, static_cast<std::int32_t>(t % 2 == 0 ? 0 : 10)});
  }
  const auto run = [&](std::size_t t) {
    const Task& k = tasks[t];
    std::vector<std::span<const double>> xs;
    // Each span views the first n values of a predictor, without copying.
    for (const auto& x : k.w->xs) xs.emplace_back(x.data(), k.n);
    return local_omega(std::span<const double>(k.w->y.data(), k.n), xs, k.w->names, k.xval, nullptr);
  };
  std::vector<gd::FactorQ> serial(tasks.size());
  // The serial reference runs without a context.
  for (std::size_t t = 0; t < tasks.size(); ++t) serial[t] = run(t);
  for (const int threads : {2, 8}) {
    Context ctx(threads, Mode::normal);
    std::vector<gd::FactorQ> parallel(tasks.size());
    // With a grain of 1, each task writes only its own slot of parallel.
    parallel_for(ctx, static_cast<std::int64_t>(tasks.size()), 1,
                 [&](std::int64_t t) { parallel[static_cast<std::size_t>(t)] = run(static_cast<std::size_t>(t)); });
    // Results with 2 and with 8 threads must match the serial ones bit for bit.
    for (std::size_t t = 0; t < tasks.size(); ++t) expect_q_p(parallel[t], serial[t], "task " + std::to_string(t));
  }
}

}  // namespace
}  // namespace velmor::methods::lisp
