/*
 * Checks that RRandom reproduces R's random streams. Fixture rows give an id, the expected values
 * and the expected .Random.seed state after the call. run_case maps each id to a freshly seeded
 * call, and the test compares its output and final state bit for bit. The other tests cover draw
 * counts of small and degenerate calls, refusals that must leave the state as it was, random_seed
 * round trips and validation, unif_index outside sampling, and limits of sample_int's paths. Every
 * case builds its own stream from a seed, so tests share nothing but the read-only case table
 * inside run_case.
 */
#include "rcompat/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "oracle.hpp"

#include "support/errors.hpp"

namespace {

using rcompat_test::bits;
using rcompat_test::nums;
using velmor::r::RRandom;

// Parses whitespace-separated integers, such as the state column of a fixture row, and stops at
// the first token that does not parse; an empty string gives an empty vector.
std::vector<int> ints(const std::string& text) {
  std::vector<int> out;
  std::stringstream ss(text);
  long long v;
  while (ss >> v) out.push_back(static_cast<int>(v));
  return out;
}

// Widens sample indices to doubles so they can be compared with the fixture's numeric column
// through the same bit comparison as uniforms.
std::vector<double> as_doubles(const std::vector<long long>& v) { return {v.begin(), v.end()}; }

// A weighted sample from a fresh stream.
std::function<std::vector<double>(RRandom&)> weighted(int seed, double n, long long size, bool replace,
                                                       std::vector<double> prob) {
  // seed and prob are captured by value, so the closure stays valid inside the static table.
  // Assigning a fresh stream to r replaces the caller's stream, so the state left in r is the
  // state after this one call.
  return [=](RRandom& r) {
    r = RRandom(seed);
    return as_doubles(r.sample_int(n, size, replace, prob));
  };
}

// Each fixture id names the R call that produced it.
std::vector<double> run_case(const std::string& id, RRandom& s) {
  // Reseeding assigns into s rather than a local, so the caller's stream carries the post-call
  // state that the test reads back with random_seed.
  auto seeded = [&](int seed) { s = RRandom(seed); };
  // For "runif-7" the dash is at 5, kind is "runif" and the seed is 7. An id without a dash gives
  // npos, substr then returns the whole id, and the lookup falls through to the table. "sample-…"
  // ids have kind "sample" and also fall through.
  const auto dash = id.find('-');
  const std::string kind = id.substr(0, dash);
  if (kind == "runif" || kind == "rnorm" || kind == "runifab" || kind == "rnormms") {
    // For these four kinds the text after the dash is only the seed; the count and bounds are
    // fixed per kind below.
    seeded(std::stoi(id.substr(dash + 1)));
    if (kind == "runif") return s.runif(5, 0, 1);
    if (kind == "rnorm") return s.rnorm(5, 0, 1);
    if (kind == "runifab") return s.runif(3, -2, 5);
    return s.rnorm(3, 10, 0.5);
  }
  // Built once on first use. The whole id string is the key, so suffixes such as "hash" or
  // "replace" are only labels, and the flags passed to sample_int decide the call.
  static const std::map<std::string, std::function<std::vector<double>(RRandom&)>> cases = {
      {"runif700", [](RRandom& r) { r = RRandom(99); return r.runif(700, 0, 1); }},
      {"sample-42-10", [](RRandom& r) { r = RRandom(42); return as_doubles(r.sample_int(10, -1, false)); }},
      {"sample-1-100-5", [](RRandom& r) { r = RRandom(1); return as_doubles(r.sample_int(100, 5, false)); }},
      {"sample-123-100-5", [](RRandom& r) { r = RRandom(123); return as_doubles(r.sample_int(100, 5, false)); }},
      {"sample-1-10-3", [](RRandom& r) { r = RRandom(1); return as_doubles(r.sample_int(10, 3, false)); }},
      {"sample-1-1-1", [](RRandom& r) { r = RRandom(1); return as_doubles(r.sample_int(1, 1, false)); }},
      {"sample-1-5-6-replace", [](RRandom& r) { r = RRandom(1); return as_doubles(r.sample_int(5, 6, true)); }},
      {"sample-8-70000-3", [](RRandom& r) { r = RRandom(8); return as_doubles(r.sample_int(70000, 3, false)); }},
      {"sample-8-1e7-5", [](RRandom& r) { r = RRandom(8); return as_doubles(r.sample_int(1e7, 5, false)); }},
      {"sample-8-10000001-5-hash",
       [](RRandom& r) { r = RRandom(8); return as_doubles(r.sample_int(10000001, 5, false)); }},
      {"sample-9-3e9-5-hash", [](RRandom& r) { r = RRandom(9); return as_doubles(r.sample_int(3e9, 5, false)); }},
      {"sample-9-3e9-4-replace", [](RRandom& r) { r = RRandom(9); return as_doubles(r.sample_int(3e9, 4, true)); }},
      {"sample-9-5e4-7-replace", [](RRandom& r) { r = RRandom(9); return as_doubles(r.sample_int(5e4, 7, true)); }},
      {"walker",
       [](RRandom& r) {
         std::vector<double> prob;
         // Weights (k*7)%11+1 lie in 1..11, all positive: k=0 gives 1, k=1 gives 8, k=2 gives 4.
         for (int k = 0; k < 300; ++k) prob.push_back((k * 7) % 11 + 1);
         r = RRandom(1);
         return as_doubles(r.sample_int(300, 12, true, prob));
       }},
      {"walker2",
       [](RRandom& r) {
         std::vector<double> prob;
         // Weights sqrt(1)..sqrt(1000), strictly increasing and all positive.
         for (int k = 1; k <= 1000; ++k) prob.push_back(std::sqrt(static_cast<double>(k)));
         r = RRandom(4);
         return as_doubles(r.sample_int(1000, 20, true, prob));
       }},
      {"cumulative", weighted(2, 10, 15, true, {5, 1, 0, 2, 2, 8, 1, 3, 0.5, 2})},
      {"cumulative-one", weighted(2, 1, 3, true, {7})},
      {"noreplace-prob", weighted(3, 10, 6, false, {5, 1, 0.25, 2, 2, 8, 1, 3, 0.5, 2})},
      {"noreplace-prob-all", weighted(3, 6, 6, false, {1, 1, 2, 2, 3, 3})},
  };
  const auto it = cases.find(id);
  // A fixture id with no entry here fails the test loudly instead of silently comparing nothing.
  if (it == cases.end()) throw std::runtime_error("no case for " + id);
  return it->second(s);
}

// Uniforms and samples are exact. Normal deviates come from libRmath's qnorm,
// the same code R runs, so they too are compared bit for bit.
TEST(RRandomOracle, ValuesAndStateEqualRs) {
  // Columns: r[0] the case id, r[1] the values R returned, r[2] the 626 state integers after the
  // call.
  const auto rows = rcompat_test::read_csv("random.csv");
  // A missing or truncated fixture would otherwise make the loop pass vacuously.
  ASSERT_GT(rows.size(), 40u);
  for (const auto& r : rows) {
    // Seed 0 is only a placeholder; run_case reseeds s before any draw.
    RRandom s(0);
    const std::vector<double> got = run_case(r[0], s);
    const std::vector<double> want = nums(r[1]);
    ASSERT_EQ(got.size(), want.size()) << r[0];
    // Comparing bits rather than with == also separates -0 from 0 and would flag any differing NaN
    // payload.
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(bits(got[k]), bits(want[k])) << r[0] << " value " << k << ": " << got[k] << " vs " << want[k];
    // The state after the call shows that the call consumed as many draws as R's.
    const std::vector<int> seed = ints(r[2]);
    // On a mismatch the message prints state[1], the position word, which shows how many draws the
    // call consumed.
    const auto state = s.random_seed();
    ASSERT_EQ(seed.size(), state.size()) << r[0];
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), state.begin())) << r[0] << ": position " << state[1]
                                                                      << ", R's " << seed[1];
  }
}

