/*
 * Tests the k-means routines against R. Each fixture case replays a recorded call on R's random
 * stream and compares clusters, sizes, iteration counts, fault codes, sums of squares, warnings or
 * the error raised. It also checks that afterwards the stream stands where R's did. Further tests
 * fix the order of argument checks, the internal errors for faulty samplers and for mis-shaped
 * records passed to single steps, the checks on given centres, and how unique_rows treats signed
 * zeros and NaNs. The remaining tests cover cancellation through a Context and the fault codes,
 * hook and step limit of velmor_kmns, driven through KmnsCall, which owns one call's work arrays.
 */
#include "rcompat/kmeans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>

#include "core/context.hpp"
#include "core/error.hpp"
#include "fixture.hpp"

#include "support/errors.hpp"

namespace {

using namespace velmor::models;
using rcompat_test::nums;
using rmodels_test::field;
using rmodels_test::fields;
using rmodels_test::ints;
using rmodels_test::rel_diff;

// Debian's x86 R never fuses a multiply-add, while the distances and centre
// updates here fuse as R does on a 64-bit Arm machine; sums run in the same
// order, so the doubles agree to a few ulps and assignments exactly.
constexpr double kTol = 1e-12;

// Maps the algorithm name read from the call line. Any name not listed, Hartigan-Wong among them,
// falls through to kHartiganWong.
KmeansAlgorithm algorithm_named(const std::string& name) {
  if (name == "Lloyd") return KmeansAlgorithm::kLloyd;
  if (name == "Forgy") return KmeansAlgorithm::kForgy;
  if (name == "MacQueen") return KmeansAlgorithm::kMacQueen;
  return KmeansAlgorithm::kHartiganWong;
}

// Compares element by element within kTol relative. A size mismatch ends only this helper, because
// ASSERT returns from the void function.
void expect_close(const std::vector<double>& got, const std::string& want_text, const std::string& what) {
  const std::vector<double> want = nums(want_text);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_LE(rel_diff(got[i], want[i]), kTol) << what << "[" << i << "]";
}

TEST(Kmeans, EqualsRForEveryCaseOfTheFixture) {
  const auto cases = rmodels_test::read_cases("kmeans.csv");
  ASSERT_GT(cases.size(), 20u);
  for (const auto& [id, c] : cases) {
    SCOPED_TRACE(id);
    const std::vector<double> x = nums(field(c, "x"));
    const int m = std::stoi(field(c, "m")), p = std::stoi(field(c, "p"));
    // The call field holds k, seed, iter_max and nstart as whitespace-separated integers. The rest
    // of the line, with leading spaces skipped, is the algorithm name.
    std::istringstream call(field(c, "call"));
    int k, seed, iter_max, nstart;
    std::string alg;
    call >> k >> seed >> iter_max >> nstart;
    std::getline(call >> std::ws, alg);

    // A fresh R stream is seeded for each case. The sampler draws without replacement from it, so
    // every draw kmeans makes advances this rng.
    velmor::r::RRandom rng(seed);
    const velmor::r::SampleIntFn sampler = [&](long long n, long long size) {
      return rng.sample_int(static_cast<double>(n), size, false);
    };
    std::vector<RWarning> warnings;
    try {
      KmeansResult r;
      // Cases with a given field start from fixed centres and use neither the sampler nor nstart.
      if (c.count("given")) {
        const std::vector<double> given = nums(field(c, "given"));
        r = kmeans_with_centers(x.data(), x.size(), m, p, given.data(), given.size(), k, iter_max,
                                algorithm_named(alg), nullptr);
      } else {
        r = kmeans(x.data(), x.size(), m, p, k, sampler, iter_max, nstart, algorithm_named(alg), nullptr);
      }
      // Reaching this line means the call succeeded, so the fixture must hold no error for the
      // case.
      ASSERT_EQ(c.count("error"), 0u) << "R failed: " << field(c, "error");
      EXPECT_EQ(r.cluster, ints(field(c, "cluster")));
      EXPECT_EQ(r.size, ints(field(c, "size")));
      EXPECT_EQ(r.iter, std::stoi(field(c, "iter")));
      const std::string ifault = field(c, "ifault");
      if (ifault == "none") {
        EXPECT_FALSE(r.ifault.has_value());
      } else {
        ASSERT_TRUE(r.ifault.has_value());
        EXPECT_EQ(*r.ifault, std::stoi(ifault));
      }
      expect_close(r.centers, field(c, "centers"), "centers");
      expect_close(r.withinss, field(c, "withinss"), "withinss");
      expect_close({r.totss, r.tot_withinss}, field(c, "totss") + " " + field(c, "tot_withinss"), "totss");
      // betweenss is held within 1e-9 of totss in absolute terms, not relative to itself, so a
      // betweenss near zero is not required to agree to the last few ulps.
      EXPECT_LE(std::fabs(r.betweenss - nums(field(c, "betweenss"))[0]), 1e-9 * r.totss);
      // Copied out so the warning check after the try can run. When the call throws, warnings
      // stays empty.
      warnings = r.warnings;
      // The stream stands where R's does: the same number of draws was made.
      EXPECT_TRUE(rcompat_test::same_r(rng.unif_rand(), nums(field(c, "next_unif"))[0]));
    } catch (const velmor::Error& e) {
      ASSERT_EQ(c.count("error"), 1u) << "unexpected error: " << e.what();
      EXPECT_EQ(std::string(e.what()), field(c, "error"));
      // rfind(..., 0) == 0 tests for a prefix. Messages starting with "empty cluster" carry the
      // computation status, and all other errors carry invalid parameters.
      EXPECT_EQ(e.status(), e.en().rfind("empty cluster", 0) == 0 ? velmor::VELMOR_E_COMPUTATION
                                                                  : velmor::VELMOR_E_INVALID_PARAMS);
    }
    // Runs for both outcomes. After an error the list is empty, so R must have recorded no warning
    // either.
    std::vector<std::string> en;
    for (const auto& w : warnings) en.push_back(w.en);
    EXPECT_EQ(en, fields(c, "warning"));
  }
}

TEST(Kmeans, WarningsCarryTheirChineseTwins) {
  const std::vector<double> x = {0, 0.5, 1, 10, 10.5, 11};
  const std::vector<double> far = {0, 10, 100};
  // The centre at 100 attracts no point and the run is cut off after one iteration. The expected
  // warnings are therefore empty cluster, non-convergence, and empty cluster again.
  const KmeansResult r =
      kmeans_with_centers(x.data(), x.size(), 6, 1, far.data(), far.size(), 3, 1, KmeansAlgorithm::kLloyd, nullptr);
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_EQ(r.warnings[0].zh, "出现空簇：请换一组更好的初始中心");
  EXPECT_EQ(r.warnings[1].en, "did not converge in 1 iteration");
  EXPECT_EQ(r.warnings[1].zh, "未在 1 次迭代内收敛");
  EXPECT_EQ(r.warnings[2].zh, r.warnings[0].zh);
}

struct ErrorCase {
  const char* name;
  int m, p, k, iter_max, nstart;
  // The count passed as the length of x. It may be smaller than the six values supplied, so a size
  // mismatch can be produced without a separate buffer.
  std::size_t count;  // of x
  int status;
  const char* en;
  const char* zh;
};

TEST(Kmeans, ChecksRunInRsOrder) {
  // Some rows break two checks at once, so the expected message shows which check runs first. For
  // example, with nstart = 0 and k = 5 > m = 3 the columns message wins over the sampling one.
  const ErrorCase cases[] = {
      {"wrong size", 3, 2, 1, 10, 1, 5, 2, "kmeans: the data matrix has the wrong size.",
       "kmeans：数据矩阵的大小不对。"},
      {"negative m", -1, 2, 1, 10, 1, 0, 2, "kmeans: the data matrix has the wrong size.",
       "kmeans：数据矩阵的大小不对。"},
      {"k = 0", 3, 1, 0, 0, 0, 3, 1, "number of cluster centres must lie between 1 and nrow(x)",
       "聚类中心个数必须介于 1 与 nrow(x) 之间"},
      {"iter.max = 0", 3, 1, 1, 0, 0, 3, 1, "'iter.max' must be positive", "'iter.max' 必须为正数"},
      {"nstart = 0 before k > m", 3, 1, 5, 10, 0, 3, 1, "must have same number of columns in 'x' and 'centers'",
       "'x' 与 'centers' 的列数必须相同"},
      {"k > m", 3, 1, 5, 10, 1, 3, 1, "cannot take a sample larger than the population when 'replace = FALSE'",
       "replace = FALSE 时，抽样数不能大于总体大小"},
      {"k = m, Hartigan-Wong", 3, 1, 3, 10, 1, 3, 1, "number of cluster centres must lie between 1 and nrow(x)",
       "聚类中心个数必须介于 1 与 nrow(x) 之间"},
  };
  const std::vector<double> x = {1, 2, 4, 8, 16, 32};
  velmor::r::RRandom rng(1);
  // Shared by every case. Rows refused before sampling leave the stream untouched.
  const velmor::r::SampleIntFn sampler = [&](long long n, long long s) { return rng.sample_int(n, s, false); };
  for (const ErrorCase& e : cases) {
    SCOPED_TRACE(e.name);
    EXPECT_VELMOR_ERROR(kmeans(x.data(), e.count, e.m, e.p, e.k, sampler, e.iter_max, e.nstart,
                               KmeansAlgorithm::kHartiganWong, nullptr),
                        e.status, e.en, e.zh);
  }
}

// Sampler indices are accepted only from 1 to n: 0 and n + 1 are both out of range, and two
// indices for k = 1 is the wrong count. An empty function is refused before any call.
TEST(Kmeans, BadSamplersAreInternalErrors) {
  const std::vector<double> x = {1, 2, 4, 8};
  const char* out_of_range = "kmeans: sample.int returned an index out of range.";
  const char* out_of_range_zh = "kmeans：sample.int 返回的下标越界。";
  const struct {
    velmor::r::SampleIntFn sampler;
    const char *en, *zh;
  } cases[] = {
      {{}, "kmeans: the initial centres need the R random stream (sample.int).",
       "kmeans：初始中心需要 R 随机数流（sample.int）。"},
      {[](long long, long long) { return std::vector<long long>{0}; }, out_of_range, out_of_range_zh},
      {[](long long n, long long) { return std::vector<long long>{n + 1}; }, out_of_range, out_of_range_zh},
      {[](long long, long long) { return std::vector<long long>{1, 2}; },
       "kmeans: sample.int returned the wrong number of values.", "kmeans：sample.int 返回的数值个数不对。"},
  };
  for (const auto& c : cases) {
    EXPECT_VELMOR_ERROR(kmeans(x.data(), x.size(), 4, 1, 1, c.sampler, 10, 1, KmeansAlgorithm::kLloyd, nullptr),
                        velmor::VELMOR_E_INTERNAL, c.en, c.zh);
  }
}

// The steps are callable on their own: records that do not fit m, p and k
// are refused before anything is read or written past their ends.
TEST(Kmeans, StepsRefuseRecordsOfTheWrongShape) {
  const std::vector<double> x = {1, 2, 4, 8, 9, 10};
  // Returns rows 3 and 1 whatever is asked, so the sampler never causes a refusal here.
  const velmor::r::SampleIntFn sampler = [](long long, long long) { return std::vector<long long>{3, 1}; };
  const std::vector<double> distinct_short = {1, 2};  // two rows, but mm says three
  std::vector<RWarning> warnings;
  KmeansRun short_run;
  short_run.centers = {1, 8};
  short_run.cluster.assign(3, 0);  // m is 6
  short_run.size.assign(2, 0);
  short_run.withinss.assign(2, 0.0);
  // Each call passes one record whose size disagrees with m = 6, p = 1 or k = 2. All of them must
  // raise the same internal error.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"distinct table short of mm rows",
       [&] {
         kmeans_starts(KmeansAlgorithm::kLloyd, x.data(), 6, 1, {1, 8}, 2, 10, 3, &distinct_short, 3, &sampler,
                       nullptr);
       }},
      {"centres short of k rows",
       [&] { kmeans_run(KmeansAlgorithm::kMacQueen, x.data(), 6, 1, {1}, 2, 10, warnings, nullptr); }},
      {"Lloyd with a cluster vector short of m", [&] { kmeans_Lloyd(x.data(), 6, 1, 2, 10, short_run); }},
      {"MacQueen with a cluster vector short of m", [&] { kmeans_MacQueen(x.data(), 6, 1, 2, 10, short_run); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    velmor::testing::expect_error(call, velmor::VELMOR_E_INTERNAL,
                                  "kmeans: the centres or the work arrays do not match the data.",
                                  "kmeans：中心或工作数组与数据的大小不匹配。");
  }
}

TEST(Kmeans, GivenCentresAreChecked) {
  const std::vector<double> x = {1, 2, 4, 8};
  const std::vector<double> two = {1, 1};
  const std::vector<double> five = {1, 2, 3, 4, 5};
  // Runs kmeans_with_centers on four one-column points and expects invalid parameters with the
  // given messages.
  const auto expect_refused = [&](const std::vector<double>& c, int k, const char* en, const char* zh) {
    SCOPED_TRACE(en);
    velmor::testing::expect_error(
        [&] {
          kmeans_with_centers(x.data(), x.size(), 4, 1, c.data(), c.size(), k, 10, KmeansAlgorithm::kLloyd, nullptr);
        },
        velmor::VELMOR_E_INVALID_PARAMS, en, zh);
  };
  // Two values do not form three centres of one column each.
  expect_refused(two, 3, "must have same number of columns in 'x' and 'centers'", "'x' 与 'centers' 的列数必须相同");
  // k = 2 turns {1, 1} into two equal centres.
  expect_refused(two, 2, "initial centers are not distinct", "初始中心有重复");
  // Five centres are more than the four points.
  expect_refused(five, 5, "more cluster centers than data points", "聚类中心个数多于数据点个数");
}

TEST(Kmeans, UniqueRowsTreatsZerosAndNaNsAsR) {
  const double na = R_NaReal, nan = R_NaN;
  // Rows: (0, NA), (-0, NA), (1, NaN), (1, -NaN), (1, NA), (0, 1).
  const std::vector<double> x = {0, -0.0, 1, 1, 1, 0, na, na, nan, -nan, na, 1};
  // Rows (0, NA) and (-0, NA) count as one row, and so do (1, NaN) and (1, -NaN). (1, NA) differs
  // from (1, NaN). The result holds the zero-based index of the first row of each distinct group.
  EXPECT_EQ(unique_rows(x.data(), x.size(), 6, 2), (std::vector<std::int64_t>{0, 2, 4, 5}));
  // With no columns, all six rows are equal, so only row 0 is returned.
  EXPECT_EQ(unique_rows(x.data(), 0, 6, 0), (std::vector<std::int64_t>{0}));
}

TEST(Kmeans, CancellationFromTheHookAndBetweenStarts) {
  std::vector<double> x(400);
  // Gives 400 values, read as 200 rows in two columns, with only 103 distinct values possible.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>((i * 7919) % 103);
  std::atomic<int> calls{0};
  // The callback asks for cancellation the first time it is asked.
  velmor::Context ctx(1, velmor::Mode{}, [&](double, const char*) { return ++calls > 0; });
  velmor::r::RRandom rng(3);
  const velmor::r::SampleIntFn sampler = [&](long long n, long long s) { return rng.sample_int(n, s, false); };
  // The thousand rounds only bound the attempt. EXPECT_THROW is satisfied as soon as any run
  // throws Cancelled.
  EXPECT_THROW(
      {
        for (int round = 0; round < 1000; ++round)
          kmeans(x.data(), x.size(), 200, 2, 8, sampler, 50, 25, KmeansAlgorithm::kHartiganWong, &ctx);
      },
      velmor::Cancelled);
}

TEST(Kmns, FaultCodesOfTheRoutine) {
  // Points 0, 1, 10, 11, 20: centres 0 and 100 leave the second one empty.
  const std::vector<double> a = {0, 1, 10, 11, 20};
  const int m = 5;
  std::vector<int> ic1(m), ic2(m), nc(3), ncp(3), itran(3), live(3);
  std::vector<double> an1(3), an2(3), d(m), wss(3);
  std::vector<double> c = {0, 100};
  // iter enters as the iteration limit and comes back as the count used. ifault starts at -1 so
  // that a fault code never written would show.
  int iter = 10, ifault = -1;
  // itran[0] carries the step limit into the routine, as KmnsCall's constructor also sets it.
  itran[0] = 250;
  velmor_kmns(a.data(), m, 1, c.data(), 2, ic1.data(), ic2.data(), nc.data(), an1.data(), an2.data(), ncp.data(),
              d.data(), itran.data(), live.data(), &iter, wss.data(), &ifault, nullptr, nullptr);
  EXPECT_EQ(ifault, 1);

  c = {0, 10};
  // k = 1 gives fault 3 and leaves iter at its input of 10.
  velmor_kmns(a.data(), m, 1, c.data(), 1, ic1.data(), ic2.data(), nc.data(), an1.data(), an2.data(), ncp.data(),
              d.data(), itran.data(), live.data(), &iter, wss.data(), &ifault, nullptr, nullptr);
  EXPECT_EQ(ifault, 3);
  EXPECT_EQ(iter, 10);

  // k = 2 always ends in its first iteration.
  c = {0, 20};
  // Set again so the third call starts from the same step limit as the first.
  itran[0] = 250;
  velmor_kmns(a.data(), m, 1, c.data(), 2, ic1.data(), ic2.data(), nc.data(), an1.data(), an2.data(), ncp.data(),
              d.data(), itran.data(), live.data(), &iter, wss.data(), &ifault, nullptr, nullptr);
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(iter, 1);
  EXPECT_EQ(ic1, (std::vector<int>{1, 1, 2, 2, 2}));  // as R gives
}

// The work arrays of one call of velmor_kmns.
struct KmnsCall {
  // The data are one column: m comes from the length of a and k from the length of c. The work
  // arrays are sized from them in the initializer list.
  std::vector<double> a, c;
  int m, k;
  std::vector<int> ic1, ic2, nc, ncp, itran, live;
  std::vector<double> an1, an2, d, wss;
  int iter = 10, ifault = -1;

