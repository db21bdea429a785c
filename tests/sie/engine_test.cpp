/*
 * Tests the SIE engine. It checks one model's scale profile from sie_by_scale and from its split
 * form, scale_info then sie_from_info, against reference rows read from sie_by_scale.csv, along
 * with its input errors and limits. Dense and sparse cross tables are checked against r_table.
 * compute_results is run over model groups in serial and normal mode. The comparison helpers use
 * same_bits, so the pooled normal path must reproduce the serial path's numbers exactly at every
 * thread count, while run_paths captures either the results or the caught error together with
 * every progress record.
 */
#include "methods/sie/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <random>

#include "core/context.hpp"
#include "sie_support.hpp"

namespace {

using namespace velmor::methods::sie;
using velmor::Context;
using velmor::Mode;
using namespace sie_test;

// Packs bins, scales and tau into SieSettings; every other setting keeps its default.
SieSettings settings_of(std::int32_t nbins, std::vector<std::int32_t> scales, double tau) {
  SieSettings s;
  s.nbins = nbins;
  s.scales = std::move(scales);
  s.tau = tau;
  return s;
}

// Rows are compared at the bit level, so even a last-digit rounding difference between two paths
// fails, and a NaN only matches a NaN with the same bits.
void expect_same_profile(const std::vector<ProfileRow>& a, const std::vector<ProfileRow>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t s = 0; s < a.size(); ++s) {
    EXPECT_TRUE(same_bits(a[s].scale, b[s].scale));
    EXPECT_EQ(a[s].n_cells, b[s].n_cells);
    EXPECT_TRUE(same_bits(a[s].I_Y, b[s].I_Y)) << s;
    EXPECT_TRUE(same_bits(a[s].I_e, b[s].I_e)) << s;
    EXPECT_TRUE(same_bits(a[s].E_r, b[s].E_r)) << s;
    EXPECT_TRUE(same_bits(a[s].bias, b[s].bias)) << s;
    EXPECT_TRUE(same_bits(a[s].weight, b[s].weight)) << s;
  }
}

// For each model, E, the profile, R2 and the per-fold E and R2 are compared bitwise; fold labels
// and sizes must match exactly.
void expect_same_results(const std::vector<ModelResult>& a, const std::vector<ModelResult>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t m = 0; m < a.size(); ++m) {
    SCOPED_TRACE(m);
    EXPECT_TRUE(same_bits(a[m].E, b[m].E));
    expect_same_profile(a[m].profile, b[m].profile);
    EXPECT_TRUE(same_bits(a[m].R2, b[m].R2));
    ASSERT_EQ(a[m].fold_E.size(), b[m].fold_E.size());
    for (std::size_t f = 0; f < a[m].fold_E.size(); ++f) {
      EXPECT_TRUE(same_bits(a[m].fold_E[f], b[m].fold_E[f]));
      EXPECT_TRUE(same_bits(a[m].fold_R2[f], b[m].fold_R2[f]));
    }
    EXPECT_EQ(a[m].fold_labels, b[m].fold_labels);
    EXPECT_EQ(a[m].fold_sizes, b[m].fold_sizes);
  }
}

// ---------------------------------------------------------------------------
// One model's profile

