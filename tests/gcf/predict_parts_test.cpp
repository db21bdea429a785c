// The predict step's own parts: the map settings tested before any fit, the
// prediction fields, the out-of-fold table and the documents in their order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "charts_support.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "field_support.hpp"
#include "methods/gcf/predict_step.hpp"
#include "methods/gcf/run_gcf.hpp"

#include "support/result_bits.hpp"

namespace {

using namespace velmor;
using velmor::gcf::testing::kNA;

using velmor::testing::double_bits;

// A 4 x 3 grid with one covariate and one GCF variable.
TableBuffer grid_table(const std::string& name) {
  std::vector<double> x, y, elev, elevP;
  for (int i = 0; i < 12; ++i) {
    // i % 4 walks the four columns and i / 4 the three rows, 10 units apart, so cell 5 lands at x
    // 10, y 10 and cell 11 at x 30, y 20.
    x.push_back((i % 4) * 10.0);
    y.push_back((i / 4) * 10.0);
    elev.push_back(100 + i * 3.5);
    elevP.push_back(std::sin(i * 0.9));
  }
  // The response "yield" holds the same sine values as the variable "elev_P_lisa_fine", and both
  // tables built here share every column and value, differing only in their name.
  return TableBuffer(name, {Column::doubles(".x", x), Column::doubles(".y", y), Column::doubles("elev", elev),
                            Column::doubles("elev_P_lisa_fine", elevP), Column::doubles("yield", elevP)});
}

TEST(PredictMapParams, TestedBeforeAnyFit) {
  const TableBuffer grid = grid_table("grid");
  const TableBuffer border = grid_table("border");
  // Every case below appends its own members to these shared settings, which are otherwise a
  // complete predict request on the "grid" table.
  const std::string base = R"("step": "predict", "samples": "grid", "y": "yield", "blockSize": 10, "covariates": ["elev"], )"
                           R"("candidates": ["elev_P_lisa_fine"], "trees": 5, "selectTrees": 5, "B": 2)";
  // A status of -1 marks settings expected to pass; en is compared only when given, so cases with
  // nullptr check the status alone.
  struct Case {
    const char* extra;
    int status;
    const char* en;
  } cases[] = {
      {R"("map_units": "miles")", 1, "Parameter 'map_units' must be one of: auto, degrees, metres, km (got 'miles')."},
      {R"("map_colours": "Kind")", 1, "Parameter 'map_colours' must be one of: varied, kind (got 'Kind')."},
      {R"("boundary": 3)", 1, nullptr},
      {R"("boundary": "nowhere")", 2, nullptr},
      {R"("map_units": "km", "map_colours": "kind", "boundary": "border")", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // The pieces are joined inside braces, e.g. base + ", " + "\"map_units\": \"miles\"", giving
    // one JSON object per case.
    const std::string params = "{" + base + ", " + c.extra + "}";
    // Both tables are passed in every case, so "border" names an existing table while "nowhere"
    // names none and is expected to give status 2, not the status 1 of a wrongly typed or unlisted
    // value.
    const velmor_table tables[] = {grid.table(), border.table()};
    const velmor_options options{1, 0};
    velmor_result* r = run_method("gcf", params.c_str(), tables, 2, &options, nullptr, nullptr);
    if (c.status >= 0) {
      EXPECT_EQ(r->status, c.status) << (r->message_en ? r->message_en : "");
      if (c.en) {
        EXPECT_STREQ(r->message_en, c.en);
      }
    } else {
      // Valid settings pass on to the step itself, which runs through.
      EXPECT_EQ(r->status, 0) << (r->message_en ? r->message_en : "");
    }
    // Freed inside the loop on every path, because a failed EXPECT does not leave the loop early.
    velmor_result_free(r);
  }
  // Read directly with no input tables: a member left out keeps its default, so units stays empty
  // without "map_units" and colour_by_kind stays false without "map_colours".
  const Inputs none(nullptr, 0);
  const methods::gcf::PredictMapParams m = methods::gcf::read_predict_map_params(Params::parse(R"({"map_colours": "kind"})"), none);
  EXPECT_TRUE(m.colour_by_kind);
  EXPECT_EQ(m.units, "");
  const methods::gcf::PredictMapParams d = methods::gcf::read_predict_map_params(Params::parse(R"({"map_units": "degrees"})"), none);
  EXPECT_FALSE(d.colour_by_kind);
  EXPECT_EQ(d.units, "degrees");
}

TEST(PredictOutputs, PredictionFields) {
  // Values whose difference rounds: the field must be the double subtraction.
  const std::vector<double> base = {0.1, 1e16, -2.5, 1.0 / 3};
  // The NA in row 2 goes through the same subtraction; comparing bit patterns below lets that row
  // pass, where == on NaN would always fail.
  const std::vector<double> model = {0.3, 1.0, kNA, 2.0 / 3};
  Result out;
  gcf::add_prediction_fields(out, "grid", base, model);
  ASSERT_EQ(out.outputs.size(), 1u);
  const Output& f = out.outputs[0];
  EXPECT_EQ(f.id, "prediction");
  // Kind 1 is the prediction fields output; the out-of-fold table below is kind 0.
  EXPECT_EQ(f.kind, 1);
  EXPECT_EQ(f.input, "grid");
  ASSERT_EQ(f.columns.size(), 3u);
  EXPECT_EQ(f.columns[0].name, "pred_base");
  EXPECT_EQ(f.columns[1].name, "pred_gcf");
  EXPECT_EQ(f.columns[2].name, "pred_diff");
  for (std::size_t i = 0; i < base.size(); ++i) {
    const double want = model[i] - base[i];
    EXPECT_EQ(double_bits(f.columns[2].double_values[i]), double_bits(want)) << i;
  }
  Result bad;
  // A model list one shorter than the base list is refused with status 7.
  EXPECT_EQ(velmor::gcf::testing::error_of([&] { gcf::add_prediction_fields(bad, "grid", {1, 2}, {1}); }).status(), 7);
}

// Fold ids cycle 1, 2, 3, row 0 is NA in both lists, base is i + 0.5p and model 2i: for n = 3 and
// p = 1, base is {NA, 1.5, 2.5} and model {NA, 2, 4}.
gcf::CVResult cv_for(const std::vector<std::string>& partitions, std::size_t n) {
  gcf::CVResult cv;
  cv.partitions = partitions;
  for (std::size_t p = 0; p < partitions.size(); ++p) {
    std::vector<std::int32_t> f;
    std::vector<double> b, m;
    for (std::size_t i = 0; i < n; ++i) {
      f.push_back(static_cast<std::int32_t>(i % 3) + 1);
      b.push_back(i == 0 ? kNA : static_cast<double>(i) + 0.5 * static_cast<double>(p));
      m.push_back(i == 0 ? kNA : static_cast<double>(i) * 2);
    }
    cv.fold_ids.push_back(f);
    cv.oof_base.push_back(b);
    cv.oof_model.push_back(m);
  }
  return cv;
}

std::vector<std::string> names_of(const Output& o) {
  std::vector<std::string> n;
  for (const Column& c : o.columns) n.push_back(c.name);
  return n;
}

TEST(PredictOutputs, OofColumnsPerPartition) {
  // Grid rows are 0-based and unsorted; the table adds one and keeps this order, giving {1, 8, 4}.
  const std::vector<std::int64_t> rows = {0, 7, 3};
  const std::vector<double> y = {1.5, 2.5, 3.5};
  const std::vector<std::string> blocks = {"0_0", "1_2", "0_1"};
  struct Case {
    std::vector<std::string> partitions;
    std::vector<std::string> columns;
  };
  // The three lead columns come first, then three per partition in the order the partitions are
  // listed; with none, only the lead columns remain.
  const std::vector<Case> cases = {
      {{"spatial", "random"},
       {"grid_row", "y", "block", "fold_spatial", "oof_base_spatial", "oof_gcf_spatial", "fold_random",
        "oof_base_random", "oof_gcf_random"}},
      {{"random"}, {"grid_row", "y", "block", "fold_random", "oof_base_random", "oof_gcf_random"}},
      {{}, {"grid_row", "y", "block"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns.size());
    const gcf::CVResult cv = cv_for(c.partitions, 3);
    Result out;
    gcf::add_oof_table(out, rows, y, blocks, cv);
    ASSERT_EQ(out.outputs.size(), 1u);
    const Output& t = out.outputs[0];
    EXPECT_EQ(t.id, "oof");
    EXPECT_EQ(t.kind, 0);
    EXPECT_EQ(names_of(t), c.columns);
    EXPECT_EQ(t.columns[0].int_values, (std::vector<std::int32_t>{1, 8, 4}));  // 1-based grid rows
    EXPECT_EQ(t.columns[1].double_values, y);
    EXPECT_EQ(t.columns[2].string_values, (std::vector<std::optional<std::string>>{"0_0", "1_2", "0_1"}));
    // Partition p owns columns 3 + 3p, 4 + 3p and 5 + 3p, so the second partition takes columns 6,
    // 7 and 8.
    for (std::size_t p = 0; p < c.partitions.size(); ++p) {
      EXPECT_EQ(t.columns[3 + 3 * p].int_values, cv.fold_ids[p]);
      // Row 0 is NA in every list, so it is checked by bits.
      EXPECT_EQ(double_bits(t.columns[4 + 3 * p].double_values[0]), double_bits(kNA));
      EXPECT_EQ(t.columns[4 + 3 * p].double_values[2], cv.oof_base[p][2]);
      EXPECT_EQ(t.columns[5 + 3 * p].double_values[1], cv.oof_model[p][1]);
    }
  }
  // Lists that do not cover every sample are the step's own fault.
  gcf::CVResult short_cv = cv_for({"spatial"}, 2);
  Result out;
  EXPECT_EQ(velmor::gcf::testing::error_of([&] { gcf::add_oof_table(out, rows, y, blocks, short_cv); }).status(), 7);
}

TEST(PredictOutputs, DocumentsInOrder) {
  const TableBuffer grid = grid_table("grid");
  const Inputs inputs(&grid.table(), 1);
  methods::gcf::GcfCommonParams common;
  common.grid = "grid";
  // The same 4 x 3 coordinates as grid_table, one pair per grid cell.
  for (int i = 0; i < 12; ++i) {
    common.grid_x.push_back((i % 4) * 10.0);
    common.grid_y.push_back((i / 4) * 10.0);
  }
  common.variables.names = {"elev", "elev_P_lisa_fine"};
  common.variables.groups = {"elev", "elev"};
  // Both variables share the group "elev"; "X" marks the covariate and "P" the GCF variable, and
  // only the latter is selected below.
  common.variables.categories = {"X", "P"};
  for (const char* v : {"elev", "elev_P_lisa_fine"}) common.grid_columns.push_back(gcf::numeric_field(inputs.table("grid"), v));
  gcf::SelectedVariables selected;
  selected.groups = {"elev"};
  selected.entries.push_back(gcf::testing::variable("elev_P_lisa_fine", "elev", 0.4));
  const std::vector<double> y = {1, 2, 3, 4};
  // One prediction per grid cell (12), while y holds one value per sample (4), matching the four
  // rows cv_for is given below.
  const std::vector<double> predicted(12, 2.5);
  const gcf::CVParams cv_params;

  struct Case {
    std::vector<std::string> partitions;
    std::vector<std::string> keys;
  };
  // The "scatter" document appears only when at least one partition was cross-validated.
  const std::vector<Case> cases = {
      {{"spatial", "random"}, {"feature", "predictionplot", "selectedmaps_1", "scatter"}},
      {{}, {"feature", "predictionplot", "selectedmaps_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.size());
    gcf::CVResult cv = cv_for(c.partitions, 4);
    // One summary per partition, so the summaries line up with the partition list.
    for (const std::string& p : c.partitions) cv.summaries.push_back(gcf::testing::summary(p, 0.3, 0.1, 0.4, 0.1, 33));
    const Params params = Params::parse(R"({"y": "yield"})");
    Context ctx(1, Mode::normal);
    const methods::gcf::GcfPredictInput in{params, inputs, common, ctx, cv_params, c.partitions, false};
    Result out;
    methods::gcf::add_predict_documents(out, in, cv, selected, y, predicted, methods::gcf::PredictMapParams{"km", false});
    std::vector<std::string> keys;
    for (const Document& d : out.documents) {
      keys.push_back(d.key);
      // Each document must be JSON that parses, whichever key it carries.
      EXPECT_NO_THROW((void)Json::parse(d.json)) << d.key;
    }
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
