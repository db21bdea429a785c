// Stability selection, block ids, forest fits and metrics of the gcf model
// steps. Expected draws and forest predictions come from
// tests/oracle/gcf/selection/make_fixtures.R.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "field_support.hpp"
#include "gcf/field/arith.hpp"
#include "gcf/model/fit.hpp"
#include "gcf/model/model_data.hpp"
#include "gcf/model/selection.hpp"
#include "rcompat/random.hpp"
#include "support/oracle_csv.hpp"

namespace {

using velmor::gcf::ModelData;
using velmor::gcf::RArm64Arith;
using velmor::gcf::RLinuxArith;
using velmor::gcf::SelectionResult;
using velmor::gcf::SelectParams;
using velmor::gcf::SwiftArith;
using velmor::gcf::testing::error_of;
using velmor::gcf::testing::fast_clock;
namespace vt = velmor::testing;

// Reading stops at the first token that is not an integer, and an empty text gives an empty
// vector.
std::vector<std::int64_t> split_ints(const std::string& text) {
  std::vector<std::int64_t> out;
  std::istringstream in(text);
  std::int64_t v = 0;
  while (in >> v) out.push_back(v);
  return out;
}

// The names run k1 to k40 in order, so the number in each name equals R's 1-based index.
std::vector<std::string> forty_blocks() {
  std::vector<std::string> d;
  for (int k = 1; k <= 40; ++k) d.push_back("k" + std::to_string(k));
  return d;
}

// ---------------------------------------------------------------- draws

TEST(GcfSelectionDraws, SampleBlocksEqualRSampleInt) {
  // Each row holds a seed, a sample size, a draw label and R's drawn indices. The stream is made
  // again only when the seed changes, so rows with the same seed continue one stream, as
  // consecutive sample.int calls do in R after one set.seed.
  const auto rows = vt::read_csv("gcf/selection/draws.csv");
  ASSERT_FALSE(rows.empty());
  const std::vector<std::string> D = forty_blocks();
  std::unique_ptr<velmor::r::RRandom> stream;
  std::string seed;
  for (const auto& r : rows) {
    if (r[0] != seed) {  // a new seed: set.seed again
      seed = r[0];
      stream = std::make_unique<velmor::r::RRandom>(std::stoi(seed));
    }
    std::vector<std::string> want;
    for (std::int64_t i : split_ints(r[3])) want.push_back("k" + std::to_string(i));
    EXPECT_EQ(velmor::gcf::sample_blocks(*stream, D, std::stoll(r[1])), want) << "seed " << r[0] << " b " << r[2];
  }
}

// Entries 0..79 lie in the blocks k1..k40, entry s in k(s mod 40 + 1), so the
// distinct blocks of the set 0..79 are k1..k40 in R's order.
TEST(GcfSelectionDraws, EveryTrainingSetRestartsFromTheSeedAndKeepsRepeatedEntries) {
  std::vector<std::string> block_ids;
  for (int s = 0; s < 80; ++s) block_ids.push_back("k" + std::to_string(s % 40 + 1));
  std::vector<std::int64_t> all(80);
  for (int s = 0; s < 80; ++s) all[s] = s;
  std::vector<std::int64_t> doubled = all;
  // Block k6 holds entry 5, so whenever k6 is drawn the draw must keep both copies of 5.
  doubled.insert(doubled.begin() + 10, 5);  // entry 5 listed twice
  SelectParams params;
  params.B = 5;
  params.frac = 0.7;  // floor(0.7 * 40) = 28
  params.seed = 1;
  velmor::Context ctx(1, velmor::Mode::serial);
  // Three sets of five draws give 15 draws, stored set-major at set * 5 + b. blocks counts the
  // distinct blocks of each set.
  const auto made = velmor::gcf::draw_training_sets(block_ids, {all, all, doubled}, params, ctx);
  ASSERT_EQ(made.draws.size(), 15u);
  EXPECT_EQ(made.blocks, (std::vector<std::int64_t>{40, 40, 40}));

  std::vector<std::vector<std::int64_t>> r_blocks;
  for (const auto& r : vt::read_csv("gcf/selection/draws.csv")) {
    if (r[0] == "1") r_blocks.push_back(split_ints(r[3]));
  }
  ASSERT_EQ(r_blocks.size(), 5u);
  for (std::size_t b = 0; b < 5; ++b) {
    // in is indexed by R's 1-based block number, so slot 0 stays unused. The expected draw keeps
    // the set's entries in set order, repeats included, when their block was drawn. Matching R's
    // seed-1 draws for every set shows that each set starts again from the seed.
    std::vector<bool> in(41, false);
    for (std::int64_t i : r_blocks[b]) in[static_cast<std::size_t>(i)] = true;
    for (std::size_t set = 0; set < 3; ++set) {
      const std::vector<std::int64_t>& source = set == 2 ? doubled : all;
      std::vector<std::int64_t> want;
      for (std::int64_t s : source) {
        if (in[static_cast<std::size_t>(s % 40 + 1)]) want.push_back(s);
      }
      EXPECT_EQ(made.draws[set * 5 + b], want) << "set " << set << " draw " << b;
    }
  }
}

// ---------------------------------------------------------------- block ids

TEST(GcfSelectionBlocks, IdsCountBlocksFromTheSouthWestCorner) {
  // The origin is the smallest x and y. Worked example: (1000 - 0) / 500 = 2 and (999 - 0) / 500
  // floors to 1, giving bx2_by1. With negative coordinates, -20 - (-521) = 501 gives by1. A NaN
  // coordinate gets index 0 and does not move the origin. Indices too large for int64 stop at its
  // maximum.
  struct Case {
    const char* what;
    std::vector<double> x, y;
    double size;
    std::vector<std::string> ids;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"worked example", {0, 250, 1000}, {0, 0, 999}, 500, {"bx0_by0", "bx0_by0", "bx2_by1"}},
      {"negative coordinates", {-1000, -1500, -999.5}, {-20, -520, -521}, 500, {"bx1_by1", "bx0_by0", "bx1_by0"}},
      {"one block east", {10, 10 + 500, 10 + 499.75}, {3, 3, 3}, 500, {"bx0_by0", "bx1_by0", "bx0_by0"}},
      {"NaN coordinate", {0, nan}, {0, 700}, 500, {"bx0_by0", "bx0_by1"}},
      {"saturates", {0, 1e300}, {-1e300, 0}, 1, {"bx0_by0", "bx9223372036854775807_by9223372036854775807"}},
      {"empty", {}, {}, 500, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velmor::gcf::spatial_block_ids(c.x, c.y, c.size), c.ids) << c.what;
  }
}

