// The cross-validation with real selection and forests on a small model:
// equal bits at any thread count and in serial mode, the full-data fits, and
// the failure of a partition whose training folds hold too few blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/cross_validation.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"

namespace {

using namespace velmor;
using namespace velmor::gcf;
using velmor::testing::same_bits;

// 48 cells: two raw covariates and two GCF variables, the response built
// from one raw covariate and one GCF variable.
struct Model {
  ModelData<RArm64Arith> data{{"x1", "x2", "x1_P_a", "x2_D_b"}, {"x1", "x2", "x1", "x2"}, {"X", "X", "P", "D"}, {}};
  std::vector<std::int64_t> rows;
  std::vector<double> y;
  std::vector<std::string> blocks;
};

Model model(int blockCount) {
  Model m;
  m.data.columns.assign(4, {});
  for (int i = 0; i < 48; ++i) {
    const double a = std::sin(i * 0.37) * 3, b = std::cos(i * 0.21) * 2;
    m.data.columns[0].push_back(a);
    m.data.columns[1].push_back(b);
    m.data.columns[2].push_back(a * a - b);
    m.data.columns[3].push_back(std::sin(i * 1.7));
    m.rows.push_back(i);
    m.y.push_back(a + 0.8 * (a * a - b) + 0.1 * std::cos(i * 2.3));
    m.blocks.push_back("bx" + std::to_string(i % blockCount) + "_by0");
  }
  return m;
}

SelectParams small_select() {
  SelectParams p;
  p.B = 4;
  p.select_trees = 15;
  p.ktop = 1;
  return p;
}

CVParams small_cv() {
  CVParams c;
  c.folds = 3;
  c.trees = 15;
  return c;
}

CVResult run(const Model& m, int threads, Mode mode, const std::vector<std::int64_t>* grid) {
  Context ctx(threads, mode);
  return cross_validate<RArm64Arith>(m.data, m.rows, m.y, m.blocks, small_select(), small_cv(), {"spatial", "random"},
                                     mode != Mode::serial, ctx, grid, 1.0);
}

TEST(CvForest, ThreadCountsAndSerialModeGiveEqualBits) {
  const Model m = model(8);
  const std::vector<std::int64_t> grid = {0, 5, 47, 12};
  const CVResult one = run(m, 1, Mode::normal, &grid);
  ASSERT_EQ(one.grid_base.size(), 4u);
  ASSERT_EQ(one.grid_model.size(), 4u);
  EXPECT_EQ(one.full_selection.raw, (std::vector<std::string>{"x1", "x2"}));
  ASSERT_EQ(one.summaries.size(), 2u);
  ASSERT_EQ(one.fold_metrics.size(), 6u);
  for (const FoldMetrics& f : one.fold_metrics) {
    EXPECT_TRUE(std::isfinite(f.rmse_base));
    EXPECT_EQ(f.selected[0], "x1");
  }
  for (const auto& other : {run(m, 2, Mode::normal, &grid), run(m, 8, Mode::normal, &grid),
                            run(m, 1, Mode::serial, &grid)}) {
    EXPECT_TRUE(same_bits(other.grid_base, one.grid_base));
    EXPECT_TRUE(same_bits(other.grid_model, one.grid_model));
    EXPECT_EQ(other.full_selection.selected, one.full_selection.selected);
    for (std::size_t p = 0; p < 2; ++p) {
      EXPECT_TRUE(same_bits(other.oof_base[p], one.oof_base[p]));
      EXPECT_TRUE(same_bits(other.oof_model[p], one.oof_model[p]));
    }
    for (std::size_t f = 0; f < one.fold_metrics.size(); ++f) {
      EXPECT_EQ(velmor::testing::double_bits(other.fold_metrics[f].r2_model),
                velmor::testing::double_bits(one.fold_metrics[f].r2_model));
      EXPECT_EQ(other.fold_metrics[f].selected, one.fold_metrics[f].selected);
    }
  }
  // Without grid rows nothing is fitted on all samples.
  const CVResult none = run(m, 2, Mode::normal, nullptr);
  EXPECT_TRUE(none.grid_base.empty());
  EXPECT_TRUE(none.full_selection.selected.empty());
}

TEST(CvForest, TwoBlocksFailBeforeAnyFit) {
  // Spatial folds of two blocks train on one block: the selection refuses.
  const Model m = model(2);
  Context ctx(1, Mode::normal);
  EXPECT_VELMOR_ERROR((void)cross_validate<RArm64Arith>(m.data, m.rows, m.y, m.blocks, small_select(), small_cv(),
                                                        {"spatial"}, false, ctx, nullptr, 1.0),
                      2, "Too few spatial blocks (1) for the stability resampling — use a smaller block size.",
                      "空间块太少(1 个),无法做稳定性重抽样——请减小块大小。");
}

}  // namespace
