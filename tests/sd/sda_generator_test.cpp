// The sda generator: great-circle distances, type-7 quantiles against R, the
// indexed path against the exhaustive one, the grid generator and the
// coordinate test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "sd_support.hpp"

namespace {

using velmor::Context;
using velmor::Mode;
using velmor::methods::sd::GeoPoints;
using velmor::methods::sd::great_circle_km;
using velmor::methods::sd::FieldInput;
using velmor::methods::sd::VariableSpec;
using velmor::methods::sd::testing::error_of;
using velmor::methods::sd::testing::expect_same_bits;
using velmor::methods::sd::testing::same_bits;
using velmor::testing::read_csv;
using velmor::testing::to_double;

using Columns = std::vector<std::vector<double>>;

// Each run gets a fresh Context, so only the thread count and the mode differ between runs.
Columns run_generator(const std::vector<VariableSpec>& recipes, const FieldInput& in, int threads, Mode mode) {
  Context ctx(threads, mode);
  return velmor::methods::sd::sda_method().generator(recipes, in, ctx, 0.0, 1.0);
}

TEST(SdaGreatCircle, SameOperationsAsRAndGeosphere) {
  // great_circle.csv: the worker's operations written in R (bit for bit) and
  // geosphere::distHaversine(r = 6378137) / 1000 (relative 1e-12).
  for (const auto& r : read_csv("sd/great_circle.csv")) {
    // Single points, so index 0 picks the only location in each.
    const GeoPoints p({to_double(r[0])}, {to_double(r[1])});
    const GeoPoints q({to_double(r[2])}, {to_double(r[3])});
    const double d = great_circle_km(p, 0, q, 0);
    // The distance must match R's own operations bit for bit.
    EXPECT_TRUE(same_bits(d, to_double(r[4]))) << r[0] << "," << r[1] << " " << d;
    const double g = to_double(r[5]);
    // The relative tolerance against geosphere is scaled by at least 1, so distances below 1 km
    // are held to an absolute 1e-12.
    EXPECT_LE(std::fabs(d - g), 1e-12 * std::max(1.0, g)) << r[0] << "," << r[1];
  }
  const GeoPoints nan_point({NAN}, {0});
  const GeoPoints origin({0}, {0});
  // A NaN coordinate gives a NaN distance.
  EXPECT_TRUE(std::isnan(great_circle_km(nan_point, 0, origin, 0)));
}

TEST(SdaQuantiles, MatchRTypeSevenOnTheFixture) {
  const FieldInput in = velmor::methods::sd::testing::sda_oracle_input();
  const std::vector<double> levels = velmor::methods::sd::testing::default_levels();
  const auto recipes = velmor::methods::sd::testing::sda_recipes(in, levels);
  const Columns got = run_generator(recipes, in, 1, Mode::serial);
  // Rows: sample, covariate, radius, tau index, value.
  std::size_t checked = 0;
  for (const auto& r : read_csv("sd/sda_expected.csv")) {
    const std::size_t i = std::stoul(r[0]);
    const std::size_t c = r[1] == "a" ? 0 : 1;
    // sda_recipes nests covariate, then radius, then level, so the column is (c × radius count +
    // radius index) × level count + level index; with 11 levels, covariate b's first radius at
    // level index 3 is column radius count × 11 + 3.
    const std::size_t j = (c * in.buffers.size() + std::stoul(r[2])) * levels.size() + std::stoul(r[3]);
    const double want = to_double(r[4]);
    const double v = got[j][i];
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(v)) << r[0] << " " << recipes[j].name;
      // Where R wrote NA, the value must be the NA marker itself, not just any NaN.
      if (r[4] == "NA") {
        EXPECT_TRUE(velmor_is_na_real(v)) << r[0] << " " << recipes[j].name;
      }
    } else {
      EXPECT_TRUE(same_bits(v, want)) << "sample " << r[0] << " " << recipes[j].name << ": " << v << " vs " << want;
    }
    ++checked;
  }
  // The row count must equal samples × recipes, one row for each pair.
  EXPECT_EQ(checked, in.sample_x.size() * recipes.size());
}

