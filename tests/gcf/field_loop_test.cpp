// The variable loop: operators, local quantiles, variogram exponents and
// variables against a base-R reference; edge cases; direct and indexed paths.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <random>

#include "field_support.hpp"
#include "methods/gcf/field/variable_loop.hpp"

namespace {

using namespace velmor::gcf;
using namespace velmor::gcf::testing;

Covariates loop_points() { return read_points("gcf/field/loop_points.csv"); }

FieldParams loop_params() {
  FieldParams p;
  p.buffers = {1.5, 3, 5};
  p.vario_buffers = {3, 5};
  p.probs = {0.1, 0.25, 0.5, 0.75, 0.9};
  p.fine_band = {1.5, 3};
  p.broad_band = {5};
  p.d_norm = 4;
  p.theta = 1.5;
  return p;
}

// Columns of an R table by header name.
std::map<std::string, std::vector<double>> read_table(const std::string& rel, std::vector<std::string>& header) {
  std::ifstream in(velmor::testing::oracle_path(rel));
  std::string line;
  std::getline(in, line);
  header.clear();
  std::stringstream hs(line);
  for (std::string h; std::getline(hs, h, ',');) header.push_back(h);
  std::map<std::string, std::vector<double>> out;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::size_t c = 0;
    for (std::string f; std::getline(ss, f, ','); ++c) out[header[c]].push_back(velmor::testing::to_double(f));
  }
  return out;
}

template <class P>
FieldResult run(const Covariates& c, const FieldParams& p, bool sweep, bool parallel, int threads) {
  velmor::Context ctx(threads, parallel ? velmor::Mode::normal : velmor::Mode::serial);
  return compute_field<P>(c.x, c.y, c.columns, c.names, p, sweep, parallel, ctx);
}

template <class P>
void expect_loop_matches_r(bool parallel) {
  const Covariates c = loop_points();
  ASSERT_EQ(c.x.size(), 200u);
  const FieldResult r = run<P>(c, loop_params(), true, parallel, 2);
  std::vector<std::string> sweep_names, value_names;
  const auto sweep = read_table("gcf/field/loop_sweep.csv", sweep_names);
  const auto values = read_table("gcf/field/loop_values.csv", value_names);
  ASSERT_EQ(r.sweep_names, sweep_names);
  ASSERT_EQ(r.names, value_names);
  const std::size_t n = 200;
  for (std::size_t s = 0; s < sweep_names.size(); ++s)
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_PRED2(near12, r.sweep_values[s * n + i], sweep.at(sweep_names[s])[i]) << sweep_names[s] << " at " << i;
  for (std::size_t v = 0; v < value_names.size(); ++v)
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_PRED2(near12, r.values[v * n + i], values.at(value_names[v])[i]) << value_names[v] << " at " << i;
  EXPECT_TRUE(std::isnan(r.values[10]));  // the raw variable keeps its hole
}

TEST(GcfVariableLoop, AgainstR) {
  expect_loop_matches_r<RLinuxArith>(true);
  expect_loop_matches_r<RLinuxArith>(false);
  expect_loop_matches_r<RArm64Arith>(true);
  expect_loop_matches_r<RArm64Arith>(false);
}

