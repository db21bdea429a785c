#include "spatial/weights.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/rmath.hpp"
#include "rcompat/summary.hpp"

namespace velmor::spatial {
namespace {

// spdep's fixture, keyed by name: the neighbour list, general weights, the
// variable and every expected result.
std::map<std::string, std::vector<double>> load_spdep() {
  std::map<std::string, std::vector<double>> m;
  for (const auto& r : velmor::testing::read_csv("spatial/weights_spdep.csv")) {
    m[r[0]].push_back(velmor::testing::to_double(r[2]));
  }
  return m;
}

Neighbours fixture_nb(const std::map<std::string, std::vector<double>>& m, const std::string& list) {
  Neighbours nb;
  nb.offsets.clear();
  for (double v : m.at(list + "_offsets")) nb.offsets.push_back(static_cast<std::uint64_t>(v));
  for (double v : m.at(list + "_ids")) nb.ids.push_back(static_cast<std::int32_t>(v));
  return nb;
}

// Debian's R sums in long double and never fuses, while these sums run in
// double with the fused lag: agreement to 1e-12 relative is what the
// arithmetic allows.
void expect_close(double got, double want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what;
    return;
  }
  EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

TEST(Weights, StylesConstantsLagAndMoranMatchSpdep) {
  const auto m = load_spdep();
  const std::vector<double>& x = m.at("x");
  const std::pair<const char*, WeightStyle> styles[] = {{"W", WeightStyle::kRowStandardised},
                                                         {"B", WeightStyle::kBinary},
                                                         {"C", WeightStyle::kGlobalStandardised},
                                                         {"U", WeightStyle::kUnitSum},
                                                         {"S", WeightStyle::kVarianceStabilising}};
  const std::pair<const char*, Alternative> alts[] = {
      {"greater", Alternative::kGreater}, {"less", Alternative::kLess}, {"two.sided", Alternative::kTwoSided}};
  for (const std::string list : {"band", "knn"}) {
  const Neighbours nb = fixture_nb(m, list);
  const std::vector<double>& glist = m.at(list + "_glist");
  for (const auto& [sname, style] : styles) {
    for (bool general : {false, true}) {
      const std::string tag = list + "_" + sname + (general ? "_general" : "_none");
      const ListW lw = nb2listw(nb, style, true, general ? std::span<const double>(glist) : std::span<const double>());
      const auto& w = m.at("weights_" + tag);
      ASSERT_EQ(lw.weights.size(), w.size()) << tag;
      // The installed spdep scales style S by the number of locations with
      // neighbours (38 of the band list's 40); this rule scales by all 40.
      // The Moran statistics do not depend on that factor.
      const bool rescaled_s = style == WeightStyle::kVarianceStabilising && list == "band";
      const double factor = rescaled_s ? 40.0 / 38.0 : 1.0;
      for (std::size_t l = 0; l < w.size(); ++l) expect_close(lw.weights[l], w[l] * factor, "weights " + tag);
      for (bool adjust : {true, false}) {
        if (rescaled_s) break;
        const WeightConstants c = spweights_constants(lw, adjust);
        const auto& e = m.at("const_" + tag + (adjust ? "_TRUE" : "_FALSE"));
        const double got[] = {c.n, c.n1, c.n2, c.n3, c.nn, c.S0, c.S1, c.S2};
        for (int t = 0; t < 8; ++t) expect_close(got[t], e[static_cast<std::size_t>(t)], "constants " + tag);
      }
      const auto lag = lag_listw(lw, x);
      const auto& el = m.at("lag_" + tag);
      for (std::size_t i = 0; i < lag.size(); ++i) expect_close(lag[i], el[i] * factor, "lag " + tag);
      const WeightConstants c = spweights_constants(lw, true);
      const MoranI mi = moran(x, lw, c.n, c.S0);
      expect_close(mi.I, m.at("moran_" + tag)[0], "I " + tag);
      expect_close(mi.K, m.at("moran_" + tag)[1], "K " + tag);
      for (const auto& [aname, alt] : alts) {
        for (bool rnd : {true, false}) {
          const MoranTest t = moran_test(x, lw, rnd, alt, false, true, false);
          const auto& e = m.at("test_" + tag + "_" + aname + (rnd ? "_TRUE" : "_FALSE"));
          const std::string what = "test " + tag + " " + aname;
          expect_close(t.I, e[0], what);
          expect_close(t.EI, e[1], what);
          expect_close(t.VI, e[2], what);
          // ZI divides by the root of a small difference: 1e-10 relative.
          EXPECT_NEAR(t.ZI, e[3], 1e-10 * std::fabs(e[3])) << what;
          EXPECT_NEAR(t.p, e[4], 1e-10 * std::max(e[4], 1e-300)) << what;
          EXPECT_FALSE(t.negative_variance);
        }
      }
    }
  }
  }
}

Neighbours nb_of(std::vector<std::uint64_t> offsets, std::vector<std::int32_t> ids) {
  Neighbours nb;
  nb.offsets = std::move(offsets);
  nb.ids = std::move(ids);
  return nb;
}

// The English text of the input error (status 2) the call throws.
std::string input_error_en(const std::function<void()>& fn) {
  const velmor::testing::Failure f = velmor::testing::failure_of(fn);
  EXPECT_EQ(f.status, 2) << f.en;
  return f.en;
}

TEST(Weights, ErrorsAndEdgeCases) {
  const Neighbours lonely = nb_of({0, 0}, {});
  EXPECT_EQ(input_error_en([&] { nb2listw(lonely, WeightStyle::kBinary, false); }), "Some locations have no neighbours.");
  EXPECT_EQ(input_error_en([&] { nb2listw(lonely, WeightStyle::kGlobalStandardised, true); }), "No valid observations.");
  EXPECT_EQ(input_error_en([&] { nb2listw(nb_of({0}, {}), WeightStyle::kBinary, true); }), "The neighbour list is empty.");
  const Neighbours pair = nb_of({0, 1, 2}, {1, 0});
  const std::vector<double> one{1.0}, with_nan{1.0, std::nan("")}, zeros{0.0, 0.0};
  EXPECT_EQ(input_error_en([&] { nb2listw(pair, WeightStyle::kBinary, false, one); }),
            "General weights do not match the neighbour list.");
  EXPECT_EQ(input_error_en([&] { nb2listw(pair, WeightStyle::kBinary, false, with_nan); }), "General weights contain NA.");
  EXPECT_EQ(input_error_en([&] { nb2listw(pair, WeightStyle::kUnitSum, false, zeros); }),
            "The sum of the weights is not positive.");
  EXPECT_EQ(input_error_en([&] { nb2listw(pair, WeightStyle::kVarianceStabilising, false, zeros); }),
            "The sum of the intermediate weights is not positive.");
  EXPECT_EQ(input_error_en([&] { nb2listw(nb_of({0, 1, 2}, {1, 7}), WeightStyle::kBinary, false); }),
            "The neighbour list is malformed.");
  // A row of general weights summing to 0 gets zero weights under style W.
  const ListW w0 = nb2listw(pair, WeightStyle::kRowStandardised, false, zeros);
  EXPECT_EQ(w0.weights, (std::vector<double>{0.0, 0.0}));
  // Style B without general weights: every weight 1.
  EXPECT_EQ(nb2listw(pair, WeightStyle::kBinary, false).weights, (std::vector<double>{1.0, 1.0}));
  // Style S, one link of weight 1 per row over 3 locations: n / links = 3 / 3.
  const Neighbours ring = nb_of({0, 1, 2, 3}, {1, 2, 0});
  EXPECT_EQ(nb2listw(ring, WeightStyle::kVarianceStabilising, false).weights, (std::vector<double>{1.0, 1.0, 1.0}));
  // Symmetric binary list: S1 = 2 * links.
  const Neighbours sym = nb_of({0, 2, 4, 6}, {1, 2, 0, 2, 0, 1});
  EXPECT_EQ(spweights_constants(nb2listw(sym, WeightStyle::kBinary, false), false).S1, 12.0);
  // Lag of a location without links: 0 with the zero policy, NA without.
  const Neighbours gap = nb_of({0, 1, 1}, {1});
  ListW lw = nb2listw(gap, WeightStyle::kBinary, true);
  const std::vector<double> x{3.0, 4.0};
  EXPECT_EQ(lag_listw(lw, x), (std::vector<double>{4.0, 0.0}));
  lw.zero_policy = false;
  EXPECT_TRUE(R_IsNA(lag_listw(lw, x)[1]));
  EXPECT_EQ(input_error_en([&] { lag_listw(lw, std::vector<double>{1.0}); }),
            "The variable and the weights differ in length.");
  EXPECT_EQ(input_error_en([&] { lag_listw(lw, std::vector<double>{1.0, INFINITY}); }),
            "The variable contains missing or non-finite values (row 2).");
  // Weights put together by a caller are checked before any link is read:
  // fewer weights than links, an id outside the list, offsets past the ids.
  ListW few = nb2listw(pair, WeightStyle::kBinary, false);
  few.weights.pop_back();
  ListW outside = nb2listw(pair, WeightStyle::kBinary, false);
  outside.ids[1] = 9;
  ListW past = nb2listw(pair, WeightStyle::kBinary, false);
  past.offsets.back() = 5;
  const std::vector<double> two{1.0, 2.0};
  for (const ListW* bad : {&few, &outside, &past}) {
    EXPECT_EQ(input_error_en([&] { lag_listw(*bad, two); }), "The neighbour list is malformed.");
    EXPECT_EQ(input_error_en([&] { moran(two, *bad, 2.0, 2.0); }), "The neighbour list is malformed.");
    EXPECT_EQ(input_error_en([&] { spweights_constants(*bad, false); }), "The neighbour list is malformed.");
    EXPECT_EQ(input_error_en([&] { geocd_moran(two, *bad); }), "The neighbour list is malformed.");
  }
}

TEST(Weights, MoranTestAlternatives) {
  const auto m = load_spdep();
  const ListW lw = nb2listw(fixture_nb(m, "band"), WeightStyle::kRowStandardised, true);
  const auto& x = m.at("x");
  const MoranTest g = moran_test(x, lw, true, Alternative::kGreater, false, true, false);
  const MoranTest two = moran_test(x, lw, true, Alternative::kTwoSided, false, true, false);
  const MoranTest other = moran_test(x, lw, true, static_cast<Alternative>(5), false, true, false);
  EXPECT_EQ(two.p, 2.0 * rmath::pnorm(std::fabs(g.ZI), 0.0, 1.0, false, false));
  EXPECT_EQ(other.p, 0.0);
  // With rank, K is the kurtosis of ranks: (3n^2 - 7) * 3 / ((n^2 - 1) * 5).
  const MoranTest r = moran_test(x, lw, true, Alternative::kGreater, true, true, false);
  EXPECT_NE(r.VI, g.VI);
  const MoranTest dropped = moran_test(x, lw, false, Alternative::kGreater, false, true, true);
  const MoranTest kept = moran_test(x, lw, false, Alternative::kGreater, false, true, false);
  EXPECT_EQ(dropped.VI - dropped.EI * dropped.EI, kept.VI);
}

// Hand-derived: x = 1..5, k = 2 with rows {1,2} {0,2} {1,3} {2,4} {3,2}. For
// location 0: d = x1 + x2 = 5; t = 1 shares {2} (mean 3) and adds 2*3, t = 2
// shares {1} (mean 2) and adds 3*2; v0 = -0.5*1*5 - 0.5*12 = -8.5. The other
// locations follow the same way.
TEST(LocalComplexity, HandComputedFivePointsAndBothFormsAgree) {
  KnnResult t;
  t.n = 5;
  t.k = 2;
  t.ids = {1, 2, 0, 2, 1, 3, 2, 4, 3, 2};
  t.dists.assign(10, 1.0);
  const std::vector<double> x{1, 2, 3, 4, 5};
  const std::vector<double> want{-8.5, -5.5, -9.0, -23.5, -29.5};
  EXPECT_EQ(geocd_moran_calculator(x, t), want);
  const ListW lw = nb2listw(knn2nb(t), WeightStyle::kBinary, true);
  const auto v = geocd_moran(x, lw);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(v[i], want[i], 1e-12);

  // Random data: the two forms agree within 1e-12.
  const auto m = load_spdep();
  const auto& xs = m.at("x");
  std::vector<double> px(xs.size()), py(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    px[i] = std::fmod(i * 7.31, 13.0);
    py[i] = std::fmod(i * 3.17, 11.0);
  }
  const KnnResult table = knn_reference(px, py, 4, Metric::kEuclidean, false);
  const auto a = geocd_moran_calculator(xs, table);
  const auto b = geocd_moran(xs, nb2listw(knn2nb(table), WeightStyle::kBinary, true));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12 * std::max(1.0, std::fabs(a[i])));
}

TEST(LocalComplexity, EdgeCases) {
  // k = 1: a location's single neighbour t adds x_t times the common values'
  // mean only when t lists the same neighbour.
  KnnResult t;
  t.n = 3;
  t.k = 1;
  t.ids = {1, 0, 0};
  const std::vector<double> x{2, 3, 5};
  // v0: N(0)={1}, N(1)={0}: no common value; v0 = -1*2*3 = -6.
  // v2: N(2)={0}, N(0)={1}: none; v2 = -5*2 = -10.
  EXPECT_EQ(geocd_moran_calculator(x, t), (std::vector<double>{-6.0, -6.0, -10.0}));
  EXPECT_THROW(geocd_moran_calculator(std::vector<double>{1.0}, t), Error);
  // All links of weight 0: NaN.
  const std::vector<double> g{0.0, 1.0};
  const ListW lw = nb2listw(nb_of({0, 1, 2}, {1, 0}), WeightStyle::kBinary, true, g);
  const auto v = geocd_moran(std::vector<double>{1.0, 2.0}, lw);
  EXPECT_TRUE(std::isnan(v[0]));
  EXPECT_FALSE(std::isnan(v[1]));
  // Cancellation is polled at location 0.
  Context ctx(1, Mode::normal, [](double, const char*) { return true; });
  EXPECT_THROW(geocd_moran_calculator(x, t, &ctx), Cancelled);
  EXPECT_THROW(geocd_moran(std::vector<double>{1.0, 2.0}, lw, &ctx), Cancelled);
}

// The statistic of location i as first written: every common neighbour found
// by a linear search of row t and of the list so far, so k^3 comparisons.
// Weights as geocd_moran reads them (links of weight 0 left out).
double complexity_by_search(const std::vector<double>& x, const ListW& lw, std::size_t i) {
  const auto row = [&](std::size_t a) {
    std::vector<std::int32_t> r;
    for (std::size_t l = lw.offsets[a]; l < lw.offsets[a + 1]; ++l) {
      if (lw.weights[l] != 0.0) r.push_back(lw.ids[l]);
    }
    return r;
  };
  const auto weight = [&](std::int32_t a, std::int32_t b) {
    const auto first = lw.ids.begin() + static_cast<std::ptrdiff_t>(lw.offsets[static_cast<std::size_t>(a)]);
    const auto last = lw.ids.begin() + static_cast<std::ptrdiff_t>(lw.offsets[static_cast<std::size_t>(a) + 1]);
    const auto it = std::lower_bound(first, last, b);
    return it == last || *it != b ? 0.0 : lw.weights[static_cast<std::size_t>(it - lw.ids.begin())];
  };
  const std::vector<std::int32_t> Ni = row(i);
  if (Ni.empty()) return R_NaN;
  const double inv_k = -1.0 / static_cast<double>(Ni.size());
  const auto ii = static_cast<std::int32_t>(i);
  double sum = 0.0;
  for (std::int32_t j : Ni) {
    const double prod = weight(ii, j) * x[static_cast<std::size_t>(j)];
    if (!std::isnan(prod)) sum += prod;
  }
  const double l = (x[i] * inv_k) * sum;
  double M = 0.0;
  for (std::int32_t t : Ni) {
    const std::vector<std::int32_t> other = row(static_cast<std::size_t>(t));
    std::vector<std::int32_t> common;
    for (std::int32_t c : Ni) {
      if (std::find(other.begin(), other.end(), c) != other.end() &&
          std::find(common.begin(), common.end(), c) == common.end()) {
        common.push_back(c);
      }
    }
    if (common.empty()) continue;
    std::vector<double> values;
    for (std::int32_t c : common) {
      const double v = weight(t, c) * (weight(ii, c) * x[static_cast<std::size_t>(c)]);
      if (!std::isnan(v)) values.push_back(v);
    }
    const double mean = values.empty() ? R_NaN : r::mean(values, false);
    M = std::fma(x[static_cast<std::size_t>(t)], mean, M);
  }
  return std::fma(inv_k, M, l);
}

TEST(LocalComplexity, CommonNeighboursByMarksAndBisectionMatchTheLinearSearch) {
  // Hand-made lists: rows out of order, an id twice in a row, links of
  // weight 0, an empty row, NaN values and ties among the values.
  const std::vector<double> x{1.0, R_NaN, 2.0, 2.0, -3.0, 0.0, 2.0, 5.0};
  const Neighbours nb = nb_of({0, 4, 7, 10, 13, 16, 16, 19, 22},
                              {3, 1, 2, 5, 0, 3, 2, 7, 1, 0, 0, 4, 2, 7, 3, 7, 7, 2, 3, 0, 4, 6});
  std::vector<double> general(nb.ids.size(), 1.0);
  general[5] = 0.0;
  general[9] = 2.5;
  const ListW lw = nb2listw(nb, WeightStyle::kBinary, true, general);
  const std::vector<double> got = geocd_moran(x, lw);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double want = complexity_by_search(x, lw, i);
    EXPECT_EQ(std::isnan(got[i]), std::isnan(want)) << i;
    if (!std::isnan(want)) {
      EXPECT_EQ(got[i], want) << i;
    }
  }

