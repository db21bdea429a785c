// The random primitives of the forest against golden sequences from an
// independent implementation (tests/oracle/ranger/random_golden.py), and the
// split of an index range among threads.
#include <fstream>
#include <numeric>
#include <map>
#include <sstream>

#include "tests/ranger/support.hpp"

namespace {

using ranger::Generator;

// Golden lines: a name, then the values (one "|" may split two lists).
std::map<std::string, std::vector<std::string>> golden() {
  // EXPECT_TRUE only records a failure, so a missing file leaves the map empty; each g["name"]
  // lookup then yields an empty list and the comparisons below fail instead of the test aborting.
  std::ifstream in(ranger_test::oracle_path("random_golden.txt"));
  EXPECT_TRUE(in.good());
  std::map<std::string, std::vector<std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream words(line);
    std::string name;
    words >> name;
    // The first word names the line; a repeated name appends to the same list rather than
    // replacing it.
    for (std::string w; words >> w;) lines[name].push_back(w);
  }
  return lines;
}

std::vector<std::uint64_t> as_integers(const std::vector<std::string>& words) {
  std::vector<std::uint64_t> out;
  for (const auto& w : words) {
    // The "|" separator is dropped, so a line holding two lists compares as one flat list;
    // std::stoull throws on any other non-numeric word.
    if (w != "|") out.push_back(std::stoull(w));
  }
  return out;
}

template <typename T>
std::vector<std::uint64_t> widen(const std::vector<T>& v) {
  // Turns vectors of std::size_t (or int) into 64-bit integers so they compare element by element
  // with the golden lists.
  return std::vector<std::uint64_t>(v.begin(), v.end());
}

TEST(RandomPrimitives, GeneratorMatchesPublishedStream) {
  auto g = golden();
  Generator d;
  // Discards 9999 outputs so the next call is the 10000th. The literal is checked against both the
  // generator and the golden file, which ties the file to the same constant.
  for (int i = 0; i < 9999; ++i) d();
  EXPECT_EQ(d(), 9981545732273789042ull);
  EXPECT_EQ(as_integers(g["mt_default_10000"]), std::vector<std::uint64_t>{9981545732273789042ull});
  Generator s(42);
  std::vector<std::uint64_t> raw;
  for (int i = 0; i < 5; ++i) raw.push_back(s());
  EXPECT_EQ(raw, as_integers(g["raw_seed42"]));
}

TEST(RandomPrimitives, UniformIndexAndUnit) {
  auto g = golden();
  Generator a(7);
  std::vector<std::uint64_t> idx;
  // Both bounds are inclusive: (0, 9) yields values 0 through 9, just as (0, 1) below yields 0 or
  // 1.
  for (int i = 0; i < 20; ++i) idx.push_back(ranger::uniform_index(a, 0, 9));
  EXPECT_EQ(idx, as_integers(g["uniform_index_0_9_seed7"]));

  // lo == hi consumes nothing: the next raw output is the stream's first.
  Generator b(7);
  std::vector<std::uint64_t> same = {ranger::uniform_index(b, 5, 5), b()};
  EXPECT_EQ(same, as_integers(g["uniform_index_5_5_then_raw_seed7"]));

  Generator c(11);
  idx.clear();
  // A range of 1000004 values, far wider than the two-bit cases below, so the draw works on many
  // more low bits.
  for (int i = 0; i < 5; ++i) idx.push_back(ranger::uniform_index(c, 3, 3 + 1000003));
  EXPECT_EQ(idx, as_integers(g["uniform_index_big_seed11"]));

  Generator u(7);
  const auto& units = g["uniform_unit_seed7"];
  // Exact equality: each golden word must parse back to the very double the generator yields, so
  // the file must carry enough digits.
  for (const auto& w : units) EXPECT_EQ(ranger::uniform_unit(u), std::stod(w));
}

TEST(RandomPrimitives, IndexUsesOnlyTheLowBitsAndRejects) {
  // (0, 1): the lowest bit of one output. (0, 2): the two lowest bits, 3 rejected.
  Generator raw(99), g(99);
  // With range (0, 1) no masked value is out of range, so each call takes exactly one raw output
  // and both generators stay in step.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ranger::uniform_index(g, 0, 1), raw() & 1);
  Generator raw2(99), g2(99);
  for (int i = 0; i < 50; ++i) {
    std::uint64_t v;
    do {
      // For (0, 2) a masked 3 is out of range and is drawn again, so one uniform_index call may
      // take several outputs; raw2 mirrors those extra draws.
      v = raw2() & 3;
    } while (v == 3);
    EXPECT_EQ(ranger::uniform_index(g2, 0, 2), v);
  }
}