TEST(GcfVariableLoop, LogLogSlopeAgainstLm) {
  const auto rows = velmor::testing::read_csv("gcf/field/loop_slope.csv");
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& r : rows) {
    double g[5] = {0}, h[5] = {0};
    std::int64_t c[5] = {0};
    for (int q = 1; q <= 4; ++q) {
      g[q] = velmor::testing::to_double(r[static_cast<std::size_t>(q - 1)]);
      h[q] = velmor::testing::to_double(r[static_cast<std::size_t>(q + 3)]);
      c[q] = std::stoi(r[static_cast<std::size_t>(q + 7)]);
    }
    EXPECT_PRED2(near12, loglog_slope(g, h, c), velmor::testing::to_double(r[12]));
  }
  // One usable bin, or gamma means of 0 (a constant covariate): 0.
  const double g1[5] = {0, 2, 0, 0, 0}, h1[5] = {0, 1, 2, 3, 4}, zero[5] = {0, 0, 0, 0, 0};
  const std::int64_t c1[5] = {0, 3, 0, 0, 0}, c4[5] = {0, 3, 3, 3, 3};
  EXPECT_EQ(loglog_slope(g1, h1, c1), 0.0);
  EXPECT_EQ(loglog_slope(zero, h1, c4), 0.0);
  // Two bins: the slope through the two points.
  const double g2[5] = {0, 1, 4, 0, 0};
  const std::int64_t c2[5] = {0, 5, 1, 0, 0};
  EXPECT_DOUBLE_EQ(loglog_slope(g2, h1, c2), (std::log(4 + 1e-9) - std::log(1 + 1e-9)) / std::log(2.0));
}

TEST(GcfVariableLoop, BinMeansAndLagEdges) {
  const std::vector<double> e = seq_length_out(0.0, 4.4, 5);
  EXPECT_EQ(lag_bin(e, e[1]), 1);
  EXPECT_EQ(lag_bin(e, std::nextafter(e[1], 10.0)), 2);
  EXPECT_EQ(lag_bin(e, 0.0), 1);
  EXPECT_EQ(lag_bin(e, 4.4), 4);
  const double v[] = {1, 2, 3, 10, 20};
  const std::uint8_t b[] = {1, 1, 3, 3, 3};
  const std::int32_t idx[] = {4, 3};
  const std::uint8_t bi[] = {2, 2};
  double mean[5] = {-1, -1, -1, -1, -1};
  std::int64_t count[5] = {-1, -1, -1, -1, -1};
  bin_means(v, nullptr, b, 5, mean, count);
  EXPECT_EQ(mean[0], -1.0);  // entry 0 untouched
  EXPECT_EQ((std::vector<double>(mean + 1, mean + 5)), (std::vector<double>{1.5, 0, 11, 0}));
  EXPECT_EQ((std::vector<std::int64_t>(count + 1, count + 5)), (std::vector<std::int64_t>{2, 0, 3, 0}));
  bin_means(v, idx, bi, 2, mean, count);
  EXPECT_EQ(mean[2], 15.0);
  EXPECT_EQ(count[2], 2);
}

// Clusters far apart, so every neighbourhood is known:
//  0, 1 at one place and 2 one unit away (k = 0 and k = 1 for location 0);
//  3 with two neighbours of equal value;
//  6 with neighbours of values 1, 2, 3, 10, in both rank classes.
Covariates edge_points() {
  Covariates c;
  c.x = {0, 0, 1, 10, 11, 9, 30, 29, 31, 30, 30};
  c.y = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, -1};
  c.columns = {{5, 9, 1, 7, 3, 3, 0, 1, 2, 3, 10}};
  c.names = {"v"};
  return c;
}

FieldParams edge_params(double theta) {
  FieldParams p;
  p.buffers = {0.5, 1.5};
  p.probs = {0.5};
  p.d_norm = 1.5;
  p.theta = theta;
  p.bins = 2;
  p.gc_k = 2;
  p.vario_exp = false;
  p.fine_band = {0.5};
  p.broad_band = {1.5};
  return p;
}