TEST(GcfSelectionBlocks, DistinctInOrderKeepsFirstAppearance) {
  // The first occurrence of each name keeps its place, and an empty input gives an empty output.
  EXPECT_EQ(velmor::gcf::distinct_in_order({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(velmor::gcf::distinct_in_order({}).empty());
}

// ---------------------------------------------------------------- ranking and tally

TEST(GcfSelectionTally, TopCandidatesRankByScoreThenModelOrder) {
  const double inf = INFINITY;
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<double> importance;  // per model variable
    std::vector<std::int64_t> candidates;
    std::int32_t ktop;
    std::vector<std::uint8_t> hits;
  };
  // Hits are per candidate, in candidate order. NaN, Inf and -Inf count as 0 while finite
  // negatives keep their value, and ties go to the earlier candidate. So for {nan, inf, -0.5, nan,
  // 0.0} the scores 0, -0.5, 0, 0 pick candidates 1 and 3.
  const Case cases[] = {
      {"ties by order", {9, 1, 2, 2, 2}, {1, 2, 3, 4}, 2, {0, 1, 1, 0}},
      {"raw value ignored", {100, 0.5, 0.7, 0.1}, {1, 2, 3}, 1, {0, 1, 0}},
      {"non-finite is 0", {nan, inf, -0.5, nan, 0.0}, {1, 2, 3, 4}, 2, {1, 0, 1, 0}},
      {"-Inf is 0 too", {-inf, 0.0, -1.0}, {0, 1, 2}, 2, {1, 1, 0}},
      {"ktop >= nc", {3, 2, 1}, {0, 1, 2}, 20, {1, 1, 1}},
      {"ktop 0", {3, 2, 1}, {0, 1, 2}, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velmor::gcf::top_candidates(c.importance, c.candidates, c.ktop), c.hits) << c.what;
  }
}

// There are six candidates, every name except r1, and the hit lists below hold one entry per
// candidate in this order.
struct TallyFixture {
  std::vector<std::string> names{"r1", "elev_a", "elev_b", "slope_a", "elev_c", "w1", "w2"};
  std::vector<std::string> groups{"r1", "elev", "elev", "slope", "elev", "w", "w"};
  // Only the one-letter "X" is raw: "x" and "X " are candidates.
  std::vector<std::string> categories{"X", "P", "P", "D", "D", "x", "X "};
};

using Pairs = std::vector<std::pair<std::string, double>>;

// The arguments 4 and 4 make tally_selection read hit lists 4 to 7. Each of elev_a, elev_b and
// elev_c is hit in 2 of 4 draws, so 0.5. "elev P" fires in draws 4, 5 and 6, so 0.75, and "elev D"
// in 5 and 7, so 0.5. Both lists are sorted by value, with ties in list order. A group is retained
// when its fire is at least pi, and its most frequent member represents it.
TEST(GcfSelectionTally, FrequenciesGroupsAndRepresentatives) {
  const TallyFixture f;
  // Set 1 starts at list 4; set 0 (all zeros) must not be read.
  std::vector<std::vector<std::uint8_t>> hits(8, std::vector<std::uint8_t>(6, 0));
  hits[4] = {1, 1, 0, 0, 0, 0};
  hits[5] = {0, 1, 0, 1, 0, 0};
  hits[6] = {1, 0, 0, 0, 0, 0};
  hits[7] = {0, 0, 0, 1, 0, 0};
  const Pairs freq{{"elev_a", 0.5}, {"elev_b", 0.5}, {"elev_c", 0.5}, {"slope_a", 0}, {"w1", 0}, {"w2", 0}};
  const Pairs fire{{"elev P", 0.75}, {"elev D", 0.5}, {"slope D", 0}, {"w x", 0}, {"w X ", 0}};
  struct Case {
    double pi;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {0.6, {"elev_a"}},  // equal frequencies: the first member
      {0.5, {"elev_a", "elev_c"}},  // fire equal to pi is retained
      {0.0, {"elev_a", "slope_a", "elev_c", "w1", "w2"}},  // never fired, still retained
      {1.0, {}},
  };
  for (const Case& c : cases) {
    const SelectionResult r = velmor::gcf::tally_selection(f.names, f.groups, f.categories, hits, 4, 4, c.pi);
    EXPECT_EQ(r.raw, std::vector<std::string>{"r1"});
    EXPECT_EQ(r.chosen, c.chosen) << c.pi;
    std::vector<std::string> selected{"r1"};
    selected.insert(selected.end(), c.chosen.begin(), c.chosen.end());
    EXPECT_EQ(r.selected, selected);
    EXPECT_EQ(r.frequency, freq);
    EXPECT_EQ(r.group_fire, fire);
    // tally_selection leaves blocks and rows at 0.
    EXPECT_EQ(r.blocks, 0);
    EXPECT_EQ(r.rows, 0);
  }
}

// elev_b's 0.75 beats elev_a's 0.25, so the later member represents "elev P" (fire 0.75). w2 is
// hit once, so "w X " fires 0.25, which is below 0.6.
TEST(GcfSelectionTally, HigherLaterMemberRepresentsAndAllHitsRetainFirstMembers) {
  const TallyFixture f;
  std::vector<std::vector<std::uint8_t>> hits(4, std::vector<std::uint8_t>(6, 0));
  hits[0] = {1, 1, 0, 0, 0, 0};
  hits[1] = {0, 1, 0, 0, 0, 0};
  hits[2] = {0, 1, 0, 0, 0, 0};
  hits[3] = {0, 0, 0, 0, 0, 1};
  SelectionResult r = velmor::gcf::tally_selection(f.names, f.groups, f.categories, hits, 0, 4, 0.6);
  EXPECT_EQ(r.chosen, std::vector<std::string>{"elev_b"});
  EXPECT_EQ(r.frequency, (Pairs{{"elev_b", 0.75}, {"elev_a", 0.25}, {"w2", 0.25}, {"slope_a", 0}, {"elev_c", 0},
                                {"w1", 0}}));

  // Every candidate hit in every draw (ktop >= nc, or frac 1 on a set).
  std::vector<std::vector<std::uint8_t>> ones(3, std::vector<std::uint8_t>(6, 1));
  r = velmor::gcf::tally_selection(f.names, f.groups, f.categories, ones, 0, 3, 1.0);
  EXPECT_EQ(r.chosen, (std::vector<std::string>{"elev_a", "slope_a", "elev_c", "w1", "w2"}));
  for (const auto& [name, v] : r.frequency) EXPECT_EQ(v, 1.0) << name;
  for (const auto& [key, v] : r.group_fire) EXPECT_EQ(v, 1.0) << key;
}

// ---------------------------------------------------------------- select on forests

// 60 samples on a 10 x 6 lattice (spacing 100, block size 150 gives 28
// blocks); model rows run backwards so that row and sample differ.
struct SelectFixture {
  std::vector<std::int64_t> rows;
  std::vector<double> y;
  std::vector<std::string> block_ids;
  std::vector<std::int64_t> all;
  std::vector<std::string> names{"x1", "x2", "x1_lisa", "x1_geary", "x2_lisa", "x2_ent", "noise"};
  std::vector<std::string> groups{"x1", "x2", "x1", "x1", "x2", "x2", "noise"};
  std::vector<std::string> categories{"X", "X", "P", "P", "D", "P", "D"};
  std::vector<std::vector<double>> columns;

  SelectFixture() {
    // Each column draws 60 uniforms from seed 5 in column order. The response of sample s is built
    // from model row 59 - s, using x1, x1_lisa and x2_ent.
    velmor::r::RRandom rng(5);
    const int n = 60;
    columns.assign(names.size(), std::vector<double>(n));
    for (auto& c : columns) c = rng.runif(n, 0, 1);
    std::vector<double> x, yy;
    for (int s = 0; s < n; ++s) {
      rows.push_back(n - 1 - s);
      all.push_back(s);
      x.push_back((s % 10) * 100.0);
      yy.push_back((s / 10) * 100.0);
      const std::size_t r = static_cast<std::size_t>(n - 1 - s);
      y.push_back(2 * columns[0][r] + 3 * columns[2][r] + columns[5][r]);
    }
    block_ids = velmor::gcf::spatial_block_ids(x, yy, 150);
  }

  template <class P>
  ModelData<P> data() const {
    return ModelData<P>(names, groups, categories, columns);
  }
  static SelectParams params() {
    SelectParams p;
    p.B = 5;
    p.ktop = 2;
    p.pi = 0.5;
    p.select_trees = 12;
    p.seed = 3;
    return p;
  }
  // The three sets are all 60 samples, the first 40, and the 30 odd samples.
  std::vector<std::vector<std::int64_t>> sets() const {
    std::vector<std::int64_t> half(all.begin(), all.begin() + 40);
    std::vector<std::int64_t> odd;
    for (std::int64_t s = 1; s < 60; s += 2) odd.push_back(s);
    return {all, half, odd};
  }
};

void expect_same(const SelectionResult& a, const SelectionResult& b, const std::string& what) {
  EXPECT_EQ(a.selected, b.selected) << what;
  EXPECT_EQ(a.raw, b.raw) << what;
  EXPECT_EQ(a.chosen, b.chosen) << what;
  EXPECT_EQ(a.frequency, b.frequency) << what;
  EXPECT_EQ(a.group_fire, b.group_fire) << what;
  EXPECT_EQ(a.blocks, b.blocks) << what;
  EXPECT_EQ(a.rows, b.rows) << what;
}

// The serial run, with the parallel flag false, is the reference. The parallel path at 1, 2 and 8
// threads must match every field of every set.
TEST(GcfSelectionParallel, SameResultsSerialAndAt1_2_8Threads) {
  const SelectFixture f;
  const auto data = f.data<RArm64Arith>();
  velmor::Context serial_ctx(1, velmor::Mode::serial);
  const auto want = velmor::gcf::select_many(data, f.rows, f.y, f.block_ids, f.sets(), f.params(), false,
                                             serial_ctx, 0, 1);
  ASSERT_EQ(want.size(), 3u);
  EXPECT_EQ(want[0].raw, (std::vector<std::string>{"x1", "x2"}));
  EXPECT_EQ(want[0].rows, 60);
  EXPECT_EQ(want[0].blocks, 28);
  EXPECT_EQ(want[2].rows, 30);
  // The strong signal column is counted in every draw.
  EXPECT_EQ(want[0].frequency.front(), std::make_pair(std::string("x1_lisa"), 1.0));
  EXPECT_EQ(want[0].chosen.front(), "x1_lisa");
  for (int threads : {1, 2, 8}) {
    velmor::Context ctx(threads, velmor::Mode::normal);
    const auto got = velmor::gcf::select_many(data, f.rows, f.y, f.block_ids, f.sets(), f.params(), true, ctx, 0, 1);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < got.size(); ++j) expect_same(got[j], want[j], "threads " + std::to_string(threads));
  }
}

// Equal sets in places 0 and 2 give equal results, so a set's draws do not depend on its position.
// select on one set equals element 0 of select_many, and the r-ldouble policy matches swift.
TEST(GcfSelectionParallel, SelectIsElementZeroAndEqualSetsGiveEqualResults) {
  const SelectFixture f;
  const auto data = f.data<SwiftArith>();
  velmor::Context ctx(4, velmor::Mode::normal);
  const std::vector<std::int64_t> half(f.all.begin(), f.all.begin() + 40);
  const auto many =
      velmor::gcf::select_many(data, f.rows, f.y, f.block_ids, {half, f.all, half}, f.params(), true, ctx, 0, 1);
  ASSERT_EQ(many.size(), 3u);
  expect_same(many[0], many[2], "equal sets");
  const SelectionResult one = velmor::gcf::select(data, f.rows, f.y, f.block_ids, half, f.params(), true, ctx, 0, 1);
  expect_same(one, many[0], "select");
  // The three policies share the selection code.
  velmor::Context ctx2(4, velmor::Mode::normal);
  expect_same(velmor::gcf::select(f.data<RLinuxArith>(), f.rows, f.y, f.block_ids, half, f.params(), true, ctx2, 0, 1),
              one, "r-ldouble");
}

// With no sets, the parallel path still sends one record at the upper fraction, 0.6, with its
// text, and the serial path sends none.
TEST(GcfSelectionParallel, EmptyListOfSetsAndProgressRecords) {
  const SelectFixture f;
  const auto data = f.data<RArm64Arith>();
  for (bool parallel : {false, true}) {
    std::vector<std::pair<double, std::string>> seen;
    velmor::Context ctx(2, velmor::Mode::normal, [&](double v, const char* t) {
      seen.emplace_back(v, t ? t : "");
      return false;
    }, velmor::testing::frozen_clock);  // heartbeats would re-send records
    EXPECT_TRUE(velmor::gcf::select_many(data, f.rows, f.y, f.block_ids, {}, f.params(), parallel, ctx, 0.2, 0.6)
                    .empty());
    if (parallel) {
      EXPECT_EQ(seen, (std::vector<std::pair<double, std::string>>{{0.6, "Selecting variables"}}));
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
  // Serial path: one record per task, ((hi - lo) * (t + 1)) / T + lo.
  std::vector<double> fractions;
  velmor::Context ctx(1, velmor::Mode::serial, [&](double v, const char*) {
    fractions.push_back(v);
    return false;
  }, velmor::testing::frozen_clock);
  SelectParams p = f.params();
  p.B = 3;
  // One set with B = 3 makes three tasks, so the last three records are the per-task fractions.
  // They are compared exactly, so the code must compute them in this order of operations.
  velmor::gcf::select_many(data, f.rows, f.y, f.block_ids, {f.all}, p, false, ctx, 0.2, 0.6);
  ASSERT_GE(fractions.size(), 3u);
  const std::vector<double> tail(fractions.end() - 3, fractions.end());
  const double span = 0.6 - 0.2;  // 0.39999999999999997
  EXPECT_EQ(tail, (std::vector<double>{(span * 1) / 3 + 0.2, (span * 2) / 3 + 0.2, (span * 3) / 3 + 0.2}));
}

// raw_only has only X variables, so no candidate exists. The message follows p.label, and this
// check comes before the sets are looked at.
TEST(GcfSelectionErrors, NoCandidateAndTooFewBlocks) {
  const SelectFixture f;
  velmor::Context ctx(1, velmor::Mode::serial);
  const ModelData<RArm64Arith> raw_only({"x1", "x2"}, {"x1", "x2"}, {"X", "X"}, {f.columns[0], f.columns[1]});
  SelectParams p = f.params();
  struct Case {
    std::string label, en, zh;
  };
  const Case labels[] = {
      {"GCF", "The catalogue lists no GCF (P or D) variables to select from.",
       "变量目录中没有可供选择的 GCF(P 或 D)变量。"},
      {"SDA", "The catalogue lists no SDA variables to select from.", "变量目录中没有可供选择的 SDA 变量。"},
  };
  for (const Case& c : labels) {
    p.label = c.label;
    // The candidate test comes first, also for an empty list of sets.
    const velmor::Error e =
        error_of([&] { velmor::gcf::select_many(raw_only, f.rows, f.y, f.block_ids, {}, p, false, ctx, 0, 1); });
    EXPECT_EQ(e.status(), 2);
    EXPECT_EQ(e.what(), c.en);
    EXPECT_EQ(e.zh(), c.zh);
  }
  p = f.params();
  const auto data = f.data<RArm64Arith>();
  const std::vector<std::int64_t> one_block{0, 1, 10};  // (0,0), (100,0), (0,100): block bx0_by0
  struct Few {
    std::vector<std::vector<std::int64_t>> sets;
    std::string n;
  };
  // The empty second set has 0 blocks and one_block has 1. The error reports the count of the set
  // that has too few.
  const Few few[] = {{{f.all, {}}, "0"}, {{one_block}, "1"}};
  for (const Few& c : few) {
    const velmor::Error e =
        error_of([&] { velmor::gcf::select_many(data, f.rows, f.y, f.block_ids, c.sets, p, true, ctx, 0, 1); });
    EXPECT_EQ(e.status(), 2);
    EXPECT_EQ(e.what(), "Too few spatial blocks (" + c.n +
                            ") for the stability resampling \xE2\x80\x94 use a smaller block size.");
    EXPECT_EQ(e.zh(), "空间块太少(" + c.n + " 个),无法做稳定性重抽样\xE2\x80\x94\xE2\x80\x94请减小块大小。");
  }
}

// Set entries index samples (0 to 59) and rows map samples to model rows (0 to 59). A value out of
// range on either side fails with status 7.
TEST(GcfSelectionErrors, EntriesAndRowsOutsideTheDataFailAsInternal) {
  const SelectFixture f;
  const auto data = f.data<RArm64Arith>();
  velmor::Context ctx(1, velmor::Mode::serial);
  std::vector<std::int64_t> bad_rows = f.rows;
  bad_rows[3] = 60;  // one past the model rows
  struct Case {
    const char* what;
    std::vector<std::int64_t> rows, set;
  };
  const Case cases[] = {
      {"entry beyond the samples", f.rows, {0, 1, 60}},
      {"negative entry", f.rows, {-1, 0, 1}},
      {"model row beyond the columns", bad_rows, f.all},
  };
  for (const Case& c : cases) {
    const velmor::Error e =
        error_of([&] { velmor::gcf::select(data, c.rows, f.y, f.block_ids, c.set, f.params(), false, ctx, 0, 1); });
    EXPECT_EQ(e.status(), 7) << c.what;
  }
}

// Cancels at the count-th call of the progress function, whatever its text.
velmor::ProgressFn cancel_on_call(int count, std::shared_ptr<std::atomic<int>> calls) {
  // The count lives in a shared atomic, so every copy of the function adds to one counter and
  // calls from several threads count once each. Every call from the count-th onward asks to
  // cancel.
  return [count, calls](double, const char*) { return ++*calls >= count; };
}

TEST(GcfSelectionErrors, CancellationEndsWithStatus5InEveryPath) {
  const SelectFixture f;
  const auto data = f.data<RArm64Arith>();
  for (bool parallel : {false, true}) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Cancelling on the first call must give status 5 on both the serial and the parallel path.
    velmor::Context ctx(parallel ? 4 : 1, velmor::Mode::normal, cancel_on_call(1, calls), fast_clock);
    const velmor::Error e = error_of(
        [&] { velmor::gcf::select_many(data, f.rows, f.y, f.block_ids, f.sets(), f.params(), parallel, ctx, 0, 1); });
    EXPECT_EQ(e.status(), 5) << parallel;
  }
  // One set, one draw, serial: call 1 is the draw's check, 2 the task's, 3
  // the stop poll before the first tree, 4 before the second. Cancelling at 4
  // must end inside the forest, before the task's progress record (a 5th call).
  auto calls = std::make_shared<std::atomic<int>>(0);
  velmor::Context ctx(1, velmor::Mode::normal, cancel_on_call(4, calls), fast_clock);
  SelectParams p = f.params();
  p.B = 1;
  const velmor::Error e =
      error_of([&] { velmor::gcf::select_many(data, f.rows, f.y, f.block_ids, {f.all}, p, false, ctx, 0, 1); });
  EXPECT_EQ(e.status(), 5);
  // A count of exactly 4 shows that no progress call follows the cancel.
  EXPECT_EQ(calls->load(), 4);
}

TEST(GcfSelectionReport, MessageInBothLanguages) {
  SelectionResult r;
  r.raw = {"a", "b", "c", "d", "e"};
  r.chosen = {"g1", "g2", "g3", "g4", "g5", "g6", "g7"};
  r.selected = r.raw;
  r.selected.insert(r.selected.end(), r.chosen.begin(), r.chosen.end());
  r.blocks = 40;
  velmor::Context ctx(1, velmor::Mode::serial);
  // Traced: 5 raw plus 7 chosen is 12 selected. gcf_chart_labels supplies the "GCF" word, and
  // blocks gives 40.
  velmor::gcf::report_selection(r, ctx, velmor::gcf::gcf_chart_labels());
  const auto logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].kind, 0);
  EXPECT_EQ(logs[0].en, "Selected 12 variables (5 raw + 7 GCF) using 40 spatial blocks.");
  EXPECT_EQ(logs[0].zh, "选出 12 个变量(5 个原始 + 7 个 GCF),共 40 个空间块。");
}