TEST(RandomPrimitives, ShuffleAndDraws) {
  auto g = golden();
  Generator s(3);
  std::vector<std::size_t> list(10);
  std::iota(list.begin(), list.end(), std::size_t{0});
  ranger::shuffle(list, s);
  EXPECT_EQ(widen(list), as_integers(g["shuffle10_seed3"]));
  // The raw output after the shuffle pins how many outputs the shuffle used, not only the order it
  // produced.
  EXPECT_EQ(std::vector<std::uint64_t>{s()}, as_integers(g["shuffle10_seed3_next_raw"]));

  struct DrawCase {
    const char* name;
    std::uint64_t seed;
    std::size_t m, count;
  };
  // 100 / 10 = 10: count 9 draws by rejection, count 10 by Fisher-Yates.
  for (const DrawCase& c : {DrawCase{"draw_distinct_100_9_seed5", 5, 100, 9},
                            DrawCase{"draw_distinct_100_10_seed5", 5, 100, 10},
                            DrawCase{"draw_distinct_20_20_seed5", 5, 20, 20}}) {
    Generator d(c.seed);
    std::vector<std::size_t> out;
    ranger::draw_distinct(out, c.m, c.count, d);
    EXPECT_EQ(widen(out), as_integers(g[c.name])) << c.name;
  }

  Generator k1(9), k2(9);
  std::vector<std::size_t> out;
  ranger::draw_distinct_skipping(out, 200, {3, 50, 51}, 9, k1);
  EXPECT_EQ(widen(out), as_integers(g["draw_distinct_skipping_200_9_seed9"]));
  out.clear();
  ranger::draw_distinct_skipping(out, 20, {0, 7, 19}, 5, k2);
  EXPECT_EQ(widen(out), as_integers(g["draw_distinct_skipping_20_5_seed9"]));

  std::vector<double> w = {0.5, 0.0, 2.0, 1.0, 0.25, 1.5};
  // Index 1 has weight 0. The table and the weighted distinct draw each get a fresh generator on
  // seed 13, so each golden list starts at the beginning of the stream.
  Generator wg(13);
  ranger::WeightedIndex table(w);
  std::vector<std::uint64_t> drawn;
  for (int i = 0; i < 20; ++i) drawn.push_back(table.draw(wg));
  EXPECT_EQ(drawn, as_integers(g["weighted_index_seed13"]));
  Generator wd(13);
  out.clear();
  ranger::draw_distinct_weighted(out, 5, 4, w, wd);
  EXPECT_EQ(widen(out), as_integers(g["draw_distinct_weighted_seed13"]));

  // shuffle_and_split works on a copy: the caller's stream does not move.
  Generator sp(17);
  std::vector<std::size_t> first, second;
  ranger::shuffle_and_split(first, second, 12, 8, sp);
  auto both = widen(first);
  auto rest = widen(second);
  // The two lists are joined before the comparison, so the golden line holds first and then
  // second.
  both.insert(both.end(), rest.begin(), rest.end());
  EXPECT_EQ(both, as_integers(g["shuffle_and_split_12_8_seed17"]));
  // Matching a fresh generator's first output shows that sp did not advance.
  EXPECT_EQ(sp(), Generator(17)());
}

TEST(RandomPrimitives, SmallListsConsumeAsStated) {
  Generator a(5), b(5);
  std::vector<int> one = {4};
  ranger::shuffle(one, a);
  EXPECT_EQ(a(), b());  // one element: nothing consumed
  Generator c(5), d(5);
  std::vector<int> two = {1, 2};
  ranger::shuffle(two, c);
  ranger::uniform_index(d, 0, 1);
  EXPECT_EQ(c(), d());  // two elements: one index draw
}

// Ranges are inclusive. For example, 0..9 in 3 parts is 10 items split 4, 3, 3, giving bounds 0,
// 4, 7, 10. Asking for more parts than items (0..2 in 5) yields only 3 parts. The last bound is
// always end + 1.
TEST(EqualSplit, Table) {
  struct Case {
    std::uint32_t start, end, parts;
    std::vector<std::uint32_t> want;
  };
  const std::vector<Case> cases = {
      {0, 9, 3, {0, 4, 7, 10}},
      {0, 9, 4, {0, 3, 6, 8, 10}},
      {0, 2, 5, {0, 1, 2, 3}},
      {0, 9, 1, {0, 10}},
      {5, 14, 2, {5, 10, 15}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> got;
    ranger::equal_split(got, c.start, c.end, c.parts);
    EXPECT_EQ(got, c.want) << c.start << ".." << c.end << " in " << c.parts;
  }
}

}  // namespace