  // k-nearest-neighbour lists (ascending rows) at k = 25 and 100 on points
  // with coincident pairs and a variable with NaN and ties: the indexed
  // kernel, the weights form and the linear search agree to the bit.
  std::vector<double> px, py, v;
  for (int i = 0; i < 600; ++i) {
    px.push_back(std::fmod(i * 7.31, 13.0) + (i % 50 == 0 ? 0.0 : 1e-3 * (i % 7)));
    py.push_back(std::fmod(i * 3.17, 11.0));
    v.push_back(i % 37 == 0 ? R_NaN : std::floor(std::sin(0.3 * i) * 4.0));
  }
  for (const int k : {25, 100}) {
    SCOPED_TRACE(k);
    const Neighbours list = knn2nb(knn_reference(px, py, k, Metric::kEuclidean, false));
    const ListW unit = nb2listw(list, WeightStyle::kBinary, true);
    const std::vector<double> by_weights = geocd_moran(v, unit);
    ComplexityScratch scratch;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const double want = complexity_by_search(v, unit, i);
      const double at = geocd_moran_at(v, list, i, scratch);
      EXPECT_EQ(std::isnan(at), std::isnan(want)) << i;
      if (!std::isnan(want)) {
        EXPECT_EQ(at, want) << i;
        EXPECT_EQ(by_weights[i], want) << i;
      }
    }
  }
}

