// Number texts, the variable catalogue and its plans, sweep names, local
// quantiles and the distribution statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "field_support.hpp"
#include "methods/gcf/field/catalog.hpp"
#include "methods/gcf/field/distribution.hpp"
#include "support/golden.hpp"

namespace {

using namespace velmor::gcf;
using namespace velmor::gcf::testing;

// Tests the catalogue side of the field computation: number texts, the names, description rows and
// plans from build_catalog, sweep column names, the local quantile and the band distribution
// statistics. Catalog bundles the three parallel vectors that build_catalog fills, and catalog_of
// checks they are the same length. So a variable's position in names also indexes its row and its
// plan. The golden test prints every row and plan field and compares the result byte for byte with
// a stored TSV. The last test checks that compute_field's names and sizes agree with build_catalog
// and sweep_column_names run on the covariates and params it returns.
TEST(GcfCatalog, NumberTexts) {
  const std::pair<double, const char*> cases[] = {
      {250, "250"},         {0.5, "0.5"},         {1234.56789, "1234.568"}, {123456789.5, "123456789.5"},
      {0.00001, "0.00001"}, {1e20, "100000000000000000000"}, {1500.25, "1500.25"}, {0.1, "0.1"},
      {-3, "-3"},           {-0.0, "0"},          {2000, "2000"},           {1e-11, "0"}};
  // Whole numbers print without decimals and -0 prints as 0. No exponent form appears: 1e20 prints
  // all its digits and 1e-11 prints as 0. Others are trimmed: 1234.56789 becomes 1234.568, yet
  // 123456789.5 keeps every digit.
  for (const auto& [x, want] : cases) EXPECT_EQ(format_whole_or_g7(x), want) << x;
  EXPECT_EQ(range_text({250}), "250");
  // Several values print as first and last joined by an en dash. A single value prints alone.
  EXPECT_EQ(range_text({500, 1000, 2000}), "500\u20132000");
  // Every level gets two decimals when one of them needs two, as with 0.25. The bare 0 and 1 stay
  // as they are.
  EXPECT_EQ(format_levels({0.1, 0.25, 0.5}), (std::vector<std::string>{"0.10", "0.25", "0.50"}));
  EXPECT_EQ(format_levels({0, 1}), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(format_levels({0.05, 0.5, 0.95}), (std::vector<std::string>{"0.05", "0.50", "0.95"}));
}

// Four radii, with the fine band on the two smaller ones and the broad band on the two larger
// ones. Five levels, so q10 to q90 each find an exact match.
FieldParams elev_params() {
  FieldParams p;
  p.buffers = {250, 500, 1000, 2000};
  p.probs = {0.1, 0.25, 0.5, 0.75, 0.9};
  p.d_norm = 1000;
  p.fine_band = {250, 500};
  p.broad_band = {1000, 2000};
  return p;
}

struct Catalog {
  std::vector<std::string> names;
  std::vector<CatalogEntry> rows;
  std::vector<VariablePlan> plans;
  // A name that is absent only records a test failure.
  const VariablePlan& plan(const std::string& name) const {
    const auto at = std::find(names.begin(), names.end(), name);
    EXPECT_NE(at, names.end()) << name;
    return plans[static_cast<std::size_t>(at - names.begin())];
  }
};

Catalog catalog_of(const std::vector<std::string>& covariates, const FieldParams& p) {
  Catalog c;
  build_catalog(covariates, p, c.names, c.rows, c.plans);
  EXPECT_EQ(c.names.size(), c.rows.size());
  EXPECT_EQ(c.names.size(), c.plans.size());
  return c;
}

TEST(GcfCatalog, ElevExampleRowsAndPlans) {
  const Catalog c = catalog_of({"elev"}, elev_params());
  // One covariate with these params yields 31 variables.
  ASSERT_EQ(c.names.size(), 31u);
  EXPECT_EQ(c.names[6], "elev_D_broad_med");
  EXPECT_EQ(c.rows[6].description,
            "Median of elev among locations within 1000\u20132000 (neighbourhood distribution, broad band)");
  // For a distribution row the columns are buffer positions: 2 and 3 are the broad radii 1000 and
  // 2000.
  EXPECT_EQ(c.plans[6].columns, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(c.plans[6].kind, kDistribution);
  EXPECT_EQ(c.plan("elev_P_lisa_fine").columns, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(c.rows[std::find(c.names.begin(), c.names.end(), "elev_P_lisa_fine") - c.names.begin()].description,
            "Local indicator of spatial association (LISA) of elev, buffer 250\u2013500");
  // Per-location columns run in blocks of four, one per buffer, for each per-buffer statistic.
  // Four such blocks fill 0 to 15, gc takes 16 and scalevar 17. The variogram columns follow, then
  // the outlier columns.
  EXPECT_EQ(c.plan("elev_P_geary_broad").columns, (std::vector<std::int32_t>{6, 7}));
  EXPECT_EQ(c.plan("elev_P_gc").column, 16);
  EXPECT_EQ(c.plan("elev_P_scalevar").column, 17);
  EXPECT_EQ(c.plan("elev_P_vario_exp_fine").columns, (std::vector<std::int32_t>{18, 19}));
  EXPECT_EQ(c.plan("elev_P_poutlier_z_fine").columns, (std::vector<std::int32_t>{22, 23}));
  // Two covariates: all rows of the first, then the second's, with kept positions.
  const Catalog two = catalog_of({"a", "b"}, elev_params());
  // 62 = 2 * 31. Position 31, the first of the second block, carries the bare covariate name.
  ASSERT_EQ(two.names.size(), 62u);
  EXPECT_EQ(two.names[31], "b");
  EXPECT_EQ(two.plans[40].covariate, 1);
}

TEST(GcfCatalog, RowCountsBandsAndLevelPositions) {
  FieldParams p = elev_params();
  p.vario_exp = false;
  const Catalog off = catalog_of({"elev"}, p);
  // Turning the variogram off removes its fine and broad rows. The outlier columns then start at 4
  // * 4 + 2 = 18.
  EXPECT_EQ(off.names.size(), 29u);
  EXPECT_EQ(off.plan("elev_P_poutlier_z_fine").columns[0], 4 * 4 + 2);
  // Variogram radii in neither band: 29 rows, but the columns still count them.
  p.vario_exp = true;
  p.vario_buffers = {300, 700, 3000};
  const Catalog apart = catalog_of({"elev"}, p);
  EXPECT_EQ(apart.names.size(), 29u);
  // The three variogram radii still take columns, which moves the outlier start to 21.
  EXPECT_EQ(apart.plan("elev_P_poutlier_z_fine").columns[0], 4 * 4 + 3 + 2);
  // Variogram radii in one band only: 30 rows.
  p.vario_buffers = {250};
  EXPECT_EQ(catalog_of({"elev"}, p).names.size(), 30u);
  // A band value off every radius adds nothing; a repeated one counts once.
  p = elev_params();
  p.fine_band = {250.0001, 500, 500};
  const Catalog band = catalog_of({"elev"}, p);
  // Only 500 matches a radius, at position 1. The text of row 1, the fine-band median, names only
  // 500.
  EXPECT_EQ(band.plan("elev_P_lisa_fine").columns, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(band.rows[1].description,
            "Median of elev among locations within 500 (neighbourhood distribution, fine band)");
  // Level positions nearest 0.1, 0.25, 0.5, 0.75, 0.9; ties keep the lower.
  struct Levels {
    std::vector<double> probs;
    std::vector<std::int32_t> want;
  } levels[] = {{{0.05, 0.5, 0.95}, {0, 0, 1, 2, 2}}, {{0.5}, {0, 0, 0, 0, 0}}, {{0, 0.2, 0.3, 1}, {0, 1, 2, 3, 3}}};
  for (const Levels& l : levels) {
    p = elev_params();
    p.probs = l.probs;
    const Catalog cat = catalog_of({"elev"}, p);
    // Row 1 is the fine-band median, a distribution row, so its plan holds the level positions.
    const VariablePlan& d = cat.plans[1];
    EXPECT_EQ((std::vector<std::int32_t>{d.q10, d.q25, d.q50, d.q75, d.q90}), l.want);
  }
  // The gc text shows gcK as given.
  p = elev_params();
  p.gc_k = 7;
  const Catalog gc = catalog_of({"elev"}, p);
  const auto at = std::find(gc.names.begin(), gc.names.end(), "elev_P_gc") - gc.names.begin();
  EXPECT_EQ(gc.rows[static_cast<std::size_t>(at)].description, "Geocomplexity of elev (7 nearest neighbours)");
  EXPECT_EQ(gc.rows[static_cast<std::size_t>(at)].description_zh, "elev 的地理复杂性(7 个最近邻)");
}

// One tab-separated line per variable. The five level positions are printed back to back with no
// separator.
std::string catalog_text(const Catalog& c) {
  std::ostringstream out;
  for (std::size_t v = 0; v < c.names.size(); ++v) {
    const CatalogEntry& e = c.rows[v];
    const VariablePlan& p = c.plans[v];
    out << e.feature << '\t' << e.group << '\t' << e.category << '\t' << e.op << '\t' << e.scale << '\t'
        << e.description << '\t' << e.description_zh << '\t' << p.kind << '\t' << p.covariate << '\t' << p.column
        << '\t';
    for (std::int32_t col : p.columns) out << col << ' ';
    out << '\t' << p.statistic << '\t' << p.q10 << p.q25 << p.q50 << p.q75 << p.q90 << '\n';
  }
  return out.str();
}

TEST(GcfCatalog, GoldenTexts) {
  // Every English and Chinese text byte for byte (ASCII parentheses and
  // commas in Chinese, U+2212, U+00B7, U+2013).
  const std::string got = catalog_text(catalog_of({"elev", "雨量"}, elev_params()));
  velmor::testing::expect_golden_text(got, "gcf/field/catalog_golden.tsv");
  // These two searches pin the minus sign and middle dot even if the golden file were regenerated.
  EXPECT_NE(got.find("q90 + q10 \u2212 2\u00b7median"), std::string::npos);
  EXPECT_NE(got.find("分位偏度(q90 + q10 \u2212 2\u00b7中位数)"), std::string::npos);
}

TEST(GcfCatalog, SweepNames) {
  FieldParams p = elev_params();
  p.buffers = {250, 500};
  p.fine_band = {250};
  p.broad_band = {500};
  p.vario_exp = false;
  p.probs = {0.1, 0.5, 0.9};
  // Per covariate the order is: the four per-buffer statistics, then gc, then scalevar over all
  // radii, then the four outlier kinds per buffer. Quantile columns for each buffer and level come
  // last. LISA names carry d_norm and gc carries the default k of 23.
  const std::vector<std::string> want = {
      "elev_lisa_b250_n1000",   "elev_lisa_b500_n1000",   "elev_geary_b250",         "elev_geary_b500",
      "elev_lvar_b250",         "elev_lvar_b500",         "elev_qentropy_b250",      "elev_qentropy_b500",
      "elev_gc_k23",            "elev_scalevar_buffers250_500", "elev_poutlier_z_b250", "elev_poutlier_z_b500",
      "elev_noutlier_z_b250",   "elev_noutlier_z_b500",   "elev_poutlier_mad_b250",  "elev_poutlier_mad_b500",
      "elev_noutlier_mad_b250", "elev_noutlier_mad_b500", "elev_b250_q0.1",          "elev_b250_q0.5",
      "elev_b250_q0.9",         "elev_b500_q0.1",         "elev_b500_q0.5",          "elev_b500_q0.9"};
  EXPECT_EQ(sweep_column_names({"elev"}, p), want);
  // One radius; variogram columns; two covariates in block order.
  p.buffers = {250};
  p.vario_exp = true;
  p.probs = {0.05, 0.5};
  const std::vector<std::string> two = sweep_column_names({"a", "b"}, p);
  const std::vector<std::string> head = {"a_lisa_b250_n1000", "a_geary_b250", "a_lvar_b250", "a_qentropy_b250",
                                         "a_gc_k23", "a_scalevar_buffers250_250", "a_vario_exp_b250",
                                         "a_poutlier_z_b250", "a_noutlier_z_b250", "a_poutlier_mad_b250",
                                         "a_noutlier_mad_b250", "b_lisa_b250_n1000"};
  // With a single radius, scalevar repeats it as 250_250, and the variogram column sits between
  // scalevar and the outliers.
  EXPECT_EQ(std::vector<std::string>(two.begin(), two.begin() + 12), head);
  // All covariates' statistic blocks come before any quantile column. The levels 0.05 and 0.5
  // print with two decimals.
  EXPECT_EQ(std::vector<std::string>(two.end() - 4, two.end()),
            (std::vector<std::string>{"a_b250_q0.05", "a_b250_q0.50", "b_b250_q0.05", "b_b250_q0.50"}));
}

TEST(GcfCatalog, SweepNameCollisionsRefusedFirst) {
  struct Case {
    std::vector<double> buffers, vario, probs;
    const char* text;
  } cases[] = {{{1234.5678, 1234.5679}, {}, {0.5}, "1234.568"},
               {{1e-11, 2e-11}, {}, {0.5}, "0"},
               {{5}, {3, 3.00000001}, {0.5}, "3"},
               {{5}, {}, {0.12345678, 0.12345679}, "0.1234568"}};
  // Only two locations, so any error reported ahead of the location-count error proves the name
  // check comes first.
  const Covariates two{{0, 1}, {0, 0}, {{1, 2}}, {"v"}};
  for (const Case& c : cases) {
    FieldParams p;
    p.buffers = c.buffers;
    p.vario_buffers = c.vario;
    p.probs = c.probs;
    p.d_norm = 1;
    p.fine_band = {c.buffers[0]};
    p.broad_band = {c.buffers[0]};
    // Before the location checks (two locations only).
    velmor::Context ctx(1, velmor::Mode::serial);
    // The sixth argument is the only difference between this call and the next, and the existing
    // comment ties it to the sweep.
    const velmor::Error e = error_of(
        [&] { compute_field<RArm64Arith>(two.x, two.y, two.columns, two.names, p, true, false, ctx); });
    EXPECT_EQ(e.status(), 1) << c.text;
    EXPECT_EQ(e.en(), std::string("Sweep column names would repeat: two buffer radii or quantile levels both print as '") +
                          c.text + "'. Use values that differ in the digits the names show.");
    EXPECT_EQ(e.zh(), std::string("扫描列名会重复:两个缓冲半径或分位水平都显示为“") + c.text +
                          "”。请使用在显示位数内不同的值。");
    // With the sweep off nothing changes: the location check reports.
    EXPECT_EQ(error_of([&] { compute_field<RArm64Arith>(two.x, two.y, two.columns, two.names, p, false, false, ctx); })
                  .en(),
              "At least 3 locations are needed.");
  }
}

TEST(GcfDistribution, LocalQuantileAgainstR) {
  std::map<int, std::vector<double>> sets;
  for (const auto& r : velmor::testing::read_csv("gcf/field/quantile_values.csv"))
    sets[std::stoi(r[0])].push_back(velmor::testing::to_double(r[1]));
  // The oracle values are sorted with value_less before the quantile is taken, so -0 sorts before
  // +0.
  for (auto& [s, v] : sets) std::sort(v.begin(), v.end(), value_less);
  const auto rows = velmor::testing::read_csv("gcf/field/quantile.csv");
  // The oracle holds 63 level rows across the sets.
  ASSERT_EQ(rows.size(), 63u);
  for (const auto& r : rows) {
    const std::vector<double>& v = sets[std::stoi(r[0])];
    const double level = velmor::testing::to_double(r[1]), want = velmor::testing::to_double(r[2]);
    // Two rounded products and one sum, as R forms them.
    EXPECT_PRED2(near12, local_quantile(v.data(), static_cast<std::int64_t>(v.size()), level), want)
        << r[0] << " " << level;
  }
  const double a[] = {1, 2, 3, 4}, b[] = {5, 5, 7};
  // The results match interpolation at (n - 1) * p. For level 0.25 on {1, 2, 3, 4}, position 0.75
  // gives 1 + 0.75 = 1.75. For b, position 0.5 lies between 5 and 5, giving 5. With n = 0 the
  // result is NaN.
  EXPECT_EQ(local_quantile(a, 4, 0.25), 1.75);
  EXPECT_EQ(local_quantile(a, 4, 0.5), 2.5);
  EXPECT_EQ(local_quantile(b, 3, 0.25), 5.0);
  EXPECT_TRUE(std::isnan(local_quantile(a, 0, 0.5)));
}

TEST(GcfDistribution, BandQuantileAndStatistics) {
  // Two covariates, three buffers, levels (0.1, 0.5, 0.9): block[g*9 + j*3 + l].
  std::vector<double> block(18);
  for (std::size_t e = 0; e < block.size(); ++e) block[e] = static_cast<double>(e) * 1.5;
  VariablePlan plan;
  plan.kind = kDistribution;
  plan.covariate = 1;
  plan.q10 = 0, plan.q25 = 0, plan.q50 = 1, plan.q75 = 2, plan.q90 = 2;
  // One buffer copies whatever it holds, NaN included.
  plan.columns = {2};
  block[9 + 6 + 1] = NAN;
  // The last argument is the level position. This entry is covariate 1, buffer 2, level 1.
  EXPECT_TRUE(std::isnan(band_quantile(plan, 3, block.data(), 3, 1)));
  // NaN and 3 give 3.
  plan.columns = {0, 2};
  block[9 + 0 + 1] = 3;
  // With two buffers the NaN is passed over and the finite 3 is returned. With both NaN, or with
  // no buffers, the result is NaN.
  EXPECT_EQ(band_quantile(plan, 3, block.data(), 3, 1), 3.0);
  block[9 + 0 + 1] = NAN;
  EXPECT_TRUE(std::isnan(band_quantile(plan, 3, block.data(), 3, 1)));
  plan.columns = {};
  EXPECT_TRUE(std::isnan(band_quantile(plan, 3, block.data(), 3, 0)));
  // Statistics over buffers 0 and 1 of covariate 1.
  plan.columns = {0, 1};
  // The expected values take the band value as the mean of the two buffers. Worked after the next
  // line: pick(0) = (13.5 + 18) / 2 = 15.75, pick(1) = (2 + 19.5) / 2 = 10.75, and pick(2) = (16.5
  // + 21) / 2 = 18.75.
  auto pick = [&](int l) { return (block[9 + l] + block[9 + 3 + l]) / 2; };
  block[9 + 0 + 1] = 2.0;
  // Statistic numbers 0 to 4 map to median, q90 - q10, q10, q90 and the quantile skew. Numbers 5
  // and -1 both give 0 here.
  const double want[] = {pick(1), pick(2) - pick(0), pick(0), pick(2), (pick(2) + pick(0)) - (pick(1) + pick(1)), 0, 0};
  const std::int32_t numbers[] = {0, 1, 2, 3, 4, 5, -1};
  for (int s = 0; s < 7; ++s) {
    plan.statistic = numbers[s];
    EXPECT_EQ(distribution_statistic(plan, 3, block.data(), 3), want[s]) << numbers[s];
  }
}

TEST(GcfCatalog, ComputeFieldNamesTheVariables) {
  const Covariates c = driver_points();
  FieldParams p = driver_params();
  velmor::Context ctx(2, velmor::Mode::normal);
  // This run has both the sweep and the parallel flag set.
  const FieldResult r = compute_field<SwiftArith>(c.x, c.y, c.columns, c.names, p, true, true, ctx);
  Catalog want = catalog_of(r.covariates, r.params);
  EXPECT_EQ(r.names, want.names);
  ASSERT_EQ(r.catalog.size(), want.rows.size());
  EXPECT_EQ(r.values.size(), 300 * r.names.size());
  EXPECT_EQ(r.sweep_names, sweep_column_names(r.covariates, r.params));
  EXPECT_EQ(r.sweep_values.size(), 300 * r.sweep_names.size());
  // Per covariate: 8 per-buffer statistics times 3 buffers, 3 variogram columns, the gc and
  // scalevar columns and 3 quantile columns, for 2 covariates.
  EXPECT_EQ(r.sweep_names.size(), 2u * (8 * 3 + 3 + 2 + 3 * 1));
}

}  // namespace