  KmnsCall(std::vector<double> data, std::vector<double> centres, int step_limit)
      : a(std::move(data)), c(std::move(centres)), m(static_cast<int>(a.size())), k(static_cast<int>(c.size())),
        ic1(m), ic2(m), nc(k), ncp(k), itran(k), live(k), an1(k), an2(k), d(m), wss(k) {
    // The routine reads the step limit from the first slot of itran.
    itran[0] = step_limit;
  }
  void run(velmor_kmns_hook hook, void* arg) {
    velmor_kmns(a.data(), m, 1, c.data(), k, ic1.data(), ic2.data(), nc.data(), an1.data(), an2.data(), ncp.data(),
                d.data(), itran.data(), live.data(), &iter, wss.data(), &ifault, hook, arg);
  }
};

// Since 14 is invertible mod 31, the thirty values are distinct numbers from 0 to 30. The first
// five are 4, 18, 1, 15 and 29, which are the centres used below.
std::vector<double> thirty() {
  std::vector<double> a(30);
  for (int i = 0; i < 30; ++i) a[i] = (14 * i + 4) % 31;
  return a;
}

TEST(Kmns, HookIsPolledAfterEachFullQuickTransferPass) {
  int calls = 0;
  // Counts polls and asks to stop only after the hundredth. An ifault of 0 therefore means the run
  // finished before that point.
  const auto count_and = [](void* arg) { return ++*static_cast<int*>(arg) > 100 ? 1 : 0; };
  KmnsCall go(thirty(), {4, 18, 1, 15, 29}, 1500);
  go.run(count_and, &calls);
  EXPECT_EQ(go.ifault, 0);
  EXPECT_GT(calls, 0);
  // R: kmeans(a, a[1:5]) with a = (14 * (0:29) + 4) %% 31.
  EXPECT_EQ(go.iter, 2);
  EXPECT_EQ(go.ic1, (std::vector<int>{3, 2, 3, 4, 5, 4, 5, 1, 2, 1, 2, 3, 2, 3, 4,
                                      5, 4, 5, 1, 2, 1, 2, 3, 4, 5, 4, 5, 1, 5, 1}));

  KmnsCall stop(thirty(), {4, 18, 1, 15, 29}, 1500);
  // A hook that always returns 1 stops the routine at the first poll, with fault 99.
  stop.run([](void*) { return 1; }, nullptr);
  EXPECT_EQ(stop.ifault, 99);
}

TEST(Kmns, StepLimitEndsWithCompleteStatistics) {
  std::vector<double> a(40);
  for (int i = 0; i < 40; ++i) a[i] = (i * 37) % 23 + 0.5 * (i % 3);
  // A step limit of 2 with four starting centres taken from the first four points.
  KmnsCall s(a, {a[0], a[1], a[2], a[3]}, 2);
  s.run(nullptr, nullptr);
  EXPECT_EQ(s.ifault, 4);
  EXPECT_EQ(s.iter, 1);
  // The final centres are the means of the final clusters (R's kmeans(a,
  // a[1:4]) ends at the same partition).
  EXPECT_EQ(s.c, (std::vector<double>{2, 13.2, 7.25, 19.25}));
}

}  // namespace