// ---------------------------------------------------------------- metrics

template <class P>
void expect_metrics(const std::vector<double>& obs, const std::vector<double>& pred, double r2, double rmse,
                    double tol, const std::string& what) {
  // metrics returns the pair (R2, RMSE). A NaN expectation must give NaN, an infinite one must
  // match exactly, and anything else must lie within tol relative to the expected value.
  const auto [got_r2, got_rmse] = velmor::gcf::metrics<P>(obs, pred);
  const auto check = [&](double got, double want, const char* name) {
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << what << " " << name << " " << got;
    } else if (std::isinf(want)) {
      EXPECT_EQ(got, want) << what << " " << name;
    } else {
      EXPECT_NEAR(got, want, tol * std::fabs(want)) << what << " " << name;
    }
  };
  check(got_r2, r2, "R2");
  check(got_rmse, rmse, "RMSE");
}

TEST(GcfFitMetrics, SwiftAndRFormsOnWorkedCases) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    const char* what;
    std::vector<double> obs, pred;
    double swift_r2, r_r2, rmse;
  };
  // Hand-derived: SSE 1, SST 5; 0.1s: SSE 0.01, RMSE sqrt(0.01 / 3); the
  // one-pass mean 0.10000000000000002 leaves SST = 3 * (2^-56)^2 or so.
  const Case cases[] = {
      {"1234 vs 1235", {1, 2, 3, 4}, {1, 2, 3, 5}, 0.8, 0.8, 0.5},
      {"0.1s", {0.1, 0.1, 0.1}, {0.1, 0.1, 0.2}, -1.73e31, -inf, 0.057735026918962574},
      {"perfect", {1, 5, 2}, {1, 5, 2}, 1.0, 1.0, 0.0},
      {"constant exact", {3, 3, 3}, {3, 3, 3}, nan, nan, 0.0},
      {"constant wrong", {3, 3, 3}, {3, 3, 4}, -inf, -inf, std::sqrt(1.0 / 3)},
      {"empty", {}, {}, nan, nan, nan},
  };
  for (const Case& c : cases) {
    expect_metrics<SwiftArith>(c.obs, c.pred, c.swift_r2, c.rmse, 3e-3, std::string("swift ") + c.what);
    expect_metrics<RLinuxArith>(c.obs, c.pred, c.r_r2, c.rmse, 1e-15, std::string("r-ldouble ") + c.what);
    expect_metrics<RArm64Arith>(c.obs, c.pred, c.r_r2, c.rmse, 1e-15, std::string("r-arm64 ") + c.what);
  }
  // Exact where the case is exact.
  EXPECT_EQ(velmor::gcf::metrics<RArm64Arith>({1, 2, 3, 4}, {1, 2, 3, 5}), std::make_pair(0.8, 0.5));
  EXPECT_EQ(velmor::gcf::metrics<SwiftArith>({1, 2, 3, 4}, {1, 2, 3, 5}), std::make_pair(0.8, 0.5));
}