TEST(SdaQuantiles, IndexedPathEqualsExhaustiveAtAnyThreadCount) {
  const FieldInput in = velmor::methods::sd::testing::sda_oracle_input();
  const auto recipes = velmor::methods::sd::testing::sda_recipes(in, velmor::methods::sd::testing::default_levels());
  // The serial run is the reference; normal mode at 1, 2 and 8 threads must match it bit for bit.
  const Columns serial = run_generator(recipes, in, 1, Mode::serial);
  for (const int threads : {1, 2, 8})
    expect_same_bits(serial, run_generator(recipes, in, threads, Mode::normal), "threads " + std::to_string(threads));
}

// Points near the poles, the date line and 360, with NaN coordinates.
FieldInput awkward_input() {
  // A fixed seed gives the same awkward points on every run.
  std::mt19937_64 rng(54);
  std::uniform_real_distribution<double> u(0, 1);
  FieldInput in;
  in.grid = "g";
  auto add = [&](std::vector<double>& x, std::vector<double>& y, int n) {
    for (int i = 0; i < n; ++i) {
      const int kind = i % 6;
      // Six kinds in turn: just either side of the date line (179.5 to 180.5 and −180 to −179),
      // 359 to 360, and ordinary longitudes near 0; kinds 3 and 4 are within a degree of the north
      // and south poles.
      double lon = kind == 0 ? 179.5 + u(rng) : kind == 1 ? -180 + u(rng) : kind == 2 ? 359 + u(rng) : u(rng) * 10 - 5;
      double lat = kind == 3 ? 89 + u(rng) : kind == 4 ? -90 + u(rng) : u(rng) * 4 - 2;
      // NaN longitudes fall at i = 5, 42, ... and NaN latitudes at i = 7, 48, ...; points 3 and 4
      // sit exactly on the poles.
      if (i % 37 == 5) lon = NAN;
      if (i % 41 == 7) lat = NAN;
      if (i == 3) lat = 90;
      if (i == 4) lat = -90;
      x.push_back(lon);
      y.push_back(lat);
    }
  };
  add(in.sample_x, in.sample_y, 200);
  add(in.grid_x, in.grid_y, 3000);
  in.covariates = {"v"};
  in.grid_values.resize(1);
  // Whole-number values from 0 to 49, drawn after the coordinates from the same generator.
  for (std::size_t k = 0; k < in.grid_x.size(); ++k) in.grid_values[0].push_back(std::floor(u(rng) * 50));
  in.buffers = {50, 150, 400};
  return in;
}

TEST(SdaQuantiles, IndexedPathEqualsExhaustiveNearPolesAndDateLineThreads) {
  const FieldInput in = awkward_input();
  const auto recipes = velmor::methods::sd::testing::sda_recipes(in, {0, 0.25, 0.5, 1});
  const Columns serial = run_generator(recipes, in, 1, Mode::serial);
  std::size_t found = 0;
  // Column 5 is radius index 1 at level index 1 (1 × 4 + 1), taken from 3 radii × 4 levels.
  for (double v : serial[5]) found += !std::isnan(v);
  EXPECT_GT(found, 50u);  // the radii do reach cells
  for (const int threads : {1, 2, 8})
    expect_same_bits(serial, run_generator(recipes, in, threads, Mode::normal), "threads " + std::to_string(threads));
}

TEST(SdaQuantiles, BaselineParallelEqualsSerialThreads) {
  const FieldInput in = awkward_input();
  // The request holds a table named "s", which matches named.samples.
  velmor::methods::sd::testing::Request req({velmor::methods::sd::testing::xy_table("s", in.sample_x, in.sample_y)});
  FieldInput named = in;
  named.samples = "s";
  const GeoPoints s(in.sample_x, in.sample_y), g(in.grid_x, in.grid_y);
  // The distance lambda holds s and g by reference, so both must outlive every baseline call.
  const velmor::methods::sd::DistanceFn dist = [&](std::int64_t a, std::int64_t j) { return great_circle_km(s, a, g, j); };
  Context one(1, Mode::serial);
  const auto serial = velmor::methods::sd::make_baseline(named, *req.inputs, false, dist, one);
  for (const int threads : {1, 2, 8}) {
    Context ctx(threads, Mode::normal);
    const auto par = velmor::methods::sd::make_baseline(named, *req.inputs, true, dist, ctx);
    // Only the first baseline column is compared, serial against parallel.
    expect_same_bits({serial.columns[0].double_values}, {par.columns[0].double_values}, "baseline");
  }
}