// One scratch goes from list to list, as the indexed path hands it from chunk
// to chunk: a larger list, a smaller one, the larger again, then lists whose
// rows are out of order or hold an id twice. The marks of one location never
// reach the next location or list, and the rows checked once per list
// (rows_ascending) give the bits of the check at every visit.
TEST(LocalComplexity, ScratchGoesFromListToListAndRowsCheckedOnce) {
  const auto points = [](int n, double shift) {
    std::vector<double> px, py, v;
    for (int i = 0; i < n; ++i) {
      px.push_back(std::fmod(i * 7.31 + shift, 13.0));
      py.push_back(std::fmod(i * 3.17, 11.0));
      v.push_back(i % 41 == 0 ? R_NaN : std::floor(std::cos(0.7 * i + shift) * 5.0));
    }
    return std::tuple{px, py, v};
  };
  const auto [ax, ay, av] = points(500, 0.0);
  const auto [bx, by, bv] = points(120, 0.4);
  const Neighbours large = knn2nb(knn_reference(ax, ay, 30, Metric::kEuclidean, false));
  const Neighbours small = knn2nb(knn_reference(bx, by, 7, Metric::kEuclidean, false));
  const std::vector<double> hx{1.0, R_NaN, 2.0, 2.0, -3.0, 0.0, 2.0, 5.0};
  const Neighbours unordered = nb_of({0, 4, 7, 10, 13, 16, 16, 19, 22},
                                     {3, 1, 2, 5, 0, 3, 2, 7, 1, 0, 0, 4, 2, 7, 3, 7, 7, 2, 3, 0, 4, 6});
  const Neighbours twice = nb_of({0, 2, 3, 5}, {1, 1, 2, 0, 1});
  const std::vector<double> tx{0.5, -1.5, 2.0};
  struct Case {
    const char* name;
    const Neighbours& list;
    const std::vector<double>& x;
    bool ascending;
  };
  const Case cases[] = {{"large", large, av, true},          {"small", small, bv, true},
                        {"large again", large, av, true},    {"unordered", unordered, hx, false},
                        {"id twice", twice, tx, false},      {"small again", small, bv, true}};
  ComplexityScratch shared;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_ascending(c.list), c.ascending);
    const ListW unit = nb2listw(c.list, WeightStyle::kBinary, true);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      ComplexityScratch fresh;
      const double want = geocd_moran_at(c.x, c.list, i, fresh);
      const double got = geocd_moran_at(c.x, c.list, i, shared, rows_ascending(c.list));
      EXPECT_EQ(std::isnan(got), std::isnan(want)) << i;
      if (!std::isnan(want)) {
        EXPECT_EQ(got, want) << i;
      }
      if (c.ascending) {
        // Against the k^3 search on the same links.
        const double slow = complexity_by_search(c.x, unit, i);
        EXPECT_EQ(std::isnan(got), std::isnan(slow)) << i;
        if (!std::isnan(slow)) {
          EXPECT_EQ(got, slow) << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmor::spatial