// A population of 10000001: size 5000000 takes the hashing path, 5000001
// the permutation path. Compared through the first values, the sum of all
// values and the state after the call.
TEST(RRandomOracle, HashingBoundary) {
  // Columns: r[0] the sample size, r[1] the first values, r[2] the sum of all values, r[3] the
  // state after the call.
  const auto rows = rcompat_test::read_csv("random_boundary.csv");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    const long long size = std::stoll(r[0]);
    RRandom s(11);
    const auto x = s.sample_int(10000001, size, false);
    // Samples of about five million values are too large to store, hence the head and sum
    // comparison.
    ASSERT_EQ(static_cast<long long>(x.size()), size);
    const std::vector<double> head = nums(r[1]);
    for (std::size_t k = 0; k < head.size(); ++k) EXPECT_EQ(static_cast<double>(x[k]), head[k]) << size;
    // The sum runs in long long (0LL) because five million values up to 10000001 reach about 5e13,
    // beyond int. Below 2^53 the conversion to double is exact.
    EXPECT_EQ(static_cast<double>(std::accumulate(x.begin(), x.end(), 0LL)), rcompat_test::num(r[2])) << size;
    const std::vector<int> seed = ints(r[3]);
    const auto state = s.random_seed();
    // std::equal with three iterators reads seed.size() words of state.
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), state.begin())) << size;
  }
}