TEST(SieByScale, EqualsBaseROnThreeFixtures) {
  // R sums its tables and softmax in long double: agreement to 1e-12.
  for (const auto& [id, c] : read_cases("sie_by_scale.csv")) {
    SCOPED_TRACE(id);
    // Each case gives a seed and n. draw must reproduce R's data before any result means anything,
    // so the first two values of x, yc, y and yhat are checked against the stored head.
    const Drawn d = draw(static_cast<int>(nums(field(c, "seed"))[0]), static_cast<long long>(nums(field(c, "n"))[0]));
    const std::vector<double> head = nums(field(c, "head"));
    const std::vector<double> mine{d.x[0], d.x[1], d.yc[0], d.yc[1], d.y[0], d.y[1], d.yhat[0], d.yhat[1]};
    ASSERT_EQ(mine, head) << "the data were not drawn as R drew them";

    std::vector<std::int32_t> scales;
    // Scales are stored as numbers in the file and cast to integer grid sizes.
    for (double g : nums(field(c, "scales"))) scales.push_back(static_cast<std::int32_t>(g));
    const SieSettings s =
        settings_of(static_cast<std::int32_t>(nums(field(c, "nbins"))[0]), scales, nums(field(c, "tau"))[0]);
    // nullptr runs without a context.
    const ModelProfile p = sie_by_scale(d.y, d.yhat, d.x, d.yc, s, nullptr);
    EXPECT_NEAR(p.E, nums(field(c, "E"))[0], 1e-12);
    const std::vector<std::string> rows = fields(c, "row");
    ASSERT_EQ(p.rows.size(), rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::vector<double> want = nums(rows[k]);
      const ProfileRow& r = p.rows[k];
      // The values in each row string line up as scale, n_cells, I_Y, I_e, E_r, bias and weight.
      EXPECT_EQ(r.scale, want[0]);
      EXPECT_EQ(r.n_cells, static_cast<std::int32_t>(want[1]));
      EXPECT_NEAR(r.I_Y, want[2], 1e-12);
      EXPECT_NEAR(r.I_e, want[3], 1e-12);
      EXPECT_NEAR(r.E_r, want[4], 1e-12);
      EXPECT_NEAR(r.bias, want[5], 1e-12);
      EXPECT_NEAR(r.weight, want[6], 1e-12);
    }

    // The shared form: response-only work once, then the model.
    Context ctx(1, Mode::normal);
    // scale_info holds the work that depends only on the response and coordinates. Adding the
    // model through sie_from_info must give the same bits as the one-call form.
    const ScaleInfo info = scale_info(d.y, d.x, d.yc, s, ctx);
    const ModelProfile q = sie_from_info(info, d.y, d.yhat, s, ctx);
    EXPECT_TRUE(same_bits(p.E, q.E));
    expect_same_profile(p.rows, q.rows);
  }
}

