// The sdo generator: outlier strengths against R, the bin index against the
// exhaustive scan, and the grid generator's grouping of recipes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "sd_support.hpp"

// Named for this file, so that its helpers never meet another file's in a unity batch.
namespace sd_sdo_generator_test {
namespace {

using velmor::Context;
using velmor::Mode;
using velmor::methods::sd::FieldInput;
using velmor::methods::sd::VariableSpec;
using velmor::methods::sd::testing::expect_same_bits;
using velmor::methods::sd::testing::same_bits;
using velmor::testing::read_csv;
using velmor::testing::to_double;

using Columns = std::vector<std::vector<double>>;

// Builds a Context with the given thread count and run mode and calls the sdo method's generator
// on the recipes. The tests read the result as one column per recipe, each holding one value per
// sample.
Columns run_generator(const std::vector<VariableSpec>& recipes, const FieldInput& in, int threads, Mode mode) {
  Context ctx(threads, mode);
  return velmor::methods::sd::sdo_method().generator(recipes, in, ctx, 0.0, 1.0);
}

// Fills a VariableSpec from its parts. The name joins group, sign and the formatted buffer as
// group_sign_bBUFFER, so recipes that differ only in s or min_cells share a name.
VariableSpec recipe(const std::string& group, double buffer, const std::string& sign, const std::string& op, double s,
                  std::int64_t min_cells) {
  VariableSpec v;
  v.name = group + "_" + sign + "_b" + velmor::methods::sd::format_r15_printf_specials(buffer);
  v.group = group;
  v.buffer = buffer;
  v.sign = sign;
  v.operation = op;
  v.s = s;
  v.min_cells = min_cells;
  return v;
}

// One location at the origin with cells at distance 0 holding `values`.
FieldInput one_location(const std::vector<double>& values) {
  // Every cell sits on the single sample at (0, 0), so any radius reaches all of them and the
  // statistics see exactly the given values.
  FieldInput in;
  in.grid = "g";
  in.sample_x = {0};
  in.sample_y = {0};
  in.grid_x.assign(values.size(), 0.0);
  in.grid_y.assign(values.size(), 0.0);
  in.covariates = {"v"};
  in.grid_values = {values};
  return in;
}

// The first row of sdo_example.csv holds the expected positive strengths under zsum, rawsum and
// count, in that order. In {1, 1, 1, 1, 10} only the 10 lies above the mean, so each statistic
// must give a positive strength and no negative one, in serial and in threaded normal mode alike.
TEST(SdoStrength, PartExampleUnderEachStatisticAgainstR) {
  const auto row = read_csv("sd/sdo_example.csv")[0];
  const FieldInput in = one_location({1, 1, 1, 1, 10});
  struct Case {
    const char* op;
    double want_p;
  } cases[] = {{"zsum", to_double(row[0])}, {"rawsum", to_double(row[1])}, {"count", to_double(row[2])}};
  for (const Case& c : cases) {
    for (const Mode mode : {Mode::serial, Mode::normal}) {
      const Columns got = run_generator({recipe("v", 1, "p", c.op, 1, 0), recipe("v", 1, "n", c.op, 1, 0)}, in, 2, mode);
      // The tolerance is 1e-12 of the expected value, so it assumes want_p is positive.
      EXPECT_NEAR(got[0][0], c.want_p, 1e-12 * c.want_p) << c.op;
      EXPECT_TRUE(same_bits(got[1][0], 0.0)) << c.op;  // no negative outlier: +0
    }
  }
}

// Each case pairs a p and an n recipe on one location and checks both columns exactly. An n
// strength carries a minus sign, as the count of -1 for the value 1 in {1, 3} shows when s is 0.7,
// just under z3.
TEST(SdoStrength, ThresholdsMinimumsAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // z of the value 3 in {1, 3}: (3 - 2) / sqrt(2) = 0.7071...; s exactly that is no outlier.
  const double z3 = 1.0 / std::sqrt(2.0);
  struct Case {
    const char* what;
    std::vector<double> values;
    double s;
    std::int64_t min_cells;
    const char* op;
    double want_p, want_n;
  } cases[] = {
      {"z equal to s", {1, 3}, z3, 0, "count", 0, 0},
      {"z just above s", {1, 3}, 0.7, 0, "count", 1, -1},
      {"nine values under min_cells 10", {1, 1, 1, 1, 1, 1, 1, 1, 30}, 1, 10, "count", 0, 0},
      {"single value", {5}, 0, 1, "zsum", 0, 0},
      {"all equal", {2, 2, 2, 2}, 0, 0, "zsum", 0, 0},
      {"infinite and NaN cells ignored", {1, 1, 1, 1, 10, inf, -inf, NAN, velmor_na_real()}, 1, 5, "count", 1, 0},
      {"min_cells counts finite values only", {1, 1, 1, 1, 10, inf, NAN}, 1, 6, "count", 0, 0},
  };
  // In the infinite and NaN case only the five finite values count, so min_cells 5 is met and 10
  // is the one positive outlier. With min_cells 6 the same five fall short, and both strengths are
  // 0.
  for (const Case& c : cases) {
    const FieldInput in = one_location(c.values);
    const Columns got = run_generator(
        {recipe("v", 1, "p", c.op, c.s, c.min_cells), recipe("v", 1, "n", c.op, c.s, c.min_cells)}, in, 1, Mode::serial);
    // EXPECT_EQ takes -0.0 as equal to 0, so the sign bit is checked separately below.
    EXPECT_EQ(got[0][0], c.want_p) << c.what;
    EXPECT_EQ(got[1][0], c.want_n) << c.what;
    // Fails only when a zero negative strength comes back as -0.
    EXPECT_FALSE(std::signbit(got[1][0]) && c.want_n == 0) << c.what;
  }
}

// Samples come from sdo_samples.csv (x, y per row) and cells from sdo_cells.csv (x, y, then the
// values of a and b). The radii 6 and 12, in this order, fix the column layout that the oracle
// test relies on.
FieldInput sdo_oracle_input() {
  FieldInput in;
  in.grid = "grid";
  for (const auto& r : read_csv("sd/sdo_samples.csv")) {
    in.sample_x.push_back(to_double(r[0]));
    in.sample_y.push_back(to_double(r[1]));
  }
  in.covariates = {"a", "b"};
  in.grid_values.resize(2);
  for (const auto& r : read_csv("sd/sdo_cells.csv")) {
    in.grid_x.push_back(to_double(r[0]));
    in.grid_y.push_back(to_double(r[1]));
    in.grid_values[0].push_back(to_double(r[2]));
    in.grid_values[1].push_back(to_double(r[3]));
  }
  in.buffers = {6, 12};
  return in;
}

// Recipes are built covariate by covariate and radius by radius, p before n. A p recipe therefore
// sits at (covariate index * 2 + radius index) * 2, with its n partner right after it.
TEST(SdoStrength, FixtureMatchesRBruteForceThreads) {
  const FieldInput in = sdo_oracle_input();
  for (const char* op : {"zsum", "rawsum", "count"}) {
    std::vector<VariableSpec> recipes;
    for (const std::string& c : in.covariates)
      for (double b : in.buffers) {
        recipes.push_back(recipe(c, b, "p", op, 1.5, 10));
        recipes.push_back(recipe(c, b, "n", op, 1.5, 10));
      }
    const Columns serial = run_generator(recipes, in, 1, Mode::serial);
    // Each threaded run in normal mode must give the serial columns bit for bit. Only the serial
    // result is then checked against the expected values.
    for (const int threads : {1, 2, 8})
      expect_same_bits(serial, run_generator(recipes, in, threads, Mode::normal), op + std::to_string(threads));
    for (const auto& r : read_csv("sd/sdo_expected.csv")) {
      // sdo_expected.csv holds rows for all three statistics. r[1] is the sample index, r[2] the
      // covariate and r[3] the radius index.
      if (r[0] != op) continue;
      const std::size_t i = std::stoul(r[1]);
      // For covariate b and radius index 1 this gives (1 * 2 + 1) * 2 = 6, so p is column 6 and n
      // is column 7.
      const std::size_t j = ((r[2] == "a" ? 0 : 1) * 2 + std::stoul(r[3])) * 2;
      const double wp = to_double(r[4]), wn = to_double(r[5]);
      // The tolerance has a floor of 1, so expected zeros are checked to an absolute 1e-12.
      EXPECT_NEAR(serial[j][i], wp, 1e-12 * std::max(1.0, std::fabs(wp))) << op << " " << i << " " << recipes[j].name;
      EXPECT_NEAR(serial[j + 1][i], wn, 1e-12 * std::max(1.0, std::fabs(wn))) << op << " " << i;
    }
  }
}

// Random grids with awkward locations: cells at |dx| = B and at distance b,
// NaN coordinates, locations 1e300 away, radii from 1e-300 past the extent.
TEST(SdoBins, IndexEqualsExhaustiveScanThreads) {
  // A fixed seed makes every trial's grid and samples the same on each run.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  // One pair of radii per trial: tiny radii, a pair in descending order (3, 1), and radii far
  // beyond the 40 by 30 lattice.
  const double radii_sets[][2] = {{1e-300, 2e-300}, {0.5, 2}, {3, 1}, {1e6, 10}, {25, 25.5}};
  for (int trial = 0; trial < 5; ++trial) {
    FieldInput in;
    in.grid = "g";
    // Grids grow from 400 to 1600 cells over the five trials.
    const int m = 400 + trial * 300;
    for (int k = 0; k < m; ++k) {
      // Integer lattice points, so exact distances and |dx| = B occur.
      in.grid_x.push_back(std::floor(u(rng) * 40));
      in.grid_y.push_back(std::floor(u(rng) * 30));
    }
    in.grid_x[3] = NAN;
    in.grid_y[5] = std::numeric_limits<double>::infinity();
    in.covariates = {"v", "w"};
    in.grid_values.resize(2);
    for (int k = 0; k < m; ++k) {
      in.grid_values[0].push_back(std::floor(u(rng) * 10));
      // About one w value in ten is NaN. The number of draws per cell varies, but the seed fixes
      // it.
      in.grid_values[1].push_back(u(rng) < 0.1 ? NAN : u(rng) * 100);
    }
    for (int i = 0; i < 150; ++i) {
      // Samples range over -2 to 41 and -2 to 31, so some fall just outside the cells' 0 to 39 and
      // 0 to 29.
      in.sample_x.push_back(std::floor(u(rng) * 44) - 2);
      in.sample_y.push_back(std::floor(u(rng) * 34) - 2);
    }
    in.sample_x.push_back(1e300);
    in.sample_y.push_back(0);
    in.sample_x.push_back(-1e300);
    in.sample_y.push_back(-1e300);
    in.sample_x.push_back(NAN);
    in.sample_y.push_back(3);
    std::vector<VariableSpec> recipes;
    for (const std::string& c : in.covariates)
      for (double b : radii_sets[trial]) {
        // For each covariate and radius there is a p recipe with count and an n recipe with
        // rawsum, both with s 0.5 and min_cells 2.
        recipes.push_back(recipe(c, b, "p", "count", 0.5, 2));
        recipes.push_back(recipe(c, b, "n", "rawsum", 0.5, 2));
      }
    // The serial run is the reference. Each thread count in normal mode must match it bit for bit,
    // the far and NaN samples included.
    const Columns serial = run_generator(recipes, in, 1, Mode::serial);
    for (const int threads : {1, 2, 8})
      expect_same_bits(serial, run_generator(recipes, in, threads, Mode::normal),
                       "trial " + std::to_string(trial) + " threads " + std::to_string(threads));
  }
  // A grid spread over +-1e308: the extent is not finite, one bin serves.
  FieldInput wide = one_location({1, 1, 1, 1, 10, 5});
  // The first two cells lie 2e308 apart in x, past the largest double.
  wide.grid_x = {-1e308, 1e308, 0, 0, 0, 0};
  // The second sample shares its x with the cell at 1e308.
  wide.sample_x = {0, 1e308};
  wide.sample_y = {0, 0};
  const std::vector<VariableSpec> recipes = {recipe("v", 1, "p", "count", 0.5, 0)};
  expect_same_bits(run_generator(recipes, wide, 1, Mode::serial), run_generator(recipes, wide, 2, Mode::normal), "wide");
}

// The five recipes are a at radius 12, b at 6, a at 6 with s 1.5, a at 6 with s 1, and a covariate
// named ghost that the input lacks.
TEST(SdoGridGenerator, GroupsBySettingsAndKeepsSpecOrder) {
  const FieldInput in = sdo_oracle_input();
  const std::vector<VariableSpec> recipes = {
      recipe("a", 12, "n", "zsum", 1.5, 10), recipe("b", 6, "p", "zsum", 1.5, 10), recipe("a", 6, "p", "zsum", 1.5, 10),
      recipe("a", 6, "p", "zsum", 1, 10),    recipe("ghost", 6, "p", "zsum", 1.5, 10),
  };
  int reports = 0;
  Context ctx(1, Mode::serial, [&](double, const char* t) {
    // Counts the progress reports whose text is "SDO variables". Returning false lets the run
    // continue.
    if (t && std::string(t) == "SDO variables") ++reports;
    return false;
  }, velmor::testing::frozen_clock);  // heartbeats would re-send reports
  const Columns got = velmor::methods::sd::sdo_method().generator(recipes, in, ctx, 0.0, 1.0);
  // Three calls: a with s 1.5 (both radii), b, a with s 1.
  EXPECT_EQ(reports, 3 * static_cast<int>(in.sample_x.size()));
  // The ghost recipe's covariate is not among in.covariates, so its slot stays empty rather than
  // shifting the others.
  EXPECT_TRUE(got[4].empty());
  // Each recipe run alone must give the same bits as inside the batch, so grouping never changes a
  // value.
  for (std::size_t j = 0; j < 4; ++j) {
    const Columns alone = run_generator({recipes[j]}, in, 1, Mode::serial);
    expect_same_bits({got[j]}, alone, recipes[j].name);
  }
  // Recipes 2 and 3 differ only in s. At least one sample must differ between them, or the
  // grouping merged them.
  bool differs = false;
  for (std::size_t i = 0; i < got[2].size(); ++i) differs |= got[2][i] != got[3][i];
  EXPECT_TRUE(differs);
}

// Each broken recipe appears twice, around a good one, in serial and in four-thread normal mode.
// Its slots must stay empty while the good recipes keep the values they have alone.
TEST(SdoGridGenerator, RecipesItCannotFollowGetNoValuesAndLeaveTheOthersAlone) {
  const FieldInput in = sdo_oracle_input();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const VariableSpec good_a = recipe("a", 6, "p", "zsum", 1.5, 10), good_b = recipe("b", 12, "n", "count", 1, 3);
  // The reference is good_a and good_b with no broken recipe beside them.
  const Columns alone = run_generator({good_a, good_b}, in, 1, Mode::serial);
  // A NaN threshold once made a recipe unlike itself, leaving no radius to
  // search with; a NaN radius once matched no distinct radius.
  const VariableSpec bad[] = {recipe("a", 6, "p", "zsum", nan, 10), recipe("a", nan, "n", "zsum", 1.5, 10),
                              recipe("a", inf, "p", "zsum", 1.5, 10), recipe("b", 0, "p", "count", 1, 3),
                              recipe("b", -2, "n", "count", 1, 3)};
  for (const VariableSpec& broken : bad) {
    const std::vector<VariableSpec> recipes = {broken, good_a, broken, good_b};
    for (const auto& [threads, mode] : {std::pair{1, Mode::serial}, std::pair{4, Mode::normal}}) {
      const Columns got = run_generator(recipes, in, threads, mode);
      // The result keeps one slot per recipe, broken ones included, so the indices still match the
      // request.
      ASSERT_EQ(got.size(), 4u);
      EXPECT_TRUE(got[0].empty()) << broken.buffer << " " << broken.s;
      EXPECT_TRUE(got[2].empty()) << broken.buffer << " " << broken.s;
      expect_same_bits({got[1], got[3]}, alone, "beside a broken recipe");
    }
  }
}

}  // namespace
}  // namespace sd_sdo_generator_test