// Every cell shares the one location, so all are at distance 0, within radius 1.
TEST(SdaQuantiles, HandBuiltEdgeCases) {
  // One location at (0, 0); cells at the location. Values chosen per case.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    double tau;
    double want;
  } cases[] = {
      {{0.0, -0.0}, 0, -0.0},          // -0 sorts before +0
      {{-0.0, 0.0}, 1, 0.0},
      {{1, inf}, 0.5, inf},            // interpolating to +Inf
      {{-inf, inf}, 0.5, NAN},         // -Inf to +Inf
      {{4, 1, 3, 2}, 0.5, 2.5},        // x3 * 0.5 + x2 * 0.5
      {{7}, 0.3, 7},                   // one value: every level
      {{NAN, velmor_na_real(), 5}, 0, 5},
  };
  for (const Case& c : cases) {
    FieldInput in;
    in.grid = "g";
    in.sample_x = {0};
    in.sample_y = {0};
    in.grid_x.assign(c.values.size(), 0.0);
    in.grid_y.assign(c.values.size(), 0.0);
    in.covariates = {"v"};
    in.grid_values = {c.values};
    VariableSpec s;
    s.group = "v";
    s.buffer = 1;
    s.tau = c.tau;
    for (const Mode mode : {Mode::serial, Mode::normal}) {
      const double got = run_generator({s}, in, 2, mode)[0][0];
      if (std::isnan(c.want)) {
        // An undefined result is a plain NaN, never the NA marker, which means no cells.
        EXPECT_TRUE(std::isnan(got) && !velmor_is_na_real(got));
      } else {
        EXPECT_TRUE(same_bits(got, c.want)) << c.tau << " " << got;
      }
    }
  }
  // Nothing within the radius (and a NaN location): NA.
  FieldInput in;
  in.grid = "g";
  in.sample_x = {0, NAN};
  in.sample_y = {0, 0};
  // One degree of longitude at the equator is about 111.3 km on this radius, beyond 100, so no
  // cell is in range.
  in.grid_x = {1};
  in.grid_y = {0};
  in.covariates = {"v"};
  in.grid_values = {{3}};
  VariableSpec s;
  s.group = "v";
  s.buffer = 100;
  s.tau = 0.5;
  for (const Mode mode : {Mode::serial, Mode::normal}) {
    const auto got = run_generator({s}, in, 2, mode)[0];
    EXPECT_TRUE(velmor_is_na_real(got[0]));
    EXPECT_TRUE(velmor_is_na_real(got[1]));
  }
}

TEST(SdaGridGenerator, SpecOrderSharedLevelsAndAbsentCovariate) {
  const FieldInput full = velmor::methods::sd::testing::sda_oracle_input();
  FieldInput in = full;
  in.sample_x.resize(40);
  in.sample_y.resize(40);
  const auto all = velmor::methods::sd::testing::sda_recipes(in, velmor::methods::sd::testing::default_levels());
  const Columns reference = run_generator(all, in, 1, Mode::serial);
  // Recipes in another order, one repeated, one of a missing covariate.
  std::vector<std::size_t> pick = {40, 3, 65, 3, 12};
  std::vector<VariableSpec> recipes;
  for (std::size_t j : pick) recipes.push_back(all[j]);
  VariableSpec ghost = all[0];
  ghost.group = "ghost";
  recipes.insert(recipes.begin() + 2, ghost);
  int reports = 0;
  // Only the "SDA variables" reports are counted, and returning false never cancels.
  Context ctx(1, Mode::serial, [&](double, const char* t) {
    if (t && std::string(t) == "SDA variables") ++reports;
    return false;
  }, velmor::testing::frozen_clock);  // heartbeats would re-send reports
  const Columns got = velmor::methods::sd::sda_method().generator(recipes, in, ctx, 0.0, 1.0);
  ASSERT_EQ(got.size(), recipes.size());
  EXPECT_TRUE(got[2].empty());
  std::size_t k = 0;
  for (std::size_t j = 0; j < recipes.size(); ++j) {
    if (j == 2) continue;
    expect_same_bits({got[j]}, {reference[pick[k++]]}, recipes[j].name);
  }
  // One pass over the locations per covariate present (a and b), however many
  // recipes share it.
  EXPECT_EQ(reports, 2 * 40);
}