TEST(SieByScale, InputErrors) {
  const Drawn d = draw(5, 60);
  std::vector<double> zero_one(60);
  for (std::size_t i = 0; i < 60; ++i) zero_one[i] = static_cast<double>(i % 2);
  std::vector<double> x_nan = d.x;
  x_nan[7] = NAN;
  // All equal x would fail the grid check, but the missing value is checked first, so this row
  // expects the missing-value message.
  std::vector<double> flat_x_nan(60, 3.0);  // would fail the grid, but the NaN comes first
  flat_x_nan[59] = velmor_na_real();
  const std::string tied_en =
      "Quantile breaks are not unique: the variable has too many tied values for 20 equal-frequency bins. Reduce "
      "`nbins`.";
  const std::string tied_zh = "分位数断点不唯一：该变量的重复值太多，无法分成 20 个等频分箱。请减少 `nbins`。";
  const std::string equal_en =
      "Quantile breaks are not unique: all values are equal, so no equal-frequency bins can be formed.";
  const std::string equal_zh = "分位数断点不唯一：所有取值都相同，无法形成等频分箱。";
  struct Row {
    const char* what;
    std::vector<double> y, y_hat, x;
    std::vector<std::int32_t> scales;
    std::int32_t status;
    std::string en, zh;
  };
  // The first five rows expect status 2, the two scale rows status 1. When the model equals the
  // response every residual is 0, which gives the all-equal message rather than the tied one.
  const std::vector<Row> rows = {
      {"model equals the response", d.y, d.y, d.x, {4}, 2, equal_en, equal_zh},
      {"0/1 response", zero_one, d.yhat, d.x, {4}, 2, tied_en, tied_zh},
      {"NaN coordinate", d.y, d.yhat, x_nan, {4}, 2, "Missing values are not allowed.", "不允许有缺失值。"},
      {"NA coordinate before the grid", d.y, d.yhat, flat_x_nan, {4}, 2, "Missing values are not allowed.",
       "不允许有缺失值。"},
      {"unequal lengths", d.y, std::vector<double>(d.yhat.begin(), d.yhat.end() - 1), d.x, {4}, 2,
       "`y`, `y_hat` and `coords` must have the same number of observations.",
       "`y`、`y_hat` 与 `coords` 的观测数必须相同。"},
      {"no scales", d.y, d.yhat, d.x, {}, 1, "`scales` must contain grid sizes of at least 2.",
       "`scales` 中的格网尺度都必须至少为 2。"},
      {"scale 1", d.y, d.yhat, d.x, {4, 1}, 1, "`scales` must contain grid sizes of at least 2.",
       "`scales` 中的格网尺度都必须至少为 2。"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row uses 20 bins and tau 1, matching the 20 named in tied_en.
    const SieSettings s = settings_of(20, r.scales, 1);
    const auto e = caught([&] { sie_by_scale(r.y, r.y_hat, r.x, d.yc, s, nullptr); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, r.status);
    EXPECT_EQ(e->en, r.en);
    EXPECT_EQ(e->zh, r.zh);
  }
}

TEST(SieByScale, ScaleSieIsZeroWithoutResponseInformationAndLimited) {
  // Four cells of a 2 x 2 grid. Each cell holds low and high responses in
  // equal numbers, so I_Y is exactly 0; the residuals split by cells.
  const std::vector<double> x{0, 0.1, 1, 0.9, 0, 0.1, 1, 0.9}, yc{0, 0.1, 0, 0.1, 1, 0.9, 1, 0.9};
  // With nbins 2, responses 1..4 fall in the low bin and 5..8 in the high one, one of each per
  // cell. Residuals near 10 sit in the bottom cells and those near 30 in the top ones.
  const std::vector<double> y{1, 5, 2, 6, 3, 7, 4, 8};
  std::vector<double> y_hat(8);
  const std::vector<double> e{10, 10.5, 11, 11.5, 30, 30.5, 31, 31.5};
  for (std::size_t i = 0; i < 8; ++i) y_hat[i] = y[i] - e[i];
  const ModelProfile none = sie_by_scale(y, y_hat, x, yc, settings_of(2, {2}, 1), nullptr);
  EXPECT_EQ(none.rows[0].I_Y, 0.0);
  EXPECT_GT(none.rows[0].I_e, 0.0);
  // E_r is exactly 0 here even though I_e is positive.
  EXPECT_EQ(none.rows[0].E_r, 0.0);

  // Sixteen points: cells hold 3 low and 1 high response or the reverse, so
  // I_Y is small but positive; the residuals split fully by cells (I_e = ln 2).
  std::vector<double> x16, y16, yc16, e16;
  const double cx[4] = {0, 1, 0, 1}, cy[4] = {0, 0, 1, 1};
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 4; ++k) {
      x16.push_back(cx[c] == 0 ? 0.1 * k : 1 - 0.1 * k);
      yc16.push_back(cy[c] == 0 ? 0.1 * k : 1 - 0.1 * k);
      // Cells 0 and 2 hold three low responses and one high, cells 1 and 3 the reverse. Residuals
      // are negative in cells 0 and 1 and positive in 2 and 3, so two equal halves give I_e = ln
      // 2.
      const bool low = (c % 2 == 0) ? k < 3 : k < 1;
      y16.push_back((low ? 0 : 100) + 4 * c + k);
      e16.push_back(c < 2 ? -50 - c - 0.1 * k : 50 + c + 0.1 * k);
    }
  }
  std::vector<double> yhat16(16);
  for (std::size_t i = 0; i < 16; ++i) yhat16[i] = y16[i] - e16[i];
  const ModelProfile worse = sie_by_scale(y16, yhat16, x16, yc16, settings_of(2, {2}, 1), nullptr);
  EXPECT_GT(worse.rows[0].I_Y, 1e-10);
  EXPECT_GT(worse.rows[0].I_e, worse.rows[0].I_Y);
  // Here the residuals carry more information than the response, and E_r is again 0, not negative.
  EXPECT_EQ(worse.rows[0].E_r, 0.0);
  EXPECT_DOUBLE_EQ(worse.rows[0].I_e, std::log(2.0));
}

