// Field inputs (their checks in order) and the nearest-cell baseline.
#include <gtest/gtest.h>

#include <cmath>

#include "sd_support.hpp"

namespace {

using velmor::Column;
using velmor::Params;
using velmor::TableBuffer;
using velmor::methods::sd::testing::error_of;
using velmor::methods::sd::testing::Request;
using velmor::methods::sd::testing::xy_table;

Request two_layers() {
  return Request({xy_table("s", {0, 1}, {0, 1}, {Column::strings("name", {"a", "b"})}),
                  xy_table("g", {0, 1, 2}, {0, 0, 0},
                           {Column::doubles("elev", {1, 2, 3}), Column::ints("rain", {1, velmor::na_integer, 3}),
                            Column::strings("land", {"a", "b", "c"})})});
}

// Each case spoils one part of an otherwise valid request, so the message shows which check fires
// first. For example, ["elev","x"] fails the coordinate check before any duplicate or presence
// check, and [0.5,-1,0.5] fails the positivity check before the duplicate check. Status 1 marks
// malformed parameters, and status 2 marks a missing input or field.
TEST(SdFieldInput, ErrorsInTheirOrder) {
  const Request req = two_layers();
  struct Case {
    const char* params;
    int status;
    // English message, which is compared in every case.
    const char* en;
    // Chinese message; nullptr means only the English text is checked for that case.
    const char* zh;
  } cases[] = {
      {R"({"grid":"g","covariates":["elev"],"buffers":[1]})", 1, "Missing required parameter 'samples'.", nullptr},
      {R"({"samples":3,"grid":"g","covariates":["elev"],"buffers":[1]})", 1, "Parameter 'samples' must be a string.",
       nullptr},
      {R"({"samples":"nope","grid":"g","covariates":["elev"],"buffers":[1]})", 2, "Input 'nope' is missing.",
       "缺少输入 'nope'。"},
      {R"({"samples":"s","grid":"g","covariates":[],"buffers":[1]})", 1, "Choose at least one covariate.",
       "请至少选择一个协变量。"},
      {R"({"samples":"s","grid":"g","covariates":["elev","x"],"buffers":[1]})", 1,
       "The covariates must be different from the coordinates (.x, .y, x, y).", "协变量不能是坐标(.x、.y、x、y)。"},
      {R"({"samples":"s","grid":"g","covariates":["elev","elev"],"buffers":[1]})", 1,
       "The covariate elev is chosen twice.", "协变量 elev 被选了两次。"},
      {R"({"samples":"s","grid":"g","covariates":["slope"],"buffers":[1]})", 2, "Field 'slope' not found in 'g'.",
       "在 'g' 中找不到字段 'slope'。"},
      {R"({"samples":"s","grid":"g","covariates":["land"],"buffers":[1]})", 2, "Field 'land' is not numeric.",
       "字段“land”不是数值型。"},
      {R"({"samples":"s","grid":"g","covariates":"elev","buffers":[]})", 1, "Give at least one buffer radius.",
       "请至少给出一个缓冲半径。"},
      {R"({"samples":"s","grid":"g","covariates":["elev"],"buffers":[0.5,-1,0.5]})", 1,
       "Buffer radii must be positive numbers.", "缓冲半径必须是正数。"},
      {R"({"samples":"s","grid":"g","covariates":["elev"],"buffers":[0]})", 1,
       "Buffer radii must be positive numbers.", "缓冲半径必须是正数。"},
      {R"({"samples":"s","grid":"g","covariates":["elev"],"buffers":[5,5.0]})", 1,
       "The buffer radius 5 is given twice.", "缓冲半径 5 重复了。"},
      {R"({"samples":"s","grid":"g","covariates":["elev"],"buffers":[100000,1e5]})", 1,
       "The buffer radius 1e+05 is given twice.", "缓冲半径 1e+05 重复了。"},
      {R"({"samples":"s","grid":"g","covariates":["elev"],"buffers":5})", 1,
       "Parameter 'buffers' must be a list of numbers.", nullptr},
  };
  // Each case parses its own Params, and streaming c.params names the failing case in the test
  // output.
  for (const Case& c : cases) {
    const Params p = Params::parse(c.params);
    // error_of runs the lambda and returns the velmor::Error it throws; the read result is
    // discarded because only the error matters here.
    const velmor::Error e = error_of([&] { (void)velmor::methods::sd::read_field_input(p, *req.inputs); });
    EXPECT_EQ(e.status(), c.status) << c.params;
    EXPECT_EQ(e.en(), c.en) << c.params;
    if (c.zh) {
      EXPECT_EQ(e.zh(), c.zh) << c.params;
    }
  }
}

TEST(SdFieldInput, ReadsCoordinatesCovariatesAndRadii) {
  const Request req = two_layers();
  // Covariates are listed rain before elev, so the result must keep the request's order rather
  // than the grid's column order.
  const auto in = velmor::methods::sd::read_field_input(
      Params::parse(R"({"samples":"s","grid":"g","covariates":["rain","elev"],"buffers":[2.5,1]})"), *req.inputs);
  EXPECT_EQ(in.samples, "s");
  EXPECT_EQ(in.grid, "g");
  EXPECT_EQ(in.grid_x, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(in.covariates, (std::vector<std::string>{"rain", "elev"}));
  // grid_values is indexed by covariate and then by cell, so [0][1] is rain at cell 1, which holds
  // velmor::na_integer.
  EXPECT_TRUE(velmor_is_na_real(in.grid_values[0][1]));  // integer NA becomes R's NA
  // Radii keep their given order and are not sorted.
  EXPECT_EQ(in.buffers, (std::vector<double>{2.5, 1}));
}

TEST(SdFieldInput, CoordinatesFallBackToFieldsWhenGeometryIsAllMissing) {
  // The .x and .y geometry columns are all NaN, so the sample coordinates must come from the plain
  // x and y fields.
  const Request req({TableBuffer("s", {Column::doubles(".x", {NAN, NAN}), Column::doubles(".y", {NAN, NAN}),
                                       Column::doubles("x", {3, 4}), Column::doubles("y", {5, 6})}),
                     xy_table("g", {0}, {0}, {Column::doubles("elev", {1})})});
  const auto in = velmor::methods::sd::read_field_input(
      Params::parse(R"({"samples":"s","grid":"g","covariates":["elev"],"buffers":[1]})"), *req.inputs);
  EXPECT_EQ(in.sample_x, (std::vector<double>{3, 4}));
  EXPECT_EQ(in.sample_y, (std::vector<double>{5, 6}));
}

// Planar distance of the sdo step, for baseline tests.
velmor::methods::sd::DistanceFn planar(const velmor::methods::sd::FieldInput& in) {
  // Takes sample index a and grid index j. It captures in by reference, so the FieldInput must
  // outlive the returned function; here each call builds it from a live in.
  return [&in](std::int64_t a, std::int64_t j) {
    const double dx = in.grid_x[j] - in.sample_x[a], dy = in.grid_y[j] - in.sample_y[a];
    return std::sqrt(dx * dx + dy * dy);
  };
}

TEST(SdBaseline, NearestCellWithAValue) {
  // Cells on a line; samples at 1.5 (tie between cells 1 and 2), at 0 (cell 0
  // has NA for a, so cell 1), at NaN, and far right.
  const Request req({xy_table("s", {1.5, 0, NAN, 10}, {0, 0, 0, 0}, {Column::doubles("c", {7, 7, 7, 7})}),
                     xy_table("g", {0, 1, 2, 3}, {0, 0, 0, 0},
                              {Column::doubles("a", {velmor_na_real(), 10, 20, NAN}),
                               Column::doubles("b", {1, 2, 3, 4}), Column::doubles("c", {0, 0, 0, 0})})});
  // With covariates a, c and b, only c is a sample field, so a and b become baseline columns in
  // that order. Sample 0 at 1.5 is 0.5 from cells 1 and 2, and the lower row wins, giving a=10 and
  // b=2. Sample 2 has a NaN x, so no cell is nearest and both values are NA. Sample 3 at 10 is
  // nearest cell 3, whose NaN for a counts as missing, so a falls to cell 2 (20) while b stays at
  // cell 3 (4).
  const auto in = velmor::methods::sd::read_field_input(
      Params::parse(R"({"samples":"s","grid":"g","covariates":["a","c","b"],"buffers":[1]})"), *req.inputs);
  // Serial and parallel runs must give identical results, and a fresh Context per pass keeps each
  // pass's log count at one.
  for (const bool parallel : {false, true}) {
    velmor::Context ctx(3, velmor::Mode::normal);
    const auto base = velmor::methods::sd::make_baseline(in, *req.inputs, parallel, planar(in), ctx);
    ASSERT_EQ(base.entries.size(), 3u);
    EXPECT_EQ(base.entries[0].operation, "nearest");
    EXPECT_EQ(base.entries[1].operation, "sample");
    EXPECT_EQ(base.entries[1].description, "c: the sample's own field.");
    EXPECT_EQ(base.entries[0].description_zh, "a:最近的有值格元的值。");
    // A nearest-cell entry uses no radius, so its buffer is NA.
    EXPECT_TRUE(velmor_is_na_real(base.entries[0].buffer));
    ASSERT_EQ(base.columns.size(), 2u);
    EXPECT_EQ(base.columns[0].name, "a");
    EXPECT_EQ(base.columns[1].name, "b");
    const auto& a = base.columns[0].double_values;
    const auto& b = base.columns[1].double_values;
    EXPECT_EQ(a[0], 10);  // tie: lower grid row
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(a[1], 10);  // nearest is NA: next one
    EXPECT_TRUE(velmor_is_na_real(a[2]));
    EXPECT_TRUE(velmor_is_na_real(b[2]));
    EXPECT_EQ(a[3], 20);  // cell 3 has NaN
    EXPECT_EQ(b[3], 4);
    const auto logs = ctx.take_logs();
    // All lacking fields are joined into one message, "a, b", rather than logged once each.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].en,
              "The samples have no field a, b: the baseline takes it from the nearest grid cell that has a value "
              "(noted in the catalogue).");
    EXPECT_EQ(logs[0].zh, "样本没有字段 a, b:基线取最近的有值格元的值(已在变量目录中注明)。");
  }
}

TEST(SdBaseline, EmptyGridStringSampleFieldAndAllPresent) {
  // Samples hold a as strings and b as doubles, while the grid holds both as doubles; this pairs a
  // present numeric field with a present non-numeric one.
  const Request req({xy_table("s", {0}, {0}, {Column::strings("a", {"t"}), Column::doubles("b", {1})}),
                     xy_table("g", {5}, {5}, {Column::doubles("a", {1}), Column::doubles("b", {1})})});
  velmor::Context ctx(1, velmor::Mode::serial);
  auto in = velmor::methods::sd::read_field_input(
      Params::parse(R"({"samples":"s","grid":"g","covariates":["b"],"buffers":[1]})"), *req.inputs);
  // The field step refuses an empty grid; the baseline itself copes with one.
  in.grid_x.clear();
  in.grid_y.clear();
  in.grid_values[0].clear();
  // b is already a numeric sample field, so no column is built and nothing is logged.
  const auto present = velmor::methods::sd::make_baseline(in, *req.inputs, false, planar(in), ctx);
  EXPECT_TRUE(present.columns.empty());
  EXPECT_TRUE(ctx.take_logs().empty());
  in.covariates = {"a"};
  // A sample field that exists but is text is an error, not a reason to fall back to the grid.
  const velmor::Error e = error_of([&] { (void)velmor::methods::sd::make_baseline(in, *req.inputs, false, planar(in), ctx); });
  EXPECT_EQ(e.status(), 2);
  EXPECT_EQ(e.en(), "Field 'a' is not numeric.");
  // A covariate the samples lack, over an empty grid: NA.
  const Request lack({xy_table("s", {0}, {0}), xy_table("g", {}, {}, {Column::doubles("a", {})})});
  in.samples = "s";
  // Even with parallel set and no cells to search, each sample still gets one NA value.
  const auto none = velmor::methods::sd::make_baseline(in, *lack.inputs, true, planar(in), ctx);
  ASSERT_EQ(none.columns.size(), 1u);
  EXPECT_TRUE(velmor_is_na_real(none.columns[0].double_values[0]));
}

}  // namespace