TEST(SdaGridGenerator, RecipesItCannotFollowGetNoValuesAndLeaveTheOthersAlone) {
  FieldInput in = velmor::methods::sd::testing::sda_oracle_input();
  in.sample_x.resize(40);
  in.sample_y.resize(40);
  const auto all = velmor::methods::sd::testing::sda_recipes(in, velmor::methods::sd::testing::default_levels());
  const Columns reference = run_generator(all, in, 1, Mode::serial);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN level once read past the sorted values; a NaN radius once matched
  // no distinct radius.
  struct Bad {
    double buffer, tau;
  } bad[] = {{in.buffers[0], nan}, {nan, 0.5}, {in.buffers[0], 1.5}, {in.buffers[0], -0.1}, {inf, 0.5},
             {0, 0.5}, {-3, 0.5}, {nan, nan}};
  for (const Bad& b : bad) {
    VariableSpec broken = all[5];
    broken.buffer = b.buffer;
    broken.tau = b.tau;
    // The broken recipe appears twice, between valid recipes, in both modes.
    const std::vector<VariableSpec> recipes = {all[3], broken, all[40], broken};
    for (const auto& [threads, mode] : {std::pair{1, Mode::serial}, std::pair{4, Mode::normal}}) {
      const Columns got = run_generator(recipes, in, threads, mode);
      ASSERT_EQ(got.size(), 4u);
      EXPECT_TRUE(got[1].empty()) << b.buffer << " " << b.tau;
      EXPECT_TRUE(got[3].empty()) << b.buffer << " " << b.tau;
      // The valid columns must still match the reference bit for bit.
      expect_same_bits({got[0], got[2]}, {reference[3], reference[40]}, "beside a broken recipe");
    }
  }
}

TEST(SdaGridGenerator, CoordinateTestNamesTheFirstBadPoint) {
  FieldInput in;
  in.grid = "cells";
  in.sample_x = {10, 400, 500};
  in.sample_y = {10, 10, 95};
  in.covariates = {"v"};
  in.grid_values = {{}};
  VariableSpec s;
  s.group = "v";
  s.buffer = 1;
  const velmor::Error e = error_of([&] { (void)run_generator({s}, in, 1, Mode::serial); });
  EXPECT_EQ(e.status(), 2);
  // The first failing point (400, 10) is named; (500, 95) is not.
  EXPECT_EQ(e.en(), "Layer cells has coordinates that are not longitude/latitude in degrees (400, 10).");
  EXPECT_EQ(e.zh(), "图层 cells 的坐标不是以度为单位的经纬度(400, 10)。");
  // Longitudes of ±360 and latitudes of ±90 pass, and NaN coordinates raise nothing; status −1
  // means no throw.
  in.sample_x = {360, NAN, -360, 10};
  in.sample_y = {-90, 10, 90, NAN};
  EXPECT_EQ(error_of([&] { (void)run_generator({s}, in, 1, Mode::serial); }).status(), -1);
  // Just past 360 fails.
  in.sample_x = {360.5};
  in.sample_y = {0};
  EXPECT_EQ(error_of([&] { (void)run_generator({s}, in, 1, Mode::serial); }).en(),
            "Layer cells has coordinates that are not longitude/latitude in degrees (360.5, 0).");
}

TEST(SdaGenerator, CancellationGivesStatusFive) {
  const FieldInput in = velmor::methods::sd::testing::sda_oracle_input();
  const auto recipes = velmor::methods::sd::testing::sda_recipes(in, {0.5});
  for (const Mode mode : {Mode::serial, Mode::normal}) {
    // Cancels at the third report of any kind; the fast clock passes the heartbeat at every
    // reading, so reports come through.
    Context ctx(2, mode, velmor::methods::sd::testing::cancel_at("", 3), velmor::methods::sd::testing::fast_clock);
    const velmor::Error e = error_of([&] { (void)velmor::methods::sd::sda_method().generator(recipes, in, ctx, 0, 1); });
    EXPECT_EQ(e.status(), 5);
    EXPECT_EQ(e.en(), "Cancelled by the user.");
  }
}

}  // namespace