TEST(SieByScale, WeightsSumToOneAndFavourLargerInformation) {
  const Drawn d = draw(9, 800);
  for (double tau : {1.0, 0.001}) {
    // Scale 12 appears twice, at rows 1 and 3, and each gets its own identical row.
    const ModelProfile p = sie_by_scale(d.y, d.yhat, d.x, d.yc, settings_of(10, {3, 12, 6, 12}, tau), nullptr);
    double sum = 0, e = 0;
    std::size_t best = 0;
    for (std::size_t s = 0; s < p.rows.size(); ++s) {
      sum += p.rows[s].weight;
      e += p.rows[s].weight * p.rows[s].E_r;
      if (p.rows[s].I_Y > p.rows[best].I_Y) best = s;
    }
    // The weights sum to 1 within 1e-15, and E is bit for bit the weighted sum of E_r taken in row
    // order.
    EXPECT_NEAR(sum, 1.0, 1e-15);
    EXPECT_TRUE(same_bits(p.E, e));
    // Repeated scale, repeated row; bias from the configured nbins.
    EXPECT_TRUE(same_bits(p.rows[1].I_Y, p.rows[3].I_Y));
    EXPECT_TRUE(same_bits(p.rows[1].weight, p.rows[3].weight));
    // With nbins 10 and n = 800 the expected bias is (10 - 1)(n_cells - 1) / (2 × 800), written as
    // 9 (n_cells - 1) / 1600.
    EXPECT_EQ(p.rows[0].bias, 9.0 * (p.rows[0].n_cells - 1) / 1600.0);
    if (tau < 0.01) {
      // With tau 0.001 the weight gathers on the largest I_Y. The bound 0.49 still holds if that
      // weight is split between the two equal rows of scale 12.
      EXPECT_GT(p.rows[best].weight, 0.49);
    }
  }
}

// ---------------------------------------------------------------------------
// Cross tables

TEST(CrossTable, DenseAndSparseEqualRTable) {
  // Thirty seeded trials; the last ten widen b's code range to 3000 to give many levels. Codes run
  // from 1 to max, with about one in 13 of a and one in 17 of b set to NA.
  std::mt19937_64 rng(3);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    const auto max_a = static_cast<std::int32_t>(1 + rng() % 25);
    const auto max_b = static_cast<std::int32_t>(1 + rng() % (trial < 20 ? 40 : 3000));
    const std::size_t n = rng() % 900;
    std::vector<std::int32_t> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = rng() % 13 == 0 ? velmor::na_integer : static_cast<std::int32_t>(1 + rng() % max_a);
      b[i] = rng() % 17 == 0 ? velmor::na_integer : static_cast<std::int32_t>(1 + rng() % max_b);
    }
    // r_table is the reference; the dense table must match its levels, counts and n exactly.
    const velmor::models::Contingency want = velmor::models::r_table(a, b);
    const velmor::models::Contingency dense = cross_tabulate_dense(a, max_a, b, max_b);
    EXPECT_EQ(dense.x_levels, want.x_levels);
    EXPECT_EQ(dense.y_levels, want.y_levels);
    EXPECT_EQ(dense.counts, want.counts);
    EXPECT_EQ(dense.n, want.n);

    const velmor::models::SparseContingency sparse = cross_tabulate_sparse(a, max_a, b, max_b);
    EXPECT_EQ(sparse.x_levels, want.x_levels);
    EXPECT_EQ(sparse.y_levels, want.y_levels);
    EXPECT_EQ(sparse.n, want.n);
    // The sparse form lists only non-zero cells, as flat indices into the dense layout. Writing
    // them back into a zeroed array must reproduce the dense counts.
    std::vector<std::uint64_t> expanded(want.counts.size(), 0);
    for (std::size_t k = 0; k < sparse.cells.size(); ++k) {
      ASSERT_GT(sparse.counts[k], 0u);
      expanded.at(sparse.cells[k]) = sparse.counts[k];
    }
    EXPECT_EQ(expanded, want.counts);

    const double mi = velmor::models::mutual_information(want);
    // Mutual information from either table form, and from code_information with either flag, must
    // give the same bits.
    EXPECT_TRUE(same_bits(velmor::models::mutual_information(sparse), mi));
    EXPECT_TRUE(same_bits(code_information(a, max_a, b, max_b, true), mi));
    EXPECT_TRUE(same_bits(code_information(a, max_a, b, max_b, false), mi));
    // Beyond the dense limit both paths count sparsely, with the same bits.
    const std::int32_t huge = static_cast<std::int32_t>(kDenseTableLimit / 1000) + 1;
    EXPECT_TRUE(same_bits(code_information(a, 1000, b, huge, true), mi));
    EXPECT_TRUE(same_bits(code_information(a, 1000, b, huge, false), mi));
  }
}

