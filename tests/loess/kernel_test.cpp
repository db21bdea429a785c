// The loess kernel on its own: workspace set-up, direct local fits, the k-d
// tree with its export and restore, and clean-up after errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "fixture.hpp"
#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/runtime.hpp"

#include "support/errors.hpp"

namespace {

using loess_test::Cases;
using loess_test::close;
using loess_test::expect_close;
using velmor::loess::detail::state;

// Frees what a kernel call left, as the front end does.
struct KernelScope {
  KernelScope() {
    state().release();
    state().warnings.clear();
  }
  ~KernelScope() {
    state().release();
    state().context = nullptr;
    loess_kernel_state().iv = nullptr;
    loess_kernel_state().v = nullptr;
  }
};

struct Raw {
  std::vector<double> fitted, diagonal, xi, vert, vval;
  std::vector<int> a;
  int parameter[7] = {0, 0, 0, 0, 0, 0, 0};
  double trL = 0, d1 = 0, d2 = 0;
};

Raw run_raw(const std::string& mode, std::vector<double> x, std::vector<double> y, int d, double span, int degree,
            double cell = 0.2, std::vector<double> w = {}) {
  int n = static_cast<int>(y.size());
  if (w.empty()) w.assign(n, 1.0);
  std::vector<double> robust(n, 1.0);
  std::vector<int> drop(d, 2);
  Raw r;
  r.fitted.assign(n, 0.0);
  r.diagonal.assign(n, 0.0);
  int cap = std::max(n, 200);
  r.a.assign(cap, 0);
  r.xi.assign(cap, 0.0);
  r.vert.assign(2 * d, 0.0);
  r.vval.assign((d + 1) * cap, 0.0);
  int np = d, sds = 0, setLf = mode == "interpolate/exact" ? 1 : 0;
  double sc = span * cell;
  const char* m = mode.c_str();
  loess_raw(y.data(), x.data(), w.data(), robust.data(), &d, &n, &span, &degree, &np, drop.data(), &sds, &sc, &m,
            r.fitted.data(), r.parameter, r.a.data(), r.xi.data(), r.vert.data(), r.vval.data(), r.diagonal.data(),
            &r.trL, &r.d1, &r.d2, &setLf);
  return r;
}

TEST(LoessRuntime, WarningsDropTrailingNewlinesAndAreCutAt1023Bytes) {
  KernelScope scope;
  velmor_loess_warning("two newlines\n\n");
  std::string long_text(3000, 'x');
  velmor_loess_warning("%s", long_text.c_str());
  ASSERT_EQ(state().warnings.size(), 2u);
  EXPECT_EQ(state().warnings[0], "two newlines");
  EXPECT_EQ(state().warnings[1].size(), 1023u);
  EXPECT_VELMOR_ERROR(velmor_loess_error("%s", long_text.c_str()), 6, "loess: " + std::string(1023, 'x'),
                      "loess 计算失败:" + std::string(1023, 'x'));
}

// Numbered warnings: the first nc bytes of the text, each value after a
// blank, the newline stripped by the warning list. The thin variants take the
// length by value and give the same texts.
TEST(LoessRuntime, NumberedWarnings) {
  KernelScope scope;
  int ints[4] = {7, -1, 3, 9}, two = 2, one = 1, nc = 8;
  double values[3] = {0.1234567, 1e-20, 2.5};
  ehg183a_("ncmax=xyz", &nc, ints, &two, &two);  // length cut, stride 2
  ehg183_("k-d tree limited by memory. ncmax=", ints, &one, &one, 34);
  ehg184_("reciprocal condition number ", values, &one, &one, 28);
  ehg184a_("eval ", &(nc = 5), values, &(two = 3), &one);
  ehg184_("at ", values, &(two = 0), &one, 3);
  const std::vector<std::string> want = {"ncmax=xy 7 3", "k-d tree limited by memory. ncmax= 7",
                                         "reciprocal condition number  0.12346", "eval  0.12346 1e-20 2.5", "at "};
  EXPECT_EQ(state().warnings, want);

  int array[3] = {0, 0, 0}, position = 2, value = 42;
  ehg140_(array, &position, &value);
  EXPECT_EQ(array[1], 42);
  EXPECT_EQ(array[0] + array[2], 0);
}

TEST(LoessRuntime, TrackedBlocks) {
  KernelScope scope;
  auto* p = static_cast<unsigned char*>(velmor_loess_calloc(0, 0));
  p[0] = 7;  // a zero-sized request still gives one usable byte
  void* q = velmor_loess_calloc(4, 8);
  void* r = velmor_loess_R_alloc(2, 8);
  EXPECT_EQ(state().blocks.size(), 3u);
  velmor_loess_free(q);
  ASSERT_EQ(state().blocks.size(), 2u);
  EXPECT_EQ(state().blocks[0].p, p);
  EXPECT_EQ(state().blocks[1].p, r);
  velmor_loess_free(nullptr);
  velmor_loess_free(std::calloc(1, 1));  // not tracked: freed all the same
  EXPECT_EQ(state().blocks.size(), 2u);
  EXPECT_EQ(velmor_loess_poll(), 0);  // no Context: never cancels
  // A negative element size is no request for one byte: out of memory.
  EXPECT_VELMOR_ERROR(velmor_loess_R_alloc(1, -8), 6, "loess: out of memory.", "loess:内存不足。");
  EXPECT_EQ(state().blocks.size(), 2u);
  // Workspaces of large fits come from the system rather than calloc: zero
  // throughout, freed one by one or in the sweep like the others.
  for (const std::uint64_t count : {std::uint64_t{1} << 17, (std::uint64_t{3} << 20) + 5}) {
    auto* big = static_cast<double*>(velmor_loess_calloc(count, sizeof(double)));
    double sum = 0.0;
    for (std::uint64_t i = 0; i < count; i += 511) sum += big[i];
    EXPECT_EQ(sum + big[count - 1], 0.0);
    big[count - 1] = 1.0;
  }
  EXPECT_EQ(state().blocks.size(), 4u);
  velmor_loess_free(state().blocks[2].p);
  EXPECT_EQ(state().blocks.size(), 3u);
  state().release();
  EXPECT_TRUE(state().blocks.empty());
}

TEST(LoessSetup, WorkspaceSizes) {
  struct Case {
    int d, n, degree, setLf;
    double span;
    int liv, lv, nf, k, tau;
  };
  const Case cases[] = {
      // 49 + (vc + 4) nvmax + 2n (+1 spare) and 49 + (3d + 3) nvmax + n + (tau0 + 2) nf (+1)
      {1, 20, 2, 0, 0.75, 1290, 1345, 15, 3, 3},
      {2, 20, 0, 0, 0.75, 50 + 8 * 200 + 40, 50 + 9 * 200 + 20 + 5 * 15, 15, 1, 3},
      // nf = 750 with setLf: lv grows by 2 * 750 * 1000 and liv by 750 * 1000
      {1, 1000, 2, 1, 0.75, 50 + 6 * 1000 + 2000 + 750 * 1000, 50 + 6 * 1000 + 1000 + 5 * 750 + 2 * 750 * 1000, 750,
       3, 3},
  };
  for (const Case& c : cases) {
    KernelScope scope;
    int d = c.d, n = c.n, degree = c.degree, np = c.d, sds = 0, setLf = c.setLf;
    std::vector<int> drop(d, 2);
    double span = c.span;
    loess_setup(&d, &n, &degree, &np, drop.data(), &sds, &setLf, &span);
    const LoessKernelState& ks = loess_kernel_state();
    EXPECT_EQ(ks.liv, c.liv);
    EXPECT_EQ(ks.lv, c.lv);
    EXPECT_EQ(ks.iv[18], c.nf);
    EXPECT_EQ(ks.iv[13], std::max(200, c.n));
    EXPECT_EQ(ks.iv[28], c.k);
    EXPECT_EQ(ks.tau, c.tau);
    EXPECT_EQ(ks.iv[27], 171);
    EXPECT_TRUE(state().warnings.empty());  // both lowesd_ length checks pass
    loess_release();
    EXPECT_TRUE(state().blocks.empty());
  }
}

TEST(LoessSetup, Refusals) {
  KernelScope scope;
  int d = 1, n = 10, degree = 2, np = 1, sds = 0, setLf = 0, drop = 2;
  double span = 0.05;  // 10 * 0.05 + 1e-5 = 0.50001: nf = 0
  EXPECT_VELMOR_ERROR(loess_setup(&d, &n, &degree, &np, &drop, &sds, &setLf, &span), 6, "loess: span is too small",
                      "loess 计算失败:span is too small");
  // lv = 50 + 6 * 70000 + 70000 + 5 * 70000 + 2 * 70000^2 (the vertex operators)
  n = 70000, span = 1.0, setLf = 1;
  EXPECT_VELMOR_ERROR(loess_setup(&d, &n, &degree, &np, &drop, &sds, &setLf, &span), 6,
                      "loess: workspace required (9800840050) is too large probably because of setting 'se = TRUE'.",
                      "loess 计算失败:workspace required (9800840050) is too large probably because of setting 'se = "
                      "TRUE'.");
  EXPECT_TRUE(state().blocks.empty());
}

TEST(LoessSetup, CallOrderCodes) {
  KernelScope scope;
  int d = 1, n = 20, degree = 1, np = 1, sds = 0, setLf = 0, drop = 2, m = 1;
  double span = 0.75, z = 0.5, s = 0.0;
  loess_setup(&d, &n, &degree, &np, &drop, &sds, &setLf, &span);
  std::vector<double> x(20), y(20, 1.0), w(20, 1.0);
  for (int i = 0; i < 20; ++i) x[i] = i;
  double unused = 0;
  int zero = 0;
  lowesf_(x.data(), y.data(), w.data(), loess_kernel_state().iv, loess_kernel_state().v, &m, &z, &unused, &zero, &s);
  EXPECT_DOUBLE_EQ(s, 1.0);
  lowese_(loess_kernel_state().iv, loess_kernel_state().v, &m, &z, &s);
  ASSERT_EQ(state().warnings.size(), 2u);
  EXPECT_EQ(state().warnings[0], "lowesf must not come between lowesb and lowese, lowesr, or lowesl.");
  EXPECT_EQ(state().warnings[1], "lowesb must come before lowese, lowesr, or lowesl.");
  loess_release();
}

TEST(LoessDirect, OneAndTwoPredictorsEqualR) {
  const Cases& c = Cases::get();
  struct Case {
    const char* name;
    int degree;
    double span;
  };
  for (const Case& k : {Case{"d1_direct_deg1", 1, 0.5}, Case{"d1_direct_deg0", 0, 0.4}}) {
    KernelScope scope;
    Raw r = run_raw("direct/approximate", c.at("data1.x"), c.at("data1.y"), 1, k.span, k.degree);
    expect_close(r.fitted, c.at(std::string(k.name) + ".fitted"), k.name);
    EXPECT_TRUE(close(r.trL, c.at(std::string(k.name) + ".stats")[4])) << k.name;
  }
  KernelScope scope;
  Raw r = run_raw("direct/approximate", c.at("data2.x"), c.at("data2.y"), 2, 0.5, 2);
  expect_close(r.fitted, c.at("d2_direct_raw.fitted"), "d2_direct_raw");
}

TEST(LoessDirect, DegreeZeroIsTheTricubeWeightedMean) {
  // Hand check at x = 4.5 of 0..9 with nf = 5 neighbours (span 0.5, n = 10):
  // the neighbours 3..6 and 2 or 7; the radius is the fifth distance, so the
  // fifth neighbour has weight 0 and the mean is over |x - 4.5| = 0.5, 1.5.
  KernelScope scope;
  std::vector<double> x(10), y(10);
  for (int i = 0; i < 10; ++i) {
    x[i] = i;
    y[i] = i * i;
  }
  int d = 1, n = 10, degree = 0, np = 1, sds = 0, setLf = 0, drop = 2, m = 1, zero = 0;
  double span = 0.5, z = 4.5, s = 0, unused = 0;
  std::vector<double> w(10, 1.0);
  loess_setup(&d, &n, &degree, &np, &drop, &sds, &setLf, &span);
  lowesf_(x.data(), y.data(), w.data(), loess_kernel_state().iv, loess_kernel_state().v, &m, &z, &unused, &zero, &s);
  auto tricube = [](double u) { return std::pow(1 - u * u * u, 3); };
  double w1 = tricube(0.5 / 2.5), w2 = tricube(1.5 / 2.5);
  double want = (w1 * (16 + 25) + w2 * (9 + 36)) / (2 * w1 + 2 * w2);
  EXPECT_NEAR(s, want, 1e-12);
  loess_release();
}

TEST(LoessTree, EqualsRsKdAndRestoresToTheFittedValues) {
  const Cases& c = Cases::get();
  struct Case {
    const char* name;
    const char* data;
    int d, degree;
    double span;
  };
  for (const Case& k : {Case{"d1_interp_exact", "data1", 1, 2, 0.75}, Case{"d1_interp_stat_exact", "data1", 1, 1, 0.5},
                        Case{"d1_weights", "data1", 1, 2, 0.3}, Case{"d2_interp_raw", "data2", 2, 2, 0.75}}) {
    KernelScope scope;
    const std::string name = k.name;
    std::vector<double> w;
    if (c.at(name + ".weighted")[0] == 1) w = c.at("data1.w");
    Raw r = run_raw("interpolate/1.approx", c.at(std::string(k.data) + ".x"), c.at(std::string(k.data) + ".y"), k.d,
                    k.span, k.degree, 0.2, w);
    const auto& par = c.at(name + ".kd_parameter");
    for (int i = 0; i < 7; ++i) EXPECT_EQ(r.parameter[i], static_cast<int>(par[i])) << name << " parameter " << i;
    const int nc = r.parameter[3], nv = r.parameter[4];
    const auto& a = c.at(name + ".kd_a");
    const auto& xi = c.at(name + ".kd_xi");
    ASSERT_EQ(a.size(), static_cast<std::size_t>(nc));
    for (int p = 0; p < nc; ++p) {
      EXPECT_EQ(r.a[p], static_cast<int>(a[p])) << name << " cell " << p;
      if (r.a[p] != 0) {
        EXPECT_EQ(r.xi[p], xi[p]) << name << " cut " << p;  // cuts are data values
      }
    }
    expect_close(r.vert, c.at(name + ".kd_vert"), name + " vert", 1e-15);
    expect_close(std::vector<double>(r.vval.begin(), r.vval.begin() + (k.d + 1) * nv), c.at(name + ".kd_vval"),
                 name + " vval", 1e-11);
    if (name != "d1_weights") expect_close(r.fitted, c.at(name + ".fitted"), name + " fitted");

    // The saved tree evaluated at the data gives the fitted values exactly.
    std::vector<double> x = c.at(std::string(k.data) + ".x");
    int m = static_cast<int>(r.fitted.size());
    std::vector<double> again(m);
    loess_ifit(r.parameter, r.a.data(), r.xi.data(), r.vert.data(), r.vval.data(), &m, x.data(), again.data());
    for (int i = 0; i < m; ++i) EXPECT_EQ(again[i], r.fitted[i]) << name << " restored " << i;
    EXPECT_TRUE(state().blocks.empty());
  }
}

TEST(LoessTree, HermiteInterpolationInOneLeaf) {
  // One predictor, a tree of one leaf (fc above n): the surface is the cubic
  // through the values and slopes at the box's two ends, so a quadratic
  // vertex fit of exactly quadratic data interpolates it exactly.
  KernelScope scope;
  std::vector<double> x(12), y(12);
  for (int i = 0; i < 12; ++i) {
    x[i] = i;
    y[i] = 2 + 0.5 * i - 0.25 * i * i;
  }
  Raw r = run_raw("interpolate/none", x, y, 1, 2.0, 2, 1.0);
  EXPECT_EQ(r.parameter[3], 1);
  EXPECT_EQ(r.parameter[4], 2);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(r.fitted[i], y[i], 1e-10);
}

TEST(LoessTree, ExtrapolationWarnsBeyondATenthOfAPercent) {
  KernelScope scope;
  std::vector<double> x(20), y(20);
  for (int i = 0; i < 20; ++i) {
    x[i] = i;
    y[i] = std::sin(i / 3.0);
  }
  Raw r = run_raw("interpolate/none", x, y, 1, 0.75, 2);
  const double lower = r.vert[0];
  // width of the first leaf, to place points 0.05% and 0.2% below the box
  double width = 1e9;
  for (int p = 0; p < r.parameter[3]; ++p)
    if (r.a[p] != 0) width = std::min(width, r.xi[p] - lower);
  // the lowest cut bounds the first leaf when its cell is not split further
  std::vector<double> z = {lower - 0.0005 * width, lower - 0.002 * width};
  int m = 1;
  double s = 0;
  state().warnings.clear();
  loess_ifit(r.parameter, r.a.data(), r.xi.data(), r.vert.data(), r.vval.data(), &m, &z[0], &s);
  EXPECT_TRUE(state().warnings.empty());
  loess_ifit(r.parameter, r.a.data(), r.xi.data(), r.vert.data(), r.vval.data(), &m, &z[1], &s);
  ASSERT_EQ(state().warnings.size(), 3u);
  EXPECT_EQ(state().warnings[0].rfind("eval  ", 0), 0u);
  EXPECT_EQ(state().warnings[1].rfind("lowerlimit  ", 0), 0u);
  EXPECT_EQ(state().warnings[2], "extrapolation not allowed with blending");
  EXPECT_TRUE(std::isfinite(s));

  // A point with no position along the predictor (NaN) is not within the
  // cell either: code 122 alone, since it is neither below nor above.
  state().warnings.clear();
  double nan_point = std::nan("");
  loess_ifit(r.parameter, r.a.data(), r.xi.data(), r.vert.data(), r.vval.data(), &m, &nan_point, &s);
  EXPECT_EQ(state().warnings, std::vector<std::string>{"extrapolation not allowed with blending"});
  EXPECT_TRUE(std::isnan(s));
}

TEST(LoessTree, CorruptSavedTrees) {
  const Cases& c = Cases::get();
  KernelScope scope;
  Raw r = run_raw("interpolate/none", c.at("data1.x"), c.at("data1.y"), 1, 0.75, 2);
  std::vector<double> x = c.at("data1.x");
  int m = 3;
  std::vector<double> s(3);
  {
    // A split cell turned into a leaf: the rebuild makes fewer cells and
    // vertices than the counts say, which stays inside the arrays: warning.
    Raw t = r;
    int last_split = 0;
    for (int p = 0; p < t.parameter[3]; ++p)
      if (t.a[p] != 0) last_split = p;
    t.a[last_split] = 0;
    state().warnings.clear();
    loess_ifit(t.parameter, t.a.data(), t.xi.data(), t.vert.data(), t.vval.data(), &m, x.data(), s.data());
    ASSERT_EQ(state().warnings.size(), 2u);
    EXPECT_EQ(state().warnings[0], "workspace in loread appears to be corrupted");
  }
  {
    // A split on a predictor the tree does not have, or more cells than the
    // count: fatal before anything is written, and nothing stays allocated.
    for (int variant = 0; variant < 2; ++variant) {
      Raw t = r;
      if (variant == 0) t.a[0] = 3;
      else t.parameter[3] = 3;
      EXPECT_VELMOR_ERROR(
          loess_ifit(t.parameter, t.a.data(), t.xi.data(), t.vert.data(), t.vval.data(), &m, x.data(), s.data()), 6,
          "loess: workspace in loread appears to be corrupted", "loess 计算失败:workspace in loread appears to be corrupted");
      state().release();
      EXPECT_TRUE(state().blocks.empty());
    }
  }
}

// The operator rows applied to the responses give the fitted values: for
// direct fits (rows of the local fit) and for the interpolated surface
// (columns from unit responses through the vertex operators).
TEST(LoessKernel, OperatorRowsReproduceTheFit) {
  const Cases& c = Cases::get();
  KernelScope scope;
  std::vector<double> x = c.at("data2.x"), y = c.at("data2.y"), z = {0.5, 1.0, 2.0, 3.5, -3.0, 0.0, 4.0, 1.0};
  std::vector<double> w(100, 1.0), robust(100, 1.0);
  int d = 2, n = 100, m = 4, degree = 2, np = 2, sds = 0, family = 1;
  std::vector<int> drop = {2, 2};
  double span = 0.75, cell = 0.15;
  std::vector<double> fit(4), L(4 * 100), direct(4);
  loess_dfitse(y.data(), x.data(), z.data(), w.data(), robust.data(), &family, &span, &degree, &np, drop.data(), &sds,
               &d, &n, &m, fit.data(), L.data());
  loess_dfit(y.data(), x.data(), z.data(), w.data(), &span, &degree, &np, drop.data(), &sds, &d, &n, &m, direct.data());
  for (int r = 0; r < m; ++r) {
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += L[static_cast<std::size_t>(j) * m + r] * y[j];
    EXPECT_EQ(fit[r], direct[r]);
    EXPECT_NEAR(sum, fit[r], 1e-12 * std::fabs(fit[r]) + 1e-13) << r;
  }
  Raw tree = run_raw("interpolate/none", x, y, 2, span, degree, 0.2);
  std::vector<double> interp(4);
  loess_ifit(tree.parameter, tree.a.data(), tree.xi.data(), tree.vert.data(), tree.vval.data(), &m, z.data(),
             interp.data());
  std::fill(L.begin(), L.end(), 0.0);
  loess_ise(y.data(), x.data(), z.data(), w.data(), &span, &degree, &np, drop.data(), &sds, &cell, &d, &n, &m, nullptr,
            L.data());
  for (int r = 0; r < m; ++r) {
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += L[static_cast<std::size_t>(j) * m + r] * y[j];
    EXPECT_NEAR(sum, interp[r], 1e-12 * std::fabs(interp[r]) + 1e-13) << r;
  }
  EXPECT_TRUE(state().blocks.empty());
}

TEST(LoessKernel, UnknownModeLeavesTheOutputs) {
  KernelScope scope;
  std::vector<double> x(20), y(20);
  for (int i = 0; i < 20; ++i) {
    x[i] = i;
    y[i] = i % 3;
  }
  Raw r = run_raw("interpolate/sometimes", x, y, 1, 0.75, 2);
  EXPECT_EQ(r.trL, 0.0);
  EXPECT_EQ(r.parameter[3], 0);
  for (double v : r.fitted) EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(state().blocks.empty());
}

TEST(LoessKernel, CancellationUnwindsThroughTheKernel) {
  const Cases& c = Cases::get();
  KernelScope scope;
  velmor::Context context(1, velmor::Mode::normal, [](double, const char*) { return true; });
  state().context = &context;
  EXPECT_VELMOR_ERROR(run_raw("interpolate/1.approx", c.at("data1.x"), c.at("data1.y"), 1, 0.75, 2), 5,
                      "Cancelled by the user.", "已被用户取消。");
  EXPECT_FALSE(state().blocks.empty());  // the workspaces were allocated ...
  state().release();                     // ... and one sweep frees them
  EXPECT_TRUE(state().blocks.empty());
}

}  // namespace