TEST(GcfVariableLoop, OperatorEdgeCases) {
  const Covariates c = edge_points();
  const std::vector<double>& x = c.columns[0];
  double mean = 0;
  for (double v : x) mean += v;
  mean /= 11;
  double ss = 0;
  for (double v : x) ss += (v - mean) * (v - mean);
  const double column_var = ss / 10;
  // NB of location 6 at b 1.5: values 1, 2, 3, 10 (mean 4, variance 50/3).
  const double s = std::sqrt(50.0 / 3.0);
  struct ThetaCase {
    double theta, pz, nz;
  } thetas[] = {{2.0, 0.0, 0.0},
                {0.0, 6 / s, (3 + 2 + 1) / s},
                {-0.5, (2 + 1 + 6) / s, (3 + 2 + 1) / s}};
  for (const ThetaCase& t : thetas) {
    const FieldResult r = run<RArm64Arith>(c, edge_params(t.theta), true, false, 1);
    auto at = [&](const std::string& name, std::size_t i) {
      const auto col = std::find(r.sweep_names.begin(), r.sweep_names.end(), name) - r.sweep_names.begin();
      EXPECT_LT(static_cast<std::size_t>(col), r.sweep_names.size()) << name;
      return r.sweep_values[static_cast<std::size_t>(col) * 11 + i];
    };
    // k = 0 at b 0.5 for location 0: every operator 0; the quantile from 0 and 1.
    for (const char* op : {"v_lisa_b0.5_n1.5", "v_geary_b0.5", "v_lvar_b0.5", "v_qentropy_b0.5", "v_poutlier_z_b0.5",
                           "v_noutlier_z_b0.5", "v_poutlier_mad_b0.5", "v_noutlier_mad_b0.5"})
      EXPECT_EQ(at(op, 0), 0.0) << op;
    EXPECT_EQ(at("v_b0.5_q0.5", 0), 7.0);
    // k = 1 at b 1.5: geary from the one neighbour; the rest 0.
    EXPECT_DOUBLE_EQ(at("v_geary_b1.5", 0), 16.0 / column_var);
    for (const char* op : {"v_lvar_b1.5", "v_qentropy_b1.5", "v_poutlier_z_b1.5", "v_noutlier_mad_b1.5"})
      EXPECT_EQ(at(op, 0), 0.0) << op;
    // Equal neighbour values: lvar, both z and both MAD strengths 0; one class: entropy 0.
    for (const char* op : {"v_lvar_b1.5", "v_poutlier_z_b1.5", "v_noutlier_z_b1.5", "v_poutlier_mad_b1.5",
                           "v_noutlier_mad_b1.5", "v_qentropy_b1.5"})
      EXPECT_EQ(at(op, 3), 0.0) << op;
    // Neighbours spread evenly over the two classes: entropy 1.
    EXPECT_NEAR(at("v_qentropy_b1.5", 6), 1.0, 1e-15);
    EXPECT_NEAR(at("v_poutlier_z_b1.5", 6), t.pz, 1e-14) << t.theta;
    EXPECT_NEAR(at("v_noutlier_z_b1.5", 6), t.nz, 1e-14) << t.theta;
  }
}

TEST(GcfVariableLoop, VariogramNeedsSixMembers) {
  // Five members within 1 of location 0 (itself included), six within 2.
  Covariates c;
  c.x = {0, 0.5, -0.5, 0, 0, 1.5, 40, 41};
  c.y = {0, 0, 0, 0.5, -0.5, 0, 0, 0};
  c.columns = {{1, 2, 4, 8, 16, 32, 5, 6}};
  c.names = {"v"};
  FieldParams p = edge_params(2);
  p.buffers = {1, 2};
  p.fine_band = {1};
  p.broad_band = {2};
  p.vario_exp = true;
  for (bool parallel : {false, true}) {
    const FieldResult r = run<RLinuxArith>(c, p, true, parallel, 2);
    const std::size_t b1 = static_cast<std::size_t>(std::find(r.sweep_names.begin(), r.sweep_names.end(), "v_vario_exp_b1") - r.sweep_names.begin());
    EXPECT_EQ(r.sweep_values[b1 * 8 + 0], 0.0);
    EXPECT_NE(r.sweep_values[(b1 + 1) * 8 + 0], 0.0);
  }
}