TEST(CrossTable, CodesOutsideTheirRangeAreRefused) {
  // Code 5 is above max_a 4, which raises an internal error in both forms. With max_a 5 the length
  // mismatch is reported instead.
  const std::vector<std::int32_t> a{1, 2, 5}, b{1, 1, 1};
  for (bool sparse : {false, true}) {
    const auto e = caught([&] {
      if (sparse) cross_tabulate_sparse(a, 4, b, 1);
      else cross_tabulate_dense(a, 4, b, 1);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, velmor::VELMOR_E_INTERNAL);
  }
  const auto lengths = caught([&] { cross_tabulate_dense(a, 5, std::vector<std::int32_t>{1}, 1); });
  ASSERT_TRUE(lengths);
  EXPECT_EQ(lengths->en, "all arguments must have the same length");
}

// ---------------------------------------------------------------------------
// The two run paths

// 600 rows, four models in three groups ("a" and "c" on every row, "b" without
// rows 0..29, "d" without rows 50..99 and 300), three folds by row.
SieInput four_models() {
  const Drawn d = draw(7, 600);
  velmor::r::RRandom rng(8);
  const std::vector<double> noise = rng.rnorm(600, 0, 1);
  SieInput in;
  in.y = d.y;
  in.coord_x = d.x;
  in.coord_y = d.yc;
  in.models = {"a", "b", "c", "d"};
  in.predictions.assign(4, std::vector<double>(600));
  for (std::size_t i = 0; i < 600; ++i) {
    in.predictions[0][i] = d.yhat[i];
    // B is NA on rows 0..29 and otherwise a noisy copy of y. C averages y with A's prediction. D
    // is NaN on rows 50..99 and 300.
    in.predictions[1][i] = i < 30 ? velmor_na_real() : d.y[i] - 0.8 * noise[i];
    in.predictions[2][i] = 0.5 * (d.y[i] + d.yhat[i]);
    in.predictions[3][i] = (i >= 50 && i < 100) || i == 300 ? NAN : d.yhat[i] + 0.02 * d.x[i];
  }
  in.folds = {{"1", {}}, {"2", {}}, {"3", {}}};
  // Fold k holds the rows with i % 3 == k, labelled "1" to "3".
  for (std::size_t i = 0; i < 600; ++i) in.folds[i % 3].rows.push_back(i);
  return in;
}

std::vector<std::size_t> present_rows(const std::vector<double>& v) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isnan(v[i])) rows.push_back(i);
  }
  return rows;
}

// A and C share every row and form one group; B and D each form their own group from their present
// rows.
std::vector<Data> groups_of(const SieInput& in) {
  return {make_group(in, {0, 2}, present_rows(in.predictions[0])), make_group(in, {1}, present_rows(in.predictions[1])),
          make_group(in, {3}, present_rows(in.predictions[3]))};
}

struct PathRun {
  std::vector<ModelResult> results;
  std::vector<std::pair<double, std::string>> progress;
  std::optional<Caught> error;
};

// Every progress record lands in run.progress. cancel_after is handed to the recorder; the runs
// that must finish keep the default -1.
PathRun run_paths(const SieInput& in, const std::vector<Data>& groups, const SieSettings& s, int threads, Mode mode,
              int cancel_after = -1) {
  PathRun run;
  Context ctx(
      threads, mode,
      recorder(run.progress, cancel_after),
      frozen_clock);
  // A thrown error is stored in run.error instead of escaping the test.
  run.error = caught([&] { run.results = compute_results(in, groups, s, ctx); });
  return run;
}

