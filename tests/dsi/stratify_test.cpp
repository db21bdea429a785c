// The stratification: regression tree, its k-means fallback, k-means of the
// coordinates, and the stratum codes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/context.hpp"
#include "dsi_support.hpp"
#include "methods/dsi/stratify.hpp"

namespace velmor::methods::dsi {
namespace {

using velmor::testing::dsi_points;
using velmor::testing::status_of;

// Parses column c of each row with std::stol and narrows it to int32; r.at(c) throws on a short
// row, so a malformed oracle file fails the test instead of reading past the row.
std::vector<std::int32_t> int_column(const std::vector<std::vector<std::string>>& rows, std::size_t c) {
  std::vector<std::int32_t> out;
  for (const auto& r : rows) out.push_back(static_cast<std::int32_t>(std::stol(r.at(c))));
  return out;
}

TEST(DsiStratify, TreeCodesEqualRpartWhereWithAndWithoutFolds) {
  const auto d = dsi_points();
  const auto rows = velmor::testing::read_csv("dsi/rpart_where.csv");
  std::ifstream names_file(velmor::testing::oracle_path("dsi/rpart_names.txt"));
  std::string names_line;
  std::getline(names_file, names_line);
  std::vector<std::string> names;
  std::stringstream ss(names_line);
  for (std::string f; std::getline(ss, f, ',');) names.push_back(f);
  // The oracle's first two columns must agree before column 2 is used as the expected codes for
  // both settings of cross_validate below.
  ASSERT_EQ(int_column(rows, 0), int_column(rows, 1));  // folds never change the tree

  Context ctx(2, Mode::normal);
  // The same tree is built with cross_validate off and then on, and each must give the same codes,
  // names and count, with no warnings.
  for (bool cross_validate : {false, true}) {
    SCOPED_TRACE(cross_validate);
    const Velmor v = velmor_tree(d.y, {d.p1, d.p2}, {"p1", "p2"}, 12, 42, cross_validate, &ctx);
    EXPECT_EQ(v.method, "tree");
    EXPECT_EQ(v.codes, int_column(rows, 2));
    EXPECT_EQ(v.names, names);
    EXPECT_EQ(v.count, static_cast<std::int32_t>(names.size()));
    EXPECT_TRUE(v.warnings.empty());
  }
}

TEST(DsiStratify, KmeansEqualsRForThreeSeeds) {
  const auto d = dsi_points();
  const auto rows = velmor::testing::read_csv("dsi/kmeans.csv");
  Context ctx(2, Mode::normal);
  struct Case {
    int seed;
    bool same_labels;  // false: the same partition, the labels may differ
  };
  // Under seed 2026 two starts reach the best partition with equal totals in
  // x86 R's long-double sums; which one wins rests on the last bit.
  const Case cases[] = {{1, true}, {42, true}, {99, true}, {2026, false}};
  // Index s picks both the case and the oracle column, so column s of kmeans.csv holds the
  // clustering for cases[s].seed.
  for (std::size_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(cases[s].seed);
    const Velmor v = kmeans_velmor({d.p1, d.p2, d.pc}, 300, 6, cases[s].seed, "kmeans-predictors", &ctx);
    const auto want = int_column(rows, s);
    if (cases[s].same_labels) {
      EXPECT_EQ(v.codes, want);
    } else {
      // to_r maps each produced code to the oracle label first seen with it; emplace keeps that
      // first pairing, so any later row where the same code meets another label fails, and six
      // entries show that six codes were produced.
      std::map<std::int32_t, std::int32_t> to_r;
      ASSERT_EQ(v.codes.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        const auto [it, fresh] = to_r.emplace(v.codes[i], want[i]);
        EXPECT_EQ(it->second, want[i]) << "row " << i;
      }
      EXPECT_EQ(to_r.size(), 6u);
    }
    EXPECT_EQ(v.names, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(v.count, 6);
    EXPECT_EQ(v.method, "kmeans-predictors");
  }
}

TEST(DsiStratify, TreeWithoutSplitFallsBackToKmeansOfThePredictors) {
  // A constant response gives no split; the clustering is that of the
  // predictors (R's seed-42 clustering), not of anything else.
  const auto d = dsi_points();
  const auto rows = velmor::testing::read_csv("dsi/kmeans.csv");
  const std::vector<double> flat(300, 2.5);
  Context ctx(2, Mode::serial);
  const Velmor v = velmor_tree(flat, {d.p1, d.p2, d.pc}, {"p1", "p2", "pc"}, 6, 42, true, &ctx);
  EXPECT_EQ(v.method, "kmeans-predictors");
  // Column 1 of kmeans.csv is the clustering of cases[1], seed 42, the same seed passed to
  // velmor_tree here.
  EXPECT_EQ(v.codes, int_column(rows, 1));
  EXPECT_EQ(v.count, 6);
  // rpart raises no warning under these controls, so the list is k-means' own.
  const Velmor direct = kmeans_velmor({d.p1, d.p2, d.pc}, 300, 6, 42, "x", &ctx);
  // Only the numbers of warnings are compared, not their texts.
  ASSERT_EQ(v.warnings.size(), direct.warnings.size());
}

TEST(DsiStratify, GroupCountRule) {
  const auto d = dsi_points();
  Context ctx(2, Mode::normal);
  struct Case {
    std::size_t n;
    std::int32_t n_velmor;
    std::int32_t count;
  };
  // Each case pairs a row count and a requested count with the expected group count: 12 requested
  // gives 12 at 300 rows but 3 at 35 rows and 2 at 19, and 40 requested at 300 rows gives 30.
  const Case cases[] = {{35, 12, 3}, {19, 12, 2}, {35, 1, 1}, {300, 12, 12}, {300, 40, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.n_velmor));
    // The spans view the first n points of the shared data without copying them.
    const std::span<const double> lon(d.lon.data(), c.n), lat(d.lat.data(), c.n);
    const Velmor v = stratify_coords(lon, lat, c.n_velmor, 42, &ctx);
    EXPECT_EQ(v.method, "kmeans-coords");
    EXPECT_EQ(v.count, c.count);
    EXPECT_EQ(v.names.size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(v.codes.size(), c.n);
  }
}

TEST(DsiStratify, KmeansErrorsPassThrough) {
  // 30 points on 2 locations: 3 centres but 2 distinct rows.
  std::vector<double> lon, lat;
  // Even rows take one location and odd rows the other.
  for (int i = 0; i < 30; ++i) {
    lon.push_back(i % 2 == 0 ? 120.0 : 130.0);
    lat.push_back(i % 2 == 0 ? -20.0 : -30.0);
  }
  Context ctx(2, Mode::normal);
  std::string en;
  // status_of returns the status of the call and fills en with the English message; the k-means
  // message must arrive unchanged.
  EXPECT_EQ(status_of([&] { stratify_coords(lon, lat, 12, 42, &ctx); }, &en), 1);
  EXPECT_EQ(en, "more cluster centers than distinct data points.");
}

TEST(DsiStratify, StratumCodes) {
  struct Case {
    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> codes;
    std::vector<std::string> names;
  };
  // Codes rank the distinct ids in ascending numeric order, e.g. ids 2, 4, 5 become 1, 2, 3, and
  // the names are the sorted ids as text, with "10" after "9"; an empty id list gives empty codes
  // and names.
  const Case cases[] = {
      {{5, 2, 4, 2, 5}, {3, 1, 2, 1, 3}, {"2", "4", "5"}},
      {{12, 1, 10, 2, 9, 3, 4, 5, 6, 7, 8, 11},
       {12, 1, 10, 2, 9, 3, 4, 5, 6, 7, 8, 11},
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    Velmor v;
    stratum_codes(c.ids, v);
    EXPECT_EQ(v.codes, c.codes);
    EXPECT_EQ(v.names, c.names);
  }
}

}  // namespace
}  // namespace velmor::methods::dsi