TEST(RRandom, WorkedExamples) {
  RRandom s1(1);
  EXPECT_EQ(s1.unif_rand(), 0.2655086631421);
  EXPECT_EQ(s1.unif_rand(), 0.37212389963679016);
  EXPECT_EQ(s1.unif_rand(), 0.5728533633518964);
  RRandom n1(1);
  const double normals[] = {-0.6264538, 0.1836433, -0.8356286};
  // R prints normals to 7 decimals, so 5e-8 is half a unit of the last printed digit.
  for (double want : normals) EXPECT_NEAR(n1.norm_rand(), want, 5e-8);
}

TEST(RRandom, DrawCountsOfSmallCalls) {
  // Pairs a label with a call made on a stream seeded 17 and the number of generator draws the
  // call must consume.
  struct Case {
    const char* what;
    std::function<void(RRandom&)> call;
    int draws;
  };
  const Case cases[] = {
      {"sample_int(1, 1)", [](RRandom& r) { r.sample_int(1, 1, false); }, 1},
      {"sample_int(5, 0)", [](RRandom& r) { r.sample_int(5, 0, false); }, 0},
      {"sample_int(0, 0)", [](RRandom& r) { EXPECT_TRUE(r.sample_int(0, 0, false).empty()); }, 0},
      {"runif1(2, 2)", [](RRandom& r) { EXPECT_EQ(r.runif1(2, 2), 2.0); }, 0},
      {"runif1(1, 0)", [](RRandom& r) { EXPECT_TRUE(std::isnan(r.runif1(1, 0))); }, 0},
      {"runif(0, 0, 1)", [](RRandom& r) { EXPECT_TRUE(r.runif(0, 0, 1).empty()); }, 0},
      {"rnorm1(0, -0.0)", [](RRandom& r) { EXPECT_EQ(r.rnorm1(3, -0.0), 3.0); }, 0},
      {"rnorm1(0, -1)", [](RRandom& r) { EXPECT_TRUE(std::isnan(r.rnorm1(0, -1))); }, 0},
      {"rnorm1(Inf, 1)", [](RRandom& r) { EXPECT_EQ(r.rnorm1(R_PosInf, 1), R_PosInf); }, 0},
      {"norm_rand", [](RRandom& r) { r.norm_rand(); }, 2},
      {"rbits(15)", [](RRandom& r) { r.rbits(15); }, 1},
      {"rbits(16)", [](RRandom& r) { r.rbits(16); }, 2},
      {"rbits(47)", [](RRandom& r) { r.rbits(47); }, 3},
      {"rbits(53)", [](RRandom& r) { r.rbits(53); }, 4},
      {"rbits(-1)", [](RRandom& r) { EXPECT_EQ(r.rbits(-1), 0.0); }, 0},
      {"unif_index(0)", [](RRandom& r) { EXPECT_EQ(r.unif_index(0), 0.0); }, 0},
      {"unif_index(1)", [](RRandom& r) { EXPECT_EQ(r.unif_index(1), 0.0); }, 1},
      {"sample_int(1, 3, prob)", [](RRandom& r) {
         const double p[] = {7};
         EXPECT_EQ(r.sample_int(1, 3, true, p), (std::vector<long long>{1, 1, 1}));
       }, 3},
  };
  for (const auto& c : cases) {
    RRandom s(17);
    c.call(s);
    // Position advanced by the number of draws (the first draw regenerates and
    // leaves position 1).
    const int position = s.random_seed()[1];
    // For draws == 0 this checks that the position is still 624, the value a fresh stream reports;
    // otherwise it checks position == draws. For example, rbits(16) must leave position 2.
    EXPECT_EQ(c.draws == 0 ? 624 : position, c.draws == 0 ? position : c.draws) << c.what;
  }
  RRandom all(3);
  // Size -1 takes the whole population, so the result must be a permutation of 1..5.
  const auto five = all.sample_int(5, -1, false);
  std::vector<long long> sorted = five;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<long long>{1, 2, 3, 4, 5}));
  // With replacement a size above the population, here 6 from 5, is accepted.
  EXPECT_EQ(all.sample_int(5, 6, true).size(), 6u);
}