TEST(RunPaths, FastEqualsExactAtAnyThreadCount) {
  const SieInput in = four_models();
  const std::vector<Data> groups = groups_of(in);
  const SieSettings s = settings_of(8, {4, 6, 4, 9}, 0.5);
  // Serial mode on one thread is the exact reference that every fast run is compared with.
  const PathRun exact = run_paths(in, groups, s, 1, Mode::serial);
  ASSERT_FALSE(exact.error) << exact.error->en;
  ASSERT_EQ(exact.results.size(), 4u);
  for (const ModelResult& r : exact.results) {
    EXPECT_EQ(r.fold_E.size(), 3u);
    EXPECT_EQ(r.fold_labels, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_GT(r.E, 0.0);
  }
  // B lacks rows 0..29, ten per fold, leaving 190 rows in each. D lacks 50..99 (17, 16, 17 by
  // residue 0, 1, 2) plus row 300 (residue 0), giving 182, 184 and 183.
  EXPECT_EQ(exact.results[1].fold_sizes, (std::vector<std::int32_t>{190, 190, 190}));
  EXPECT_EQ(exact.results[3].fold_sizes, (std::vector<std::int32_t>{182, 184, 183}));
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const PathRun fast = run_paths(in, groups, s, threads, Mode::normal);
    ASSERT_FALSE(fast.error) << fast.error->en;
    expect_same_results(fast.results, exact.results);
  }
  // And each equals the model computed on its own rows from scratch.
  const Data& b = groups[1];
  const ModelProfile p = sie_by_scale(b.y, b.predictions[0], b.coord_x, b.coord_y, s, nullptr);
  EXPECT_TRUE(same_bits(exact.results[1].E, p.E));
  EXPECT_TRUE(same_bits(exact.results[1].R2, r_squared(b.y, b.predictions[0])));
}

TEST(RunPaths, ErrorsNameTheFirstFailingModelInRequestOrder) {
  // A and C share all rows; B lacks row 0. B and C equal the response, so
  // their residual bins tie. The fast path stops in the first group at C; the
  // user reads B's error, as in run mode 1.
  const Drawn d = draw(11, 200);
  SieInput in;
  in.y = d.y;
  in.coord_x = d.x;
  in.coord_y = d.yc;
  in.models = {"A", "B", "C"};
  in.predictions = {d.yhat, d.y, d.y};
  // B lacks row 0, so it gets its own group; C shares A's rows and sits with A.
  in.predictions[1][0] = NAN;
  const std::vector<std::size_t> all = present_rows(d.y);
  const std::vector<Data> groups{make_group(in, {0, 2}, all), make_group(in, {1}, present_rows(in.predictions[1]))};
  const SieSettings s = settings_of(20, {4, 6}, 1);
  const std::string en =
      "Model 'B': Quantile breaks are not unique: all values are equal, so no equal-frequency bins can be formed.";
  const std::string zh = "模型“B”:分位数断点不唯一：所有取值都相同，无法形成等频分箱。";
  for (Mode mode : {Mode::normal, Mode::serial}) {
    for (int threads : {1, 8}) {
      const PathRun run = run_paths(in, groups, s, threads, mode);
      ASSERT_TRUE(run.error);
      EXPECT_EQ(run.error->status, 2);
      EXPECT_EQ(run.error->en, en);
      EXPECT_EQ(run.error->zh, zh);
    }
  }
  // The fast path alone names nobody: the error comes from a pool task.
  Context ctx(2, Mode::normal);
  const auto fast = caught([&] { velmor::methods::sie::run_fast(groups[0], s, ctx, 0, 1); });
  ASSERT_TRUE(fast);
  // The Model prefix is missing here, while compute_results above adds it in both modes.
  EXPECT_EQ(fast->en.find("Model"), std::string::npos);
}

TEST(RunPaths, AFoldOnOneXValueGetsTheFoldPrefix) {
  SieInput in;
  const Drawn d = draw(12, 120);
  in.y = d.y;
  in.coord_x = d.x;
  in.coord_y = d.yc;
  in.models = {"m"};
  in.predictions = {d.yhat};
  // Fold labels need not be numbers. Fold "7" holds rows 80..119, all moved to x = 5, so its own
  // grid has no x extent.
  in.folds = {{"west", {}}, {"7", {}}};
  for (std::size_t i = 0; i < 120; ++i) {
    in.folds[i < 80 ? 0 : 1].rows.push_back(i);
    if (i >= 80) in.coord_x[i] = 5.0;
  }
  const std::vector<Data> groups{make_group(in, {0}, present_rows(in.y))};
  const SieSettings s = settings_of(5, {4, 6}, 1);
  for (Mode mode : {Mode::normal, Mode::serial}) {
    const PathRun run = run_paths(in, groups, s, 2, mode);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->status, 2);
    // The message names the model and the fold label, and shows the grid size of the first scale,
    // 4.
    EXPECT_EQ(run.error->en,
              "Model 'm', fold 7: The coordinates have no extent (or too little) in x or y, so no 4 x 4 grid can be "
              "laid over them (R: 'breaks' are not unique).");
    EXPECT_EQ(run.error->zh,
              "模型“m”第 7 折:坐标在 x 或 y 方向没有(或几乎没有)范围,无法铺设 4 × 4 的格网(R:'breaks' are not unique)。");
  }
}

