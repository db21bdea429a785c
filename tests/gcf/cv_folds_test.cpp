// Fold labels of the cross-validation (as R deals them), the folds that are
// fitted, and the per-policy mean and spread of fold metrics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "gcf/arith.hpp"
#include "gcf/cross_validation.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/random.hpp"

namespace {

using namespace velmor;
using namespace velmor::gcf;

std::vector<std::string> oracle_lines(const std::string& file) {
  std::ifstream in(std::string(VELMOR_ORACLE_DIR) + "/gcf/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The words before " : " and the numbers after it.
struct OracleRow {
  std::vector<std::string> head;
  std::vector<std::string> values;
};

OracleRow split_row(const std::string& line) {
  OracleRow r;
  std::istringstream in(line);
  bool after = false;
  for (std::string w; in >> w;) {
    if (w == ":") {
      after = true;
    } else {
      (after ? r.values : r.head).push_back(w);
    }
  }
  return r;
}

std::vector<std::int32_t> ints_of(const std::vector<std::string>& words) {
  std::vector<std::int32_t> v;
  for (const std::string& w : words) v.push_back(std::stoi(w));
  return v;
}

// The block lists of the R script, by case name.
std::vector<std::string> oracle_blocks(const std::string& name) {
  if (name == "three") {
    std::vector<std::string> b;
    for (const char* id : {"b1", "b2", "b3"})
      for (int i = 0; i < 10; ++i) b.emplace_back(id);
    return b;
  }
  if (name == "mixed") return {"c", "a", "c", "b", "d", "a", "e", "f", "b", "g", "h", "e", "i", "j", "k", "d"};
  std::vector<std::string> b;
  char buf[16];
  for (int v : {7, 3, 12, 1, 9, 4, 11, 2, 8, 5, 10, 6, 3, 7, 1, 12, 9, 2}) {
    std::snprintf(buf, sizeof buf, "blk%02d", v);
    b.emplace_back(buf);
  }
  return b;
}

TEST(FoldIds, EqualR) {
  int spatial = 0, random = 0;
  for (const std::string& line : oracle_lines("cv_folds.txt")) {
    const OracleRow row = split_row(line);
    SCOPED_TRACE(line);
    if (row.head[0] == "spatial") {
      const std::vector<std::string> blocks = oracle_blocks(row.head[1]);
      EXPECT_EQ(spatial_fold_ids(blocks, std::stoi(row.head[2]), std::stoi(row.head[3])), ints_of(row.values));
      ++spatial;
    } else if (row.head[0] == "random") {
      EXPECT_EQ(random_fold_ids(std::stoll(row.head[1]), std::stoi(row.head[2]), std::stoi(row.head[3])),
                ints_of(row.values));
      ++random;
    }
  }
  EXPECT_GT(spatial, 0);
  EXPECT_GT(random, 0);
}

TEST(FoldIds, NoSamplesAndSampleInts) {
  EXPECT_TRUE(random_fold_ids(0, 5, 1).empty());
  EXPECT_TRUE(spatial_fold_ids({}, 5, 36).empty());
  // R: set.seed(3); sample(c(10L, 20L, 30L, 40L)) gives the values at the
  // indices of set.seed(3); sample.int(4).
  const std::vector<std::int32_t> values = {10, 20, 30, 40};
  r::RRandom a(3), b(3);
  const std::vector<long long> idx = b.sample_int(4, 4, false);
  const std::vector<std::int32_t> got = sample_ints(a, values, 4, -1, false);
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], values[static_cast<std::size_t>(idx[i] - 1)]);
  // More values asked than given is refused before any draw.
  r::RRandom c(3);
  EXPECT_ANY_THROW(sample_ints(c, values, 5, -1, false));
}

std::vector<std::int32_t> folds_of(const std::vector<FoldPlan>& plans) {
  std::vector<std::int32_t> f;
  for (const FoldPlan& p : plans) f.push_back(p.fold);
  return f;
}

TEST(FoldPlans, CountedFolds) {
  // 30 samples in three blocks, k = 5: folds 4 and 5 hold no sample.
  const std::vector<std::int32_t> spatial = spatial_fold_ids(oracle_blocks("three"), 5, 36);
  const std::vector<FoldPlan> sp = plan_folds(spatial, 5, 0);
  EXPECT_EQ(folds_of(sp), (std::vector<std::int32_t>{1, 2, 3}));
  for (const FoldPlan& p : sp) {
    EXPECT_EQ(p.test.size(), 10u);
    EXPECT_EQ(p.train.size(), 20u);
    EXPECT_EQ(p.partitionIndex, 0);
  }
  // n = 12, k = 5: folds 1 and 2 hold three samples, leaving 9 to train.
  const std::vector<std::int32_t> r12 = random_fold_ids(12, 5, 1);
  const std::vector<FoldPlan> rp = plan_folds(r12, 5, 1);
  EXPECT_EQ(folds_of(rp), (std::vector<std::int32_t>{3, 4, 5}));
  for (const FoldPlan& p : rp) {
    EXPECT_EQ(p.partitionIndex, 1);
    EXPECT_EQ(p.test.size() + p.train.size(), 12u);
    for (std::int64_t i : p.test) EXPECT_EQ(r12[static_cast<std::size_t>(i)], p.fold);
    for (std::int64_t i : p.train) EXPECT_NE(r12[static_cast<std::size_t>(i)], p.fold);
    EXPECT_TRUE(std::is_sorted(p.test.begin(), p.test.end()));
    EXPECT_TRUE(std::is_sorted(p.train.begin(), p.train.end()));
  }
  // n = 11, k = 2: 5 and 6 training samples, no fold counts.
  EXPECT_TRUE(plan_folds(random_fold_ids(11, 2, 1), 2, 0).empty());
}

TEST(FoldPlans, NoFoldWarning) {
  const auto sp = no_fold_warning("spatial");
  EXPECT_EQ(sp.first,
            "Spatial-block cross-validation: no fold could be computed, because each needs at least 10 training "
            "samples and a test sample. Add samples or use fewer folds.");
  EXPECT_EQ(sp.second, "空间块交叉验证:没有一折能够计算,因为每折至少需要 10 个训练样本和测试样本。请增加样本或减少折数。");
  const auto rd = no_fold_warning("random");
  EXPECT_EQ(rd.first.substr(0, 31), "Random cross-validation: no fol");
  EXPECT_EQ(rd.second.substr(0, 6), "随机");
}

FoldMetrics fold_with(double r2b, double r2m, double rb, double rm) {
  FoldMetrics f;
  f.r2Base = r2b;
  f.r2Model = r2m;
  f.rmseBase = rb;
  f.rmseModel = rm;
  return f;
}

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

TEST(FoldSummaries, EqualR) {
  // Each R case fills one metric; the others carry copies of it.
  for (const std::string& line : oracle_lines("cv_folds.txt")) {
    const OracleRow row = split_row(line);
    if (row.head[0] != "summary") continue;
    SCOPED_TRACE(line);
    std::vector<double> v;
    if (row.head[1] == "three") v = {0.41, 0.38, 0.47};
    if (row.head[1] == "five") v = {1.25, 1.31, 0.98, 1.12, 1.4};
    if (row.head[1] == "neg") v = {-0.2, -0.1, -0.35, 0.05};
    std::vector<FoldMetrics> folds;
    for (double x : v) folds.push_back(fold_with(x, x, x, x));
    const double mean = std::stod(row.values[0]);
    const double sd = std::stod(row.values[1]);
    for (FoldValue w : {FoldValue::r2Base, FoldValue::r2Model, FoldValue::rmseBase, FoldValue::rmseModel}) {
      const auto rl = summarize_folds<RLinuxArith>(folds, w);
      const auto ra = summarize_folds<RArm64Arith>(folds, w);
      const auto sw = summarize_folds<SwiftArith>(folds, w);
      // R on x86 sums in long double: within a few ulps.
      for (const auto& got : {rl, ra, sw}) {
        EXPECT_NEAR(got.first, mean, 1e-15);
        EXPECT_NEAR(got.second, sd, 1e-15);
      }
    }
  }
}

TEST(FoldSummaries, FewFoldsAndWhichValue) {
  const std::vector<FoldMetrics> one = {fold_with(0.3, 0.4, 1.5, 1.25)};
  for (const auto& got : {summarize_folds<RLinuxArith>(one, FoldValue::rmseModel),
                          summarize_folds<RArm64Arith>(one, FoldValue::rmseModel)}) {
    EXPECT_EQ(got.first, 1.25);
    EXPECT_EQ(bits(got.second), bits(R_NaReal));
  }
  const auto sw = summarize_folds<SwiftArith>(one, FoldValue::r2Model);
  EXPECT_EQ(sw.first, 0.4);
  EXPECT_TRUE(std::isnan(sw.second));
  EXPECT_FALSE(velmor_is_na_real(sw.second));

  const std::vector<FoldMetrics> none;
  const auto rn = summarize_folds<RArm64Arith>(none, FoldValue::r2Base);
  EXPECT_TRUE(std::isnan(rn.first));
  EXPECT_FALSE(velmor_is_na_real(rn.first));
  EXPECT_EQ(bits(rn.second), bits(R_NaReal));
  const auto sn = summarize_folds<SwiftArith>(none, FoldValue::r2Base);
  EXPECT_TRUE(std::isnan(sn.first) && std::isnan(sn.second));

  // Each selector reads its own member.
  const std::vector<FoldMetrics> two = {fold_with(1, 2, 3, 4), fold_with(3, 6, 9, 12)};
  EXPECT_EQ(summarize_folds<SwiftArith>(two, FoldValue::r2Base).first, 2);
  EXPECT_EQ(summarize_folds<SwiftArith>(two, FoldValue::r2Model).first, 4);
  EXPECT_EQ(summarize_folds<RLinuxArith>(two, FoldValue::rmseBase).first, 6);
  EXPECT_EQ(summarize_folds<RLinuxArith>(two, FoldValue::rmseModel).first, 8);
  EXPECT_EQ(summarize_folds<RLinuxArith>(two, FoldValue::rmseModel).second, std::sqrt(32.0));
}

}  // namespace