// Random fixtures with ties, -0/+0 and duplicate coordinates.
Covariates random_fixture(std::uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 12.0);
  std::uniform_int_distribution<int> small(-2, 2);
  Covariates c;
  c.names = {"p", "q", "r"};
  c.columns.resize(3);
  for (int i = 0; i < n; ++i) {
    if (i % 17 == 5) {
      c.x.push_back(c.x[static_cast<std::size_t>(i - 1)]);
      c.y.push_back(c.y[static_cast<std::size_t>(i - 1)]);
    } else {
      c.x.push_back(std::round(u(rng) * 8) / 8);
      c.y.push_back(std::round(u(rng) * 8) / 8);
    }
    const int t = small(rng);
    c.columns[0].push_back(t == 0 ? (i % 2 ? -0.0 : 0.0) : t);
    c.columns[1].push_back(u(rng) * 100 - 50);
    c.columns[2].push_back(i % 11 == 3 ? NAN : std::round(u(rng)));
  }
  return c;
}

FieldParams random_params() {
  FieldParams p;
  p.buffers = {0.75, 1.5, 2.5};
  p.vario_buffers = {1.5, 2.5};
  p.probs = {0, 0.1, 0.5, 0.9, 1};
  p.d_norm = 2;
  p.fine_band = {0.75, 1.5};
  p.broad_band = {2.5};
  return p;
}

bool same_bytes(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

template <class P>
void expect_paths_identical(const Covariates& c) {
  const FieldResult direct = run<P>(c, random_params(), true, false, 1);
  for (int threads : {1, 2, 8}) {
    const FieldResult indexed = run<P>(c, random_params(), true, true, threads);
    EXPECT_TRUE(same_bytes(direct.values, indexed.values)) << threads;
    EXPECT_TRUE(same_bytes(direct.sweep_values, indexed.sweep_values)) << threads;
  }
}

TEST(GcfVariableLoop, ThreadCountAndPathsGiveIdenticalValues) {
  for (std::uint64_t seed : {1u, 2u}) {
    const Covariates c = random_fixture(seed, 260);
    expect_paths_identical<SwiftArith>(c);
    expect_paths_identical<RLinuxArith>(c);
    expect_paths_identical<RArm64Arith>(c);
  }
}

TEST(GcfVariableLoop, MadMergeEndsByPosition) {
  // An exhausted side must not tie with a deviation that overflowed to +Inf
  // (or with NaN): the merge ends after exactly one deviation per value.
  const double big = std::numeric_limits<double>::max(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> w;
    double M;
    std::vector<double> dev;
  } cases[] = {
      {{-big, -big, -big, big, big}, -big, {0, 0, 0, inf, inf}},
      {{-big, -big, big, big, big}, big, {0, 0, 0, inf, inf}},
      {{-inf, 0, inf}, 0, {0, inf, inf}},
      {{1, 2, 3, 4}, 2.5, {0.5, 0.5, 1.5, 1.5}},
      {{-1e308, -1e308, -1e308, 0, 1}, -1e308, {0, 0, 0, 1e308, 1e308}},
      {{}, 0, {}},
  };
  std::vector<double> dev;
  for (const Case& c : cases) {
    merge_deviations(c.w, c.M, dev);
    EXPECT_EQ(dev, c.dev);
  }
  merge_deviations({1, 2, 3}, NAN, dev);
  ASSERT_EQ(dev.size(), 3u);
  for (double d : dev) EXPECT_TRUE(std::isnan(d));
}

TEST(GcfVariableLoop, NoDataValuesGiveIdenticalPaths) {
  // Raster NoData values (the most negative double) beside the largest
  // doubles: neighbourhood deviations overflow to +Inf.
  for (std::uint64_t seed : {3u, 4u}) {
    Covariates c = random_fixture(seed, 120);
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, 9);
    for (std::vector<double>& column : c.columns)
      for (double& v : column) {
        const int t = pick(rng);
        if (t < 4) v = -std::numeric_limits<double>::max();
        if (t == 4) v = std::numeric_limits<double>::max();
      }
    expect_paths_identical<RLinuxArith>(c);
    expect_paths_identical<SwiftArith>(c);
  }
}