TEST(RunPaths, CancellationPassesWithoutAnExactRun) {
  const SieInput in = four_models();
  const std::vector<Data> groups = groups_of(in);
  const SieSettings s = settings_of(8, {4, 6}, 1);
  for (int threads : {1, 8}) {
    // Cancel after two records. The fractions must never go back, since a fallback to the exact
    // path would restart them near 0.
    const PathRun run = run_paths(in, groups, s, threads, Mode::normal, 2);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->status, velmor::VELMOR_E_CANCELLED);
    // The exact path would start its records again near 0.
    double last = 0;
    for (const auto& [f, text] : run.progress) {
      EXPECT_GE(f, last) << "the exact path ran";
      last = f;
    }
  }
  const PathRun serial = run_paths(in, groups, s, 1, Mode::serial, 3);
  ASSERT_TRUE(serial.error);
  EXPECT_EQ(serial.error->status, velmor::VELMOR_E_CANCELLED);
  // The serial run stops with exactly four progress records.
  EXPECT_EQ(serial.progress.size(), 4u);
}

TEST(RunPaths, ProgressOfBothModes) {
  const SieInput in = four_models();
  const std::vector<Data> groups = groups_of(in);
  const SieSettings s = settings_of(8, {4}, 1);

  // Run mode 1: each step of M (F + 1) = 16 carries its model's name.
  const PathRun exact = run_paths(in, groups, s, 1, Mode::serial);
  // With M = 4 models and F = 3 folds there are 16 steps, plus a closing (1, "") record.
  ASSERT_EQ(exact.progress.size(), 17u);
  for (std::size_t k = 0; k < 16; ++k) {
    // k / 4 maps each block of four steps to its model.
    EXPECT_EQ(exact.progress[k].second, in.models[k / 4]);
    EXPECT_NEAR(exact.progress[k].first, static_cast<double>(k + 1) / 16, 1e-15);
  }
  EXPECT_EQ(exact.progress[16], std::make_pair(1.0, std::string()));

  // Run mode 0 on one thread: each group reports lo once while it prepares
  // its scales, then one fraction per model, under the model's name, up to
  // hi = lo + K / M.
  const PathRun fast = run_paths(in, groups, s, 1, Mode::normal);
  // Group A+C spans 0 to 0.5 (two of four models), B spans 0.5 to 0.75 and D spans 0.75 to 1. Each
  // group starts with its lo value, and the last 1.0 is the closing record.
  const std::vector<double> want{0.0, 0.25, 0.5, 0.5, 0.75, 0.75, 1.0, 1.0};
  ASSERT_EQ(fast.progress.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(fast.progress[k].first, want[k]) << k;
  }
  std::vector<std::string> texts;
  for (const auto& [f, text] : fast.progress) texts.push_back(text);
  EXPECT_EQ(texts[0], "Preparing grid scales");
  EXPECT_EQ(texts.back(), "");
  EXPECT_TRUE(std::find(texts.begin(), texts.end(), in.models[0]) != texts.end());
}

// r_squared is 1 - SSE/SST with no check for SST = 0.
TEST(RunPaths, RSquaredHasNoGuard) {
  const std::vector<double> y{1, 2, 3, 4}, same{1, 2, 3, 4}, off{2, 2, 3, 5}, flat{2, 2, 2, 2};
  EXPECT_EQ(r_squared(y, same), 1.0);
  // 1 - SSE / SST: SSE = 2, SST = 5.
  EXPECT_EQ(r_squared(y, off), 1.0 - 2.0 / 5.0);
  // A flat response has SST = 0. Here SSE = 1 + 0 + 1 + 4 = 6, so the result is -inf; with a
  // matching prediction it is 0/0 and so NaN.
  EXPECT_EQ(r_squared(flat, y), -INFINITY);
  EXPECT_TRUE(std::isnan(r_squared(flat, flat)));
}

}  // namespace