TEST(GcfFitMetrics, ShortPredictionsFailAsInternal) {
  // Fewer predictions than observations is an internal error with status 7.
  const velmor::Error e = error_of([] { velmor::gcf::metrics<SwiftArith>({1, 2, 3}, {1, 2}); });
  EXPECT_EQ(e.status(), 7);
  EXPECT_EQ(std::string(e.what()).rfind("Internal error: ", 0), 0u);
  // Longer predictions: only the first |observed| count.
  EXPECT_EQ(velmor::gcf::metrics<RLinuxArith>({1, 2, 3, 4}, {1, 2, 3, 5, 100}), std::make_pair(0.8, 0.5));
}

// ---------------------------------------------------------------- fit_predict

struct FitFixture {
  std::vector<std::string> names{"a", "b", "c", "d", "e", "f"};
  std::vector<std::vector<double>> columns;
  std::vector<double> y_all;
  std::vector<std::int64_t> train, test;

  // fit_data.csv holds six predictor columns, then the response in column 6. fit_rows.txt has the
  // training rows on its first line and the test rows on its second.
  FitFixture() {
    const auto rows = vt::read_csv("gcf/selection/fit_data.csv");
    for (std::size_t j = 0; j < 6; ++j) columns.push_back(vt::column(rows, j));
    y_all = vt::column(rows, 6);
    std::ifstream in(vt::oracle_path("gcf/selection/fit_rows.txt"));
    std::string line;
    std::getline(in, line);
    train = split_ints(line);
    std::getline(in, line);
    test = split_ints(line);
  }
  template <class P>
  ModelData<P> data() const {
    // Each variable is its own group and all categories are X.
    return ModelData<P>(names, names, std::vector<std::string>(6, "X"), columns);
  }
  // The responses of the training rows, in training order.
  std::vector<double> train_y() const {
    std::vector<double> y;
    for (std::int64_t r : train) y.push_back(y_all[static_cast<std::size_t>(r)]);
    return y;
  }
};