TEST(RRandom, RefusedCallsLeaveTheStreamUnchanged) {
  const double nan = std::nan("");
  const std::vector<double> three = {1, 2, 3}, with_nan = {1, nan, 3}, negative = {1, -1, 3}, zeros = {0, 0, 1};
  struct Texts {
    const char *en, *zh;
  };
  // Each error carries an English and a Chinese text, and EXPECT_VELMOR_ERROR checks both.
  const Texts population{"sample(): invalid first argument (population size).", "sample()：第一个参数（总体大小）无效。"};
  const Texts bad_size{"sample(): invalid 'size' argument.", "sample()：size 参数无效。"};
  const Texts larger{"sample(): cannot take a sample larger than the population when 'replace = FALSE'.",
                     "sample()：不放回抽样时样本量不能大于总体大小。"};
  struct Case {
    std::function<void(RRandom&)> call;
    Texts texts;
  };
  // The table fixes the order of checks. With size -1, an infinite population reports the size,
  // while with size 2 it reports the population. With 3e9 items and three probabilities the
  // population message wins over the length mismatch.
  const Case cases[] = {
      {[](RRandom& r) { r.sample_int(std::nan(""), 1, false); }, population},
      {[](RRandom& r) { r.sample_int(-3, -1, false); }, bad_size},
      {[](RRandom& r) { r.sample_int(R_PosInf, -1, true); }, bad_size},
      {[](RRandom& r) { r.sample_int(R_PosInf, 2, true); }, population},
      {[](RRandom& r) { r.sample_int(-1, 1, true); }, population},
      {[](RRandom& r) { r.sample_int(5e15, 1, true); }, population},
      // size taken from a population too large for a 64-bit integer
      {[](RRandom& r) { r.sample_int(1e300, -1, false); }, population},
      {[](RRandom& r) { r.sample_int(0, 1, true); }, population},
      {[](RRandom& r) { r.sample_int(5, 6, false); }, larger},
      {[](RRandom& r) { r.sample_int(3e9, 2000000000, false); },
       {"sample() without replacement from more than 2^31 - 1 items is only supported for size <= n/2.",
        "从超过 2^31 - 1 个元素中不放回抽样时，仅支持样本量不超过总体的一半。"}},
      {[&](RRandom& r) { r.sample_int(4, 2, true, three); },
       {"sample(): incorrect number of probabilities.", "sample()：概率向量的长度不正确。"}},
      {[&](RRandom& r) { r.sample_int(3, 2, true, with_nan); },
       {"sample(): NA in probability vector.", "sample()：概率向量中有缺失值。"}},
      {[&](RRandom& r) { r.sample_int(3, 2, true, negative); },
       {"sample(): negative probability.", "sample()：概率为负。"}},
      {[&](RRandom& r) { r.sample_int(3, 2, false, zeros); },
       {"sample(): too few positive probabilities.", "sample()：正概率的个数太少。"}},
      {[&](RRandom& r) { r.sample_int(3, 4, false, three); }, larger},
      {[&](RRandom& r) { r.sample_int(3e9, 1, true, three); }, population},
      {[&](RRandom& r) { r.sample_int(3, 3000000000LL, true, three); }, bad_size},
      {[](RRandom& r) { r.runif(-1, 0, 1); }, {"runif(): invalid n.", "runif()：n 无效。"}},
      {[](RRandom& r) { r.rnorm(-1, 0, 1); }, {"rnorm(): invalid n.", "rnorm()：n 无效。"}},
  };
  for (const auto& c : cases) {
    RRandom s(5);
    // One draw first, so an accidental reseed or regeneration on refusal would change the compared
    // state.
    s.unif_rand();  // a stream in the middle of its state
    const auto before = s.random_seed();
    EXPECT_VELMOR_ERROR(c.call(s), velmor::VELMOR_E_INVALID_PARAMS, c.texts.en, c.texts.zh);
    // Equality of all 626 words shows that each refusal happens before any draw.
    EXPECT_EQ(s.random_seed(), before) << c.texts.en;
  }
}