TEST(GcfVariableLoop, PoliciesDifferOnDiscriminatingFixture) {
  // A k-nearest tie that only the hypot key sees, and a neighbour exactly on
  // a buffer radius under separate products but outside it when fused.
  Covariates c;
  c.x = {0, 1.1, 1.0, 0, 0.1, 3, 3.2, 2.9};
  c.y = {0, 0.2, 0.5, 5, 7.1, 0, 0.4, 0.3};
  c.columns = {{0.091, -2.72, 1.5, 2.2, -1.1, 0.3, 4.4, 2.5}};
  c.names = {"v"};
  FieldParams p;
  p.buffers = {2.1023796041628637, 4};
  p.probs = {0.5};
  p.d_norm = 2.1023796041628637;
  p.fine_band = {2.1023796041628637};
  p.broad_band = {4};
  p.gc_k = 1;
  const FieldResult s = run<SwiftArith>(c, p, true, false, 1);
  const FieldResult l = run<RLinuxArith>(c, p, true, false, 1);
  const FieldResult a = run<RArm64Arith>(c, p, true, false, 1);
  EXPECT_FALSE(same_bytes(s.sweep_values, l.sweep_values));
  EXPECT_FALSE(same_bytes(s.sweep_values, a.sweep_values));
  EXPECT_FALSE(same_bytes(l.sweep_values, a.sweep_values));
}

TEST(GcfVariableLoop, CancelledInsideTheLoop) {
  const Covariates c = loop_points();
  for (bool parallel : {false, true}) {
    for (int count : {3, 150}) {
      velmor::Context ctx(parallel ? 4 : 1, velmor::Mode::normal, cancel_at("Computing GCF variables", count), fast_clock);
      const velmor::Error e = error_of(
          [&] { compute_field<SwiftArith>(c.x, c.y, c.columns, c.names, loop_params(), true, parallel, ctx); });
      EXPECT_EQ(e.status(), 5) << parallel << " " << count;
    }
  }
}

}  // namespace

namespace {

using namespace velmor::gcf;
using namespace velmor::gcf::testing;

// The longest stage moves its records: in a serial run of 300 locations the
// first range of 256 gives one record between the stage's two ends; on the
// pool the ranges of 32 give several (in any order of the ranges). No record
// goes past the stage's end, which belongs to the step.
TEST(GcfVariableLoop, ProgressMovesInsideTheLoop) {
  const Covariates c = driver_points();
  ASSERT_EQ(c.x.size(), 300u);
  const std::string text = "Computing GCF variables";
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "pool" : "serial");
    std::mutex lock;
    std::vector<std::pair<double, std::string>> seen;
    velmor::Context ctx(parallel ? 4 : 1, parallel ? velmor::Mode::normal : velmor::Mode::serial,
                        [&](double f, const char* t) {
                          std::lock_guard<std::mutex> hold(lock);
                          seen.emplace_back(f, t ? t : "");
                          return false;
                        });
    compute_field<RArm64Arith>(c.x, c.y, c.columns, c.names, driver_params(), false, parallel, ctx);
    std::vector<double> inside;
    for (const auto& [f, t] : seen) {
      if (t != text) continue;
      EXPECT_GE(f, kVariableLoopFrom);
      EXPECT_LE(f, kVariableLoopTo);
      if (f > kVariableLoopFrom) inside.push_back(f);
    }
    if (!parallel) {
      // 256 of 300 locations done: the one record inside, evaluated as the
      // stage's share of its span.
      EXPECT_EQ(inside, (std::vector<double>{kVariableLoopFrom + (kVariableLoopTo - kVariableLoopFrom) * (256.0 / 300.0)}));
      for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first) << i;
    } else {
      EXPECT_GE(inside.size(), 2u);
    }
  }
}

}  // namespace