template <class P>
std::vector<double> fit_case(const FitFixture& f, const std::vector<std::string>& vars, int trees, int seed) {
  return velmor::gcf::fit_predict(f.data<P>(), vars, f.train, f.train_y(), f.test, trees, seed);
}

// The forest follows R's randomForest to rounding; sums of a few hundred
// node means of order 1 keep the difference within 1e-12.
TEST(GcfFitPredict, PredictionsEqualRRandomForest) {
  const FitFixture f;
  ASSERT_EQ(f.train.size(), 45u);
  const auto want_rows = vt::read_csv("gcf/selection/fit_pred.csv");
  struct Case {
    int p, trees, seed;
    std::vector<std::string> vars;  // "zz" matches nothing: p counts matched names, so mtry is 2 and 1
  };
  // p selects the fit_pred.csv rows of a case, and field 4 of each row is R's prediction.
  const Case cases[] = {{6, 3, 3, {"a", "b", "zz", "c", "d", "e", "f"}}, {5, 40, 11, {"a", "b", "c", "d", "e", "zz"}}};
  for (const Case& c : cases) {
    std::vector<double> want;
    for (const auto& r : want_rows) {
      if (std::stoi(r[0]) == c.p) want.push_back(vt::to_double(r[4]));
    }
    const std::vector<double> got = fit_case<RArm64Arith>(f, c.vars, c.trees, c.seed);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], want[i], 1e-12 * std::max(1.0, std::fabs(want[i]))) << "p " << c.p << " row " << i;
    }
    // Every policy fits the same forest.
    EXPECT_EQ(fit_case<SwiftArith>(f, c.vars, c.trees, c.seed), got);
    EXPECT_EQ(fit_case<RLinuxArith>(f, c.vars, c.trees, c.seed), got);
  }
}

