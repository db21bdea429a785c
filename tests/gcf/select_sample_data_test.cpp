// The samples joined to the grid: matching by ID and by the nearest cell,
// gathering and aggregating the responses, the count and missing-value tests,
// the blocks and the model data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/table_file.hpp"
#include "field_support.hpp"
#include "gcf/model/arith.hpp"
#include "methods/gcf/run_gcf.hpp"
#include "methods/gcf/sample_data.hpp"

namespace {

using velmor::Column;
using velmor::TableBuffer;
using velmor::gcf::testing::error_of;
using Texts = std::vector<std::optional<std::string>>;
using Rows = std::vector<std::int64_t>;

// 20 cells 10 apart (x = 10 (r % 5), y = 10 (r / 5)); "gid" is r + 1, "dup"
// too except that rows 2 and 8 both carry 50; "gap" is missing at row 3.
TableBuffer sample_grid(double nan_x_at = -1) {
  std::vector<double> x, y, gid, dup, elev, gap;
  for (int r = 0; r < 20; ++r) {
    x.push_back(r == nan_x_at ? NAN : (r % 5) * 10.0);
    y.push_back((r / 5) * 10.0);
    gid.push_back(r + 1);
    dup.push_back(r == 2 || r == 8 ? 50 : r + 1);
    elev.push_back(r * 1.5);
    gap.push_back(r == 3 ? NAN : r * 2.0);
  }
  return TableBuffer("grid", {Column::doubles("x", x), Column::doubles("y", y), Column::doubles("gid", gid),
                              Column::doubles("dup", dup), Column::doubles("elev", elev),
                              Column::doubles("gap", gap)});
}

// Records by text ID ("sid"), numeric ID ("gid") and a logical column.
TableBuffer id_samples(const Texts& ids, const std::vector<double>& v) {
  std::vector<double> numeric;
  std::vector<std::int32_t> flags;
  for (const auto& id : ids) {
    double d = NAN;
    if (id && !id->empty() && std::strspn(id->c_str(), "0123456789") == id->size()) d = std::stod(*id);
    numeric.push_back(d);
    flags.push_back(1);
  }
  return TableBuffer("s", {Column::strings("sid", ids), Column::doubles("gid", numeric),
                           Column::logicals("flag", flags), Column::doubles("v", v)});
}

TableBuffer xy_samples(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& v) {
  return TableBuffer("s", {Column::doubles("x", x), Column::doubles("y", y), Column::doubles("v", v)});
}

struct Joined {
  velmor::methods::gcf::SampleData<velmor::gcf::RArm64Arith> data;
  std::vector<velmor::LogLine> logs;
};

// The builder on a parameter text whose grid is "grid", block size 15.
template <class P = velmor::gcf::RArm64Arith>
velmor::methods::gcf::SampleData<P> join_text(const std::string& text, const TableBuffer& grid, const TableBuffer& samples,
                                         velmor::Context& ctx, bool whole_grid) {
  const velmor::Params params = velmor::Params::parse(text);
  const velmor_table tables[] = {grid.table(), samples.table()};
  const velmor::Inputs inputs(tables, 2);
  const velmor::methods::gcf::GcfCommonParams common = velmor::methods::gcf::read_gcf_common_params(params, inputs);
  return velmor::methods::gcf::build_gcf_sample_data<P>(params, inputs, common, ctx, whole_grid);
}

// The samples "s" with response "v", plus `extra` members.
template <class P = velmor::gcf::RArm64Arith>
velmor::methods::gcf::SampleData<P> join_samples(const std::string& extra, const TableBuffer& grid, const TableBuffer& samples,
                                            velmor::Context& ctx, bool whole_grid = false,
                                            const char* covariates = R"(["elev"])") {
  const std::string text = std::string(R"({"grid": "grid", "samples": "s", "y": "v", "blockSize": 15, "covariates": )") +
                           covariates + (extra.empty() ? "" : ", " + extra) + "}";
  return join_text<P>(text, grid, samples, ctx, whole_grid);
}

Joined join(const std::string& extra, const TableBuffer& grid, const TableBuffer& samples) {
  velmor::Context ctx(1, velmor::Mode::serial);
  auto data = join_samples(extra, grid, samples, ctx);
  return Joined{std::move(data), ctx.take_logs()};
}

// The records of IDs 10 .. 20: one each on rows 9 .. 19, response = the ID.
void add_id_fillers(Texts& ids, std::vector<double>& v) {
  for (int id = 10; id <= 20; ++id) {
    ids.emplace_back(std::to_string(id));
    v.push_back(id);
  }
}

TEST(GcfSampleData, MatchesByIdText) {
  const TableBuffer grid = sample_grid();
  Texts ids;
  std::vector<double> v;
  add_id_fillers(ids, v);
  // Unmatched: empty, blank, missing and unknown keys; one key without y.
  for (const char* id : {"", " \t ", "99"}) {
    ids.emplace_back(id);
    v.push_back(5);
  }
  ids.emplace_back(std::nullopt);
  v.push_back(5);
  ids.emplace_back(" 12 ");  // shares row 11 with the filler 12
  v.push_back(4);
  ids.emplace_back("3");
  v.push_back(NAN);
  ids.emplace_back("007");  // last in the table, first in `rows`
  v.push_back(1);
  ids.emplace_back("7");
  v.push_back(2);
  const Joined j = join(R"("sampleId": "sid", "gridId": "gid")", grid, id_samples(ids, v));
  const auto& d = j.data;
  EXPECT_EQ(d.rows, (Rows{6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  const std::vector<double> want{1.5, 10, 11, 8, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_EQ(d.y, want);
  EXPECT_EQ(d.records, 19);
  EXPECT_EQ(d.used, 14);
  EXPECT_EQ(d.unmatched, 4);
  EXPECT_EQ(d.without_y, 1);
  EXPECT_EQ(d.several, 2);
  EXPECT_EQ(d.train, (Rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  ASSERT_EQ(j.logs.size(), 1u);
  EXPECT_EQ(j.logs[0].en, "12 sampled cells from 19 records (4 unmatched, 1 without y, 2 cells with several records).");
}

TEST(GcfSampleData, IdColumnsAndKeys) {
  const TableBuffer grid = sample_grid();
  Texts ids;
  std::vector<double> v;
  add_id_fillers(ids, v);
  ids.emplace_back("50");
  v.push_back(7);
  const TableBuffer samples = id_samples(ids, v);
  struct Case {
    const char* params;
    Rows rows;
  } cases[] = {
      // Two grid rows keyed 50: the later one (row 8) takes the record.
      {R"("sampleId": "sid", "gridId": "dup")", {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      // "gridId" defaults to the samples' column name: numeric keys of both.
      {R"("sampleId": "gid")", {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(join(c.params, grid, samples).data.rows, c.rows);
  }
  const velmor::Error e = error_of([&] { join(R"("sampleId": "flag", "gridId": "gid")", grid, samples); });
  EXPECT_EQ(e.status(), 2);
  EXPECT_STREQ(e.what(), "The ID field 'flag' must be a number or text.");
  EXPECT_EQ(error_of([&] { join(R"("sampleId": "sid", "gridId": "nope")", grid, samples); }).status(), 2);
  // A null "sampleId" counts as absent: matched by position, and these
  // samples have no coordinates.
  const velmor::Error none = error_of([&] { join(R"("sampleId": null)", grid, samples); });
  EXPECT_EQ(none.status(), 2);
  EXPECT_STREQ(none.what(), "Table 's' has no coordinates (the geometry's .x/.y, or fields x and y).");
}

TEST(GcfSampleData, MatchesTheNearestCellWithinThreeQuartersOfTheSpacing) {
  // Spacing 10, so the reach is 7.5. Exact points on rows 5 .. 19 (listed
  // from the last row back), then the cases around row 0 at the corner.
  std::vector<double> x, y, v;
  for (int r = 19; r >= 5; --r) {
    x.push_back((r % 5) * 10.0);
    y.push_back((r / 5) * 10.0);
    v.push_back(r);
  }
  struct Probe {
    double x, y;
    bool matched;
  } probes[] = {
      {-7.5, 0, true},               // exactly 0.75 s
      {-6, -4.5, true},              // 7.5 along a diagonal
      {0, -7.5000001, false},        // a little farther
      {NAN, 0, false},
      {0, INFINITY, false},
  };
  for (const Probe& p : probes) {
    x.push_back(p.x);
    y.push_back(p.y);
    v.push_back(100);
  }
  const Joined j = join("", sample_grid(), xy_samples(x, y, v));
  Rows want{0};
  for (int r = 5; r < 20; ++r) want.push_back(r);
  EXPECT_EQ(j.data.rows, want);  // ascending whatever the table order
  EXPECT_EQ(j.data.unmatched, 3);
  EXPECT_EQ(j.data.several, 1);
  EXPECT_EQ(j.data.y[0], 100);
  // Blocks from the cells' grid coordinates (block size 15): row 19 at
  // (40, 30) is "bx2_by2"; the records' own coordinates (x from -7.5) would
  // give "bx3_by2".
  ASSERT_EQ(j.data.blocks.size(), want.size());
  EXPECT_EQ(j.data.blocks.front(), "bx0_by0");
  EXPECT_EQ(j.data.blocks.back(), "bx2_by2");
  EXPECT_EQ(j.data.blocks[1], "bx0_by0");  // row 5 at (0, 10)
  // The model keeps every grid cell.
  ASSERT_EQ(j.data.model.columns.size(), 1u);
  EXPECT_EQ(j.data.model.columns[0].size(), 20u);
  EXPECT_EQ(j.data.model.names, (std::vector<std::string>{"elev"}));
}

TEST(GcfSampleData, GridsThatMatchLittleOrNothing) {
  // A grid row without a coordinate is never matched: a record on its place
  // is 10 from the next cell.
  {
    std::vector<double> x{40}, y{0}, v{1};
    for (int r = 5; r < 20; ++r) {
      x.push_back((r % 5) * 10.0);
      y.push_back((r / 5) * 10.0);
      v.push_back(r);
    }
    const Joined j = join("", sample_grid(4), xy_samples(x, y, v));
    EXPECT_EQ(j.data.rows.front(), 5);
    EXPECT_EQ(j.data.unmatched, 1);
  }
  // One cell: no spacing, nothing matches.
  {
    const TableBuffer one("grid", {Column::doubles("x", {5}), Column::doubles("y", {5}), Column::doubles("elev", {1})});
    velmor::Context ctx(1, velmor::Mode::serial);
    const velmor::Error e = error_of([&] { join_samples("", one, xy_samples({5, 5}, {5, 6}, {1, 2}), ctx); });
    EXPECT_STREQ(e.what(), "Fewer than 10 samples matched the grid.");
    const auto logs = ctx.take_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].en, "0 sampled cells from 2 records (2 unmatched, 0 without y, 0 cells with several records).");
  }
  // Every cell doubled: spacing 0, only records exactly on a point match,
  // and of two equal cells the lower row.
  {
    std::vector<double> gx, gy, ge, sx, sy, sv;
    for (int k = 0; k < 11; ++k) {
      for (int twice = 0; twice < 2; ++twice) {
        gx.push_back(k * 3.0);
        gy.push_back(1.0);
        ge.push_back(k);
      }
      sx.push_back(k * 3.0);
      sy.push_back(1.0);
      sv.push_back(k);
    }
    sx.push_back(3.0 + 1e-9);
    sy.push_back(1.0);
    sv.push_back(99);
    const TableBuffer doubled("grid", {Column::doubles("x", gx), Column::doubles("y", gy), Column::doubles("elev", ge)});
    const Joined j = join("", doubled, xy_samples(sx, sy, sv));
    EXPECT_EQ(j.data.rows, (Rows{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
    EXPECT_EQ(j.data.unmatched, 1);
  }
}

// The value of one cell holding `values`, the other ten cells one record each.
template <class P>
double cell_value(const char* aggregate, const std::vector<double>& values) {
  Texts ids;
  std::vector<double> v;
  add_id_fillers(ids, v);
  for (double x : values) {
    ids.emplace_back("1");
    v.push_back(x);
  }
  velmor::Context ctx(1, velmor::Mode::serial);
  const auto d = join_samples<P>(std::string(R"("sampleId": "sid", "gridId": "gid", "aggregate": ")") + aggregate + "\"",
                                 sample_grid(), id_samples(ids, v), ctx);
  EXPECT_EQ(d.rows.front(), 0);
  EXPECT_EQ(d.several, values.size() > 1 ? 1 : 0);
  return d.y.front();
}

TEST(GcfSampleData, AggregatesTheRecordsOfACell) {
  const double seven_thirds = 0x1.2aaaaaaaaaaabp+1;  // R: mean(c(1, 2, 4))
  struct Case {
    const char* aggregate;
    std::vector<double> values;
    double want;
  } cases[] = {
      {"mean", {1, 2, 4}, seven_thirds}, {"median", {1, 2, 4}, 2}, {"median", {4, 1, 2}, 2},
      {"mean", {1, 2}, 1.5},             {"median", {2, 1}, 1.5},  {"mean", {-3}, -3},
      {"median", {0.1, 0.2, 0.7, 0.4}, 0x1.3333333333334p-2},  // R: median(c(0.1, 0.2, 0.7, 0.4))
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aggregate);
    EXPECT_EQ(cell_value<velmor::gcf::RArm64Arith>(c.aggregate, c.values), c.want);
    EXPECT_EQ(cell_value<velmor::gcf::RLinuxArith>(c.aggregate, c.values), c.want);
    EXPECT_EQ(cell_value<velmor::gcf::SwiftArith>(c.aggregate, c.values), c.want);
  }
  velmor::Context ctx(1, velmor::Mode::serial);
  const velmor::Error e = error_of([&] {
    join_samples(R"("aggregate": "mode", "sampleId": "sid")", sample_grid(), id_samples({"1"}, {1}), ctx);
  });
  EXPECT_EQ(e.status(), 1);
  EXPECT_STREQ(e.what(), "Parameter 'aggregate' must be one of: mean, median (got 'mode').");
}

TEST(GcfSampleData, TheTenCellRule) {
  // 12 records: 2 unmatched, 1 without y, 9 in 8 cells (one twice).
  Texts ids{"1", "2", "3", "4", "5", "6", "7", "8", "8", "9", "77", ""};
  std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 8, NAN, 1, 1};
  velmor::Context ctx(1, velmor::Mode::serial);
  const velmor::Error e =
      error_of([&] { join_samples(R"("sampleId": "sid", "gridId": "gid")", sample_grid(), id_samples(ids, v), ctx); });
  EXPECT_EQ(e.status(), 2);
  EXPECT_STREQ(e.what(), "Fewer than 10 samples matched the grid.");
  EXPECT_EQ(e.zh(), "与格网匹配的样本少于 10 个。");
  const auto logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].en, "8 sampled cells from 12 records (2 unmatched, 1 without y, 1 cells with several records).");
  // Exactly 10 cells pass.
  const Joined ten = join(R"("sampleId": "sid", "gridId": "gid")", sample_grid(),
                          id_samples({"11", "12", "13", "14", "15", "16", "17", "18", "19", "20"},
                                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(ten.data.rows.size(), 10u);
}

TEST(GcfSampleData, ResponsesTheForestsCannotModel) {
  // Ten cells, one record each: all equal, or too large for the forests'
  // sums of squares (4·(10·M)² beyond the largest double), is refused after
  // the matching message; a response that varies by little passes.
  struct Case {
    std::vector<double> v;
    const char* en;
  } cases[] = {
      {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
       "Variable 'v' is constant; its random forests and their R² are undefined. Choose a response that varies."},
      {{1e154, 2, 2, 2, 2, 2, 2, 2, 2, 2},
       "Variable 'v' has values too large to model (the sums of squares of its forests overflow); rescale it, e.g. "
       "divide by a power of ten."},
      {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2.000000001}, nullptr},
      {{1e150, -1e150, 2, 2, 2, 2, 2, 2, 2, 2}, nullptr},
  };
  const Texts ids{"11", "12", "13", "14", "15", "16", "17", "18", "19", "20"};
  for (const Case& c : cases) {
    velmor::Context ctx(1, velmor::Mode::serial);
    const velmor::Error e = error_of(
        [&] { join_samples(R"("sampleId": "sid", "gridId": "gid")", sample_grid(), id_samples(ids, c.v), ctx); });
    if (c.en == nullptr) {
      EXPECT_LT(e.status(), 0) << e.what();
      continue;
    }
    EXPECT_EQ(e.status(), 2);
    EXPECT_STREQ(e.what(), c.en);
    EXPECT_EQ(ctx.take_logs().size(), 1u);
  }
}

TEST(GcfSampleData, MissingModelValues) {
  // "gap" is missing at row 3 only.
  Texts ids;
  std::vector<double> v;
  add_id_fillers(ids, v);
  const TableBuffer away = id_samples(ids, v);
  ids.emplace_back("4");
  v.push_back(1);
  const TableBuffer on = id_samples(ids, v);
  const std::string keys = R"("sampleId": "sid", "gridId": "gid")";
  const char* both = R"(["elev", "gap"])";
  velmor::Context ctx(1, velmor::Mode::serial);
  EXPECT_EQ(join_samples(keys, sample_grid(), away, ctx, false, both).rows.size(), 11u);
  const velmor::Error sampled = error_of([&] { join_samples(keys, sample_grid(), on, ctx, false, both); });
  EXPECT_EQ(sampled.status(), 2);
  EXPECT_EQ(std::string(sampled.what()).rfind("Field 'gap' has 1 missing value(s) in the 12 sampled cells.", 0), 0u)
      << sampled.what();
  EXPECT_NE(sampled.zh().find("个采样格元中有 1 个缺失值"), std::string::npos) << sampled.zh();
  const velmor::Error whole = error_of([&] { join_samples(keys, sample_grid(), away, ctx, true, both); });
  EXPECT_EQ(whole.status(), 2);
  EXPECT_EQ(std::string(whole.what()).rfind("Field 'gap' has 1 missing value(s) among the 20 grid cells", 0), 0u)
      << whole.what();
}

TEST(GcfSampleData, InputErrorsInReadingOrder) {
  const TableBuffer grid = sample_grid();
  const TableBuffer samples = id_samples({"1"}, {1});
  velmor::Context ctx(1, velmor::Mode::serial);
  struct Case {
    const char* members;
    int status;
    const char* en;
  } cases[] = {
      {R"("y": "v")", 1, "Missing required parameter 'samples'."},
      {R"("samples": 3, "y": "v")", 1, "Parameter 'samples' must be a string."},
      {R"("samples": "t", "y": "v")", 2, "Input 't' is missing."},
      {R"("samples": "s", "aggregate": "mode")", 1, "Missing required parameter 'y'."},
      {R"("samples": "s", "y": "w", "aggregate": "mode")", 2, "Field 'w' not found in 's'."},
      {R"("samples": "s", "y": "sid", "aggregate": "mode")", 2, "Field 'sid' is not numeric."},
      {R"("samples": "s", "y": "v", "aggregate": "mode", "sampleId": "nope")", 1,
       "Parameter 'aggregate' must be one of: mean, median (got 'mode')."},
      {R"("samples": "s", "y": "v", "sampleId": "nope")", 2, "Field 'nope' not found in 's'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const std::string text =
        std::string(R"({"grid": "grid", "blockSize": 15, "covariates": ["elev"], )") + c.members + "}";
    const velmor::Error e = error_of([&] { join_text(text, grid, samples, ctx, false); });
    EXPECT_EQ(e.status(), c.status);
    EXPECT_STREQ(e.what(), c.en);
  }
}

}  // namespace