TEST(RRandom, RandomSeedRoundTrip) {
  RRandom s(2024);
  // 700 draws run past position 624, so the saved state is one reached by regeneration, not the
  // one built by seeding.
  s.runif(700, 0, 1);
  const auto saved = s.random_seed();
  // from_random_seed rebuilds a stream from the 626-integer vector that random_seed returns.
  RRandom t = RRandom::from_random_seed(saved);
  EXPECT_EQ(t.random_seed(), saved);
  EXPECT_EQ(bits(t.unif_rand()), bits(s.unif_rand()));
  // A copy continues the same sequence independently.
  RRandom copy = s;
  EXPECT_EQ(copy.unif_rand(), s.unif_rand());

  auto state = saved;
  state[1] = 0;  // position 0 becomes 624: the next draw regenerates
  RRandom p = RRandom::from_random_seed(state);
  EXPECT_EQ(p.random_seed()[1], 624);
  // Position 625 fills the state from 4357 at the next draw, whatever the words.
  state[1] = 625;
  RRandom fresh = RRandom::from_random_seed(state);
  // With position 625 the words are ignored, so changing one word must not change the first draw.
  state[2] = 12345;
  RRandom fresh2 = RRandom::from_random_seed(state);
  EXPECT_EQ(fresh.unif_rand(), fresh2.unif_rand());

  const std::string message =
      "Random seed state must be R's .Random.seed for Mersenne-Twister / Inversion / Rejection "
      "(626 integers starting with 10403).";
  const std::string message_zh =
      "随机数状态必须是 R 的 .Random.seed（Mersenne-Twister / Inversion / Rejection，626 个整数，以 10403 开头）。";
  // One integer short of 626, which must be refused.
  std::vector<int> short_state(saved.begin(), saved.end() - 1);
  auto other_kind = saved;
  // Only a leading 10403 is accepted; any other kind code is refused with the same message.
  other_kind[0] = 10402;
  for (const auto& bad : {std::vector<int>(short_state), std::vector<int>(other_kind.begin(), other_kind.end())}) {
    EXPECT_VELMOR_ERROR(RRandom::from_random_seed(bad), 1, message, message_zh);
  }
  std::vector<int> zero(626, 0);
  // Header and position are valid here, so the all-zero words alone cause the refusal.
  zero[0] = 10403;
  zero[1] = 624;
  EXPECT_VELMOR_ERROR(RRandom::from_random_seed(zero), 1, "Random seed state is all zero.", "随机数状态全为零。");
}

// unif_index is callable on its own: a NaN bound draws nothing, an infinite
// or huge one draws 64 bits (five generator draws) and gives a whole number.
TEST(RRandom, IndexDrawOutsideTheSamplingRange) {
  RRandom s(11);
  const auto before = s.random_seed();
  // A NaN bound returns 0 without drawing, checked by the unchanged state.
  EXPECT_EQ(s.unif_index(std::nan("")), 0.0);
  EXPECT_EQ(s.random_seed(), before);
  for (double bound : {R_PosInf, 1e300}) {
    RRandom t(11), u(11);
    const double v = t.unif_index(bound);
    EXPECT_GE(v, 0.0);
    EXPECT_EQ(v, std::floor(v));
    // u is advanced by five plain draws as a reference; equal states show that unif_index consumed
    // exactly five.
    for (int k = 0; k < 5; ++k) u.unif_rand();
    EXPECT_EQ(t.random_seed(), u.random_seed()) << bound;
  }
}

TEST(RRandom, PathChoiceAtTheLimits) {
  // 3e9 without replacement and size 1e9 is accepted (hashing); checked
  // without running it by the state staying untouched only on refusal.
  RRandom s(1);
  // 3e9 exceeds 2^31 - 1 without replacement, yet size 3 is within n/2 and is accepted; the
  // refused case above asks for 2e9, more than n/2.
  EXPECT_EQ(s.sample_int(3e9, 3, false).size(), 3u);
  // Every value of a hashing sample is distinct and within 1..n.
  RRandom h(6);
  const auto x = h.sample_int(2e7, 2000, false);
  std::vector<long long> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  // On the sorted copy adjacent_find reports the first repeated value, so end() means all 2000
  // values are distinct.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_GE(sorted.front(), 1);
  EXPECT_LE(sorted.back(), 20000000);
}

TEST(SampleIntFn, ClosureOverAStream) {
  RRandom stream(42);
  // Captures the stream by reference, so each call through fn advances the same stream; the lambda
  // casts n to double because sample_int takes its population as a double.
  const velmor::r::SampleIntFn fn = [&stream](long long n, long long size) {
    return stream.sample_int(static_cast<double>(n), size, false);
  };
  EXPECT_EQ(fn(10, 10), (std::vector<long long>{1, 5, 10, 8, 2, 4, 6, 9, 7, 3}));
}

}  // namespace