TEST(GcfFitPredict, EmptyTestRowsAndErrors) {
  const FitFixture f;
  const auto data = f.data<SwiftArith>();
  // No test rows gives an empty prediction vector, not an error.
  EXPECT_TRUE(velmor::gcf::fit_predict(data, {"a", "b"}, f.train, f.train_y(), {}, 10, 1).empty());
  struct Case {
    const char* what;
    std::vector<std::string> vars;
    std::vector<std::int64_t> test;
    int trees;
    std::int32_t status;
  };
  // No matched variable gives status 2, zero trees status 1, and a test row past the data status
  // 7.
  const Case cases[] = {
      {"no known variable", {"zz"}, f.test, 10, 2},
      {"no tree", {"a"}, f.test, 0, 1},
      {"test row beyond the data", {"a"}, {0, 60}, 10, 7},
  };
  for (const Case& c : cases) {
    const velmor::Error e =
        error_of([&] { velmor::gcf::fit_predict(data, c.vars, f.train, f.train_y(), c.test, c.trees, 1); });
    EXPECT_EQ(e.status(), c.status) << c.what;
  }
}

TEST(GcfModelData, IndexFindsTheFirstExactName) {
  // The columns can be empty because index looks only at names. Matching is exact and
  // case-sensitive: the first "a" wins over the later one, and "a " and "" match nothing, giving
  // -1.
  const ModelData<SwiftArith> d({"a", "ab", "a", "A"}, {"a", "a", "a", "a"}, {"X", "P", "P", "P"}, {{}, {}, {}, {}});
  EXPECT_EQ(d.index("a"), 0);
  EXPECT_EQ(d.index("A"), 3);
  EXPECT_EQ(d.index("ab"), 1);
  EXPECT_EQ(d.index("a "), -1);
  EXPECT_EQ(d.index(""), -1);
}

}  // namespace
