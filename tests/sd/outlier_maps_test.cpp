// The sdo outlier maps: golden documents, panel order and key labels, the
// three title forms with their caption endings, fill titles and descriptions,
// the tile limit, the panel sizes and key, and the outline.
#include "methods/sd/outlier_maps.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "charts/boundary_clip.hpp"
#include "core/json.hpp"
#include "sd_support.hpp"
#include "support/golden.hpp"

namespace {

using velmor::Context;
using velmor::Json;
using velmor::Mode;
using velmor::charts::MapOutline;
using velmor::methods::sd::build_outlier_maps;
using velmor::methods::sd::FieldInput;
using velmor::methods::sd::VariableSpec;
using velmor::methods::sd::testing::error_of;
using velmor::testing::expect_golden;

// The NA value that values_for puts in every fifth cell, so each map also has cells with no value.
const double NA = velmor_na_real();

// A grid of nx by ny unit cells with the given covariates.
FieldInput grid(int nx, int ny, std::vector<std::string> covariates = {"elev", "rain"}) {
  FieldInput in;
  in.grid = "cells";
  // Rows of y form the outer loop, so a cell's index is j * nx + i; in grid(4, 3), cell 5 lies at
  // (1, 1).
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      in.grid_x.push_back(i);
      in.grid_y.push_back(j);
    }
  in.covariates = std::move(covariates);
  return in;
}

// The operation defaults to zsum and s to 2, the shared pair the statistics cases compare against;
// min_cells is set to 10 for every recipe built here.
VariableSpec recipe(std::string name, std::string group, double buffer, std::string sign, std::string op = "zsum",
                  double s = 2) {
  VariableSpec v;
  v.name = std::move(name);
  v.group = std::move(group);
  v.buffer = buffer;
  v.sign = std::move(sign);
  v.operation = std::move(op);
  v.s = s;
  v.min_cells = 10;
  return v;
}

// Values that tell the cells and the variables apart: variable k, cell j.
std::vector<std::vector<double>> values_for(const std::vector<VariableSpec>& recipes, const FieldInput& in) {
  std::vector<std::vector<double>> v(recipes.size());
  for (std::size_t k = 0; k < recipes.size(); ++k)
    for (std::size_t j = 0; j < in.grid_x.size(); ++j) {
      // Variable k at cell j has magnitude k + 1 + 0.25 j; for example, variable 1 at cell 2 gives
      // 2.5.
      const double magnitude = static_cast<double>(k + 1) + 0.25 * static_cast<double>(j);
      // Cells 4, 9, 14, ... are NA; a sign of "p" keeps the magnitude and any other sign negates
      // it, so cell 2 of a negative variable 1 holds −2.5.
      v[k].push_back(j % 5 == 4 ? NA : (recipes[k].sign == "p" ? magnitude : -magnitude));
    }
  return v;
}

// The output text, its parsed document, and the log lines as (English, Chinese) pairs.
struct Drawn {
  std::string text;
  Json doc;
  std::vector<std::pair<std::string, std::string>> logs;
};

Drawn draw(const std::vector<VariableSpec>& recipes, const FieldInput& in, const std::string& units = "",
           const MapOutline* outline = nullptr) {
  // One thread in normal mode; its logs are collected after the build.
  Context ctx(1, Mode::normal);
  Drawn d;
  d.text = build_outlier_maps(recipes, values_for(recipes, in), in, outline, units, ctx);
  // An empty text means no document was made, so doc is left unparsed and the helpers below must
  // not be used on it.
  if (!d.text.empty()) d.doc = Json::parse(d.text);
  for (const auto& line : ctx.take_logs()) d.logs.emplace_back(line.en, line.zh);
  return d;
}

// These helpers dereference find results without checking, so they assume the document has the
// member.
const std::vector<Json>& panels(const Drawn& d) { return d.doc.find("panels")->elements(); }
std::string title_en(const Json& panel) { return panel.find("title")->find("en")->text; }
std::string caption_en(const Drawn& d) { return d.doc.find("caption")->find("en")->text; }
std::string caption_zh(const Drawn& d) { return d.doc.find("caption")->find("zh")->text; }

bool ends_with(const std::string& s, const std::string& tail) {
  // The size check comes first, so the subtraction cannot wrap when tail is longer than s.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- golden documents ------------------------------------------------------

TEST(OutlierMapsGolden, TwoMapsSideBySideWithUnits) {
  // One positive and one negative variable with short names: two maps side by
  // side (cols 2, w 95), the positive one first; the last map carries the
  // north arrow and the scale bar, and no panel key is added.
  const FieldInput in = grid(4, 3);
  // The negative recipe is listed first, yet the titles below show that the positive map is drawn
  // first.
  const Drawn d = draw({recipe("rain_n_b2", "rain", 2, "n"), recipe("rain_p_b2", "rain", 2, "p")}, in, "km");
  ASSERT_FALSE(d.text.empty());
  expect_golden(d.text, "sd/golden/sdo-outliermaps-two.json");
  ASSERT_EQ(panels(d).size(), 2u);
  EXPECT_EQ(title_en(panels(d)[0]), "rain_p_b2 (positive)");
  // The Chinese title puts the sign in brackets directly after the name, with no space.
  EXPECT_EQ(panels(d)[0].find("title")->find("zh")->text, "rain_p_b2(正异常)");
  EXPECT_EQ(title_en(panels(d)[1]), "rain_n_b2 (negative)");
  EXPECT_EQ(d.doc.find("panelColumns")->number, 2);
  // Two columns share the 190 mm width, so each panel is 95 mm wide.
  EXPECT_EQ(panels(d)[0].find("size")->find("width")->number, 95);
  // Only the last map carries the north arrow, because both rows are full.
  EXPECT_EQ(panels(d)[0].find("map")->find("northArrow"), nullptr);
  EXPECT_TRUE(panels(d)[1].find("map")->find("northArrow")->boolean);
  EXPECT_EQ(d.doc.find("panelKey"), nullptr);
  EXPECT_TRUE(d.logs.empty());
}

TEST(OutlierMapsGolden, FiveMapsInsideABoundaryWithThePanelKey) {
  // Five maps in three columns leave the last row short, so the key goes on
  // the figure; the boundary leaves out the right-hand column of cells.
  FieldInput in = grid(4, 3);
  const char* boundary[] = {"POLYGON ((-0.5 -0.5, 2.5 -0.5, 2.5 2.5, -0.5 2.5, -0.5 -0.5))"};
  const MapOutline outline = velmor::charts::clip_to_boundary(boundary, in.grid_x, in.grid_y);
  // The square runs from −0.5 to 2.5, which holds x and y values 0 to 2: 3 × 3 = 9 cells, leaving
  // out the column x = 3.
  ASSERT_EQ(outline.inside_count, 9u);
  const std::vector<VariableSpec> recipes = {
      recipe("elev_p_b3", "elev", 3, "p", "count"), recipe("rain_n_b1", "rain", 1, "n", "count"),
      recipe("elev_n_b1", "elev", 1, "n", "count"), recipe("elev_p_b1", "elev", 1, "p", "count"),
      recipe("rain_p_b1", "rain", 1, "p", "count")};
  const Drawn d = draw(recipes, in, "metres", &outline);
  ASSERT_FALSE(d.text.empty());
  expect_golden(d.text, "sd/golden/sdo-outliermaps-boundary.json");
  const Json* key = d.doc.find("panelKey");
  ASSERT_NE(key, nullptr);
  // Five maps in three columns leave the second row one short, so the arrow and the scale bar move
  // to a figure key and no panel carries them.
  EXPECT_EQ(key->dump(), R"({"northArrow":true,"scaleBar":true,"panels":[]})");
  for (const Json& p : panels(d)) {
    EXPECT_EQ(p.find("map")->find("northArrow"), nullptr);
    // Each panel's first data column holds only the 9 cells inside the boundary, not all 12.
    EXPECT_EQ(p.find("data")->find("columns")->elements()[0].find("numbers")->elements().size(), 9u);
    // Every panel ends with the outline polygon drawn over its cells.
    EXPECT_EQ(p.find("series")->elements().back().dump(), R"({"mark":"polygon","rings":"outline","outline":true})");
  }
  // The outline rings are shared, held in the document-level data under the name outline.
  EXPECT_EQ(d.doc.find("data")->find("columns")->elements()[0].find("name")->text, "outline");
}

// ---- order and labels ------------------------------------------------------

TEST(OutlierMapsOrder, PositiveFirstThenCovariateThenRadius) {
  struct Case {
    const char* what;
    std::vector<std::string> covariates;
    std::vector<VariableSpec> recipes;
    std::vector<std::string> order;
  };
  // Case 1 traced: positives first (elev_p_b9, then rain at b1 and b5), then negatives with elev
  // before rain; case 4 ranks the "x" sign with the negatives, and the tied second and first keep
  // their input order.
  const std::vector<Case> cases = {
      {"signs, then covariates in the field input's order, then radii",
       {"elev", "rain"},
       {recipe("rain_n_b1", "rain", 1, "n"), recipe("rain_p_b5", "rain", 5, "p"), recipe("elev_n_b2", "elev", 2, "n"),
        recipe("rain_p_b1", "rain", 1, "p"), recipe("elev_p_b9", "elev", 9, "p")},
       {"elev_p_b9", "rain_p_b1", "rain_p_b5", "elev_n_b2", "rain_n_b1"}},
      {"a covariate not in the list comes after the listed ones",
       {"rain"},
       {recipe("soil_p_b1", "soil", 1, "p"), recipe("rain_p_b4", "rain", 4, "p")},
       {"rain_p_b4", "soil_p_b1"}},
      {"an empty covariate list orders by radius alone",
       {},
       {recipe("rain_p_b4", "rain", 4, "p"), recipe("elev_p_b1", "elev", 1, "p"), recipe("rain_p_b2", "rain", 2, "p")},
       {"elev_p_b1", "rain_p_b2", "rain_p_b4"}},
      {"equal keys keep the catalogue's order; a sign other than p is negative",
       {"rain"},
       {recipe("second", "rain", 1, "x"), recipe("first", "rain", 1, "n"), recipe("third", "rain", 1, "p")},
       {"third", "second", "first"}},
  };
  for (const Case& c : cases) {
    // A 3 × 2 grid whose covariate list sets the covariate order.
    const FieldInput in = grid(3, 2, c.covariates);
    const Drawn d = draw(c.recipes, in);
    std::vector<std::string> got;
    for (const Json& p : panels(d)) {
      const std::string t = title_en(p);
      // The map name is the title up to its first space; these short names all get the "name
      // (sign)" form.
      got.push_back(t.substr(0, t.find(' ')));
    }
    EXPECT_EQ(got, c.order) << c.what;
  }
}

TEST(OutlierMapsOrder, KeyLabelsRunOnAsNumbersAfterZ) {
  // 28 long names: the titles show the sign and the radius, and the caption
  // lists every map, labelled a ... z, 27, 28.
  std::vector<VariableSpec> recipes;
  // The radii run 1 to 28 in input order, so panel k is b = k + 1 and the labels follow input
  // order.
  for (int k = 0; k < 28; ++k) recipes.push_back(recipe("rainfall_p_b" + std::to_string(k + 1), "rain", k + 1, "p"));
  const Drawn d = draw(recipes, grid(3, 2));
  ASSERT_EQ(panels(d).size(), 28u);
  // These panels are too narrow for the names, so the titles switch to the sign-and-radius form.
  EXPECT_EQ(title_en(panels(d)[27]), "positive, b = 28");
  EXPECT_EQ(panels(d)[27].find("title")->find("zh")->text, "正异常,b = 28");
  const std::string en = caption_en(d);
  // The first labels are letters.
  EXPECT_NE(en.find(" Maps: a: rainfall_p_b1; b: rainfall_p_b2;"), std::string::npos) << en;
  // After z the labels continue as 27 and 28, not as double letters.
  EXPECT_TRUE(ends_with(en, "; y: rainfall_p_b25; z: rainfall_p_b26; 27: rainfall_p_b27; 28: rainfall_p_b28.")) << en;
  EXPECT_TRUE(ends_with(caption_zh(d),
                        "各图:a:rainfall_p_b1;b:rainfall_p_b2;c:rainfall_p_b3;d:rainfall_p_b4;e:rainfall_p_b5;"
                        "f:rainfall_p_b6;g:rainfall_p_b7;h:rainfall_p_b8;i:rainfall_p_b9;j:rainfall_p_b10;"
                        "k:rainfall_p_b11;l:rainfall_p_b12;m:rainfall_p_b13;n:rainfall_p_b14;"
                        "o:rainfall_p_b15;p:rainfall_p_b16;q:rainfall_p_b17;r:rainfall_p_b18;"
                        "s:rainfall_p_b19;t:rainfall_p_b20;u:rainfall_p_b21;v:rainfall_p_b22;"
                        "w:rainfall_p_b23;x:rainfall_p_b24;y:rainfall_p_b25;z:rainfall_p_b26;"
                        "27:rainfall_p_b27;28:rainfall_p_b28。"))
      << caption_zh(d);
}

// ---- titles and caption endings --------------------------------------------

TEST(OutlierMapsTitles, ThreeFormsByWidthWithTheirCaptionEndings) {
  // One map: w = 95 mm and the title limit L = 73 mm. An ASCII byte is
  // 1.5522 mm: name + " (positive)" fits up to 36 bytes of name (47 bytes,
  // 72.95 mm), the bare name up to 47 bytes; a CJK character's lead byte is
  // 2.8222 mm, so 13 of them (36.7 mm) + 11 bytes (17.1 mm) fit.
  const std::string note = " In the titles, _p_ marks a positive outlier variable and _n_ a negative one.";
  const std::string note_zh = "标题中 _p_ 表示正异常变量,_n_ 表示负异常变量。";
  struct Case {
    std::string name;
    std::string sign;
    std::string title_en, title_zh;
    std::string ending_en, ending_zh;
  };
  // Names at the width limits: 36 + 11 bytes = 47 bytes, or 72.95 mm, fits with the sign; 37 does
  // not and falls back to the bare name; 47 is the last bare name that fits; 48 bytes (74.5 mm)
  // falls to the radius form.
  const std::string n36(36, 'v'), n37(37, 'v'), n47(47, 'v'), n48(48, 'v');
  std::string cjk;
  for (int i = 0; i < 13; ++i) cjk += "雨";
  std::string cjk_long;
  // 26 lead bytes alone come to 73.4 mm, past L = 73, so not even the bare name fits.
  for (int i = 0; i < 26; ++i) cjk_long += "雨";
  // Each title form sets the caption ending: titles with the sign end the caption with "more
  // cells.", bare names add the _p_/_n_ note, and radius titles add the map key list.
  const std::vector<Case> cases = {
      {n36, "p", n36 + " (positive)", n36 + "(正异常)", "more cells.", "越多。"},
      {n36, "n", n36 + " (negative)", n36 + "(负异常)", "more cells.", "越多。"},
      {n37, "p", n37, n37, note, note_zh},
      {n47, "n", n47, n47, note, note_zh},
      {n48, "p", "positive, b = 2.5", "正异常,b = 2.5", " Maps: a: " + n48 + ".", "各图:a:" + n48 + "。"},
      {n48, "n", "negative, b = 2.5", "负异常,b = 2.5", " Maps: a: " + n48 + ".", "各图:a:" + n48 + "。"},
      {cjk, "p", cjk + " (positive)", cjk + "(正异常)", "more cells.", "越多。"},
      {cjk_long, "p", "positive, b = 2.5", "正异常,b = 2.5", " Maps: a: " + cjk_long + ".",
       "各图:a:" + cjk_long + "。"},
  };
  for (const Case& c : cases) {
    // A radius of 2.5 shows in the radius titles as "b = 2.5".
    const Drawn d = draw({recipe(c.name, "rain", 2.5, c.sign)}, grid(3, 2));
    ASSERT_EQ(panels(d).size(), 1u);
    EXPECT_EQ(title_en(panels(d)[0]), c.title_en) << c.name;
    EXPECT_EQ(panels(d)[0].find("title")->find("zh")->text, c.title_zh) << c.name;
    EXPECT_TRUE(ends_with(caption_en(d), c.ending_en)) << caption_en(d);
    EXPECT_TRUE(ends_with(caption_zh(d), c.ending_zh)) << caption_zh(d);
  }
}

TEST(OutlierMapsTitles, ARadiusTitleAnywhereGivesTheKeyListOverTheTitleNote) {
  // 40 bytes fit as a bare name, but 60 bytes (93.1 mm) pass the limit, so the panels use two
  // different forms.
  const Drawn d =
      draw({recipe(std::string(40, 'v'), "rain", 1, "p"), recipe(std::string(60, 'w'), "rain", 2, "p")}, grid(3, 2));
  // Two columns: w = 95, L = 73 mm as for one map.
  EXPECT_EQ(title_en(panels(d)[0]), std::string(40, 'v'));
  EXPECT_EQ(title_en(panels(d)[1]), "positive, b = 2");
  // One radius title is enough for the caption to list every map, including the panel that shows
  // its name.
  EXPECT_TRUE(ends_with(caption_en(d), " Maps: a: " + std::string(40, 'v') + "; b: " + std::string(60, 'w') + "."));
  // The key list replaces the title note; the caption does not carry both.
  EXPECT_EQ(caption_en(d).find("_p_ marks"), std::string::npos);
}

// ---- statistics --------------------------------------------------------------

TEST(OutlierMapsStatistics, FillTitleDescriptionAndSPart) {
  const std::string zsum =
      "the sum of the z scores above +s (positive outliers, red) or below −s (negative outliers, blue)";
  const std::string zsum_zh = "大于 +s 的 z 之和(正异常,红色)或小于 −s 的 z 之和(负异常,蓝色)";
  struct Case {
    std::vector<std::string> ops;
    std::vector<double> s;
    std::string fill_en, fill_zh;
    std::string description, description_zh;
    std::string s_part, s_part_zh;
  };
  // When the operation and s are shared, the caption uses that operation's fill title and
  // description, plus "; s = x". Mixed operations get "Outlier strength" with the z-sum
  // description and keep the s part only while s is shared. Unequal s values drop the s part, and
  // so do two NaN values.
  const std::vector<Case> cases = {
      {{"zsum", "zsum"}, {2, 2}, "Sum of z", "z 之和", zsum, zsum_zh, "; s = 2", ";s = 2"},
      {{"rawsum", "rawsum"},
       {1.5, 1.5},
       "Sum of v − mean",
       "v − 均值之和",
       "the sum of v − mean over the cells with z above +s (positive outliers, red) or below −s (negative outliers, "
       "blue)",
       "z 大于 +s 的格元(正异常,红色)或小于 −s 的格元(负异常,蓝色)的 v − 均值之和",
       "; s = 1.5",
       ";s = 1.5"},
      {{"count", "count"},
       {0, 0},
       "Cells",
       "格元数",
       "the number of cells with z above +s (positive outliers, red), or minus the number below −s (negative "
       "outliers, blue)",
       "z 大于 +s 的格元数(正异常,红色),或小于 −s 的格元数的相反数(负异常,蓝色)",
       "; s = 0",
       ";s = 0"},
      {{"count", "zsum"}, {2, 2}, "Outlier strength", "异常强度", zsum, zsum_zh, "; s = 2", ";s = 2"},
      {{"rawsum", "count"}, {2, 3}, "Outlier strength", "异常强度", zsum, zsum_zh, "", ""},
      {{"zsum", "zsum"}, {2, 2.5}, "Sum of z", "z 之和", zsum, zsum_zh, "", ""},
      {{"zsum", "zsum"}, {NAN, NAN}, "Sum of z", "z 之和", zsum, zsum_zh, "", ""},
      // Any other shared text is the z-sum to the generator.
      {{"median", "median"}, {2, 2}, "Sum of z", "z 之和", zsum, zsum_zh, "; s = 2", ";s = 2"},
  };
  for (const Case& c : cases) {
    // Each case pairs a positive and a negative recipe that use the case's operations and s
    // values.
    const Drawn d =
        draw({recipe("rain_p_b1", "rain", 1, "p", c.ops[0], c.s[0]), recipe("rain_n_b1", "rain", 1, "n", c.ops[1], c.s[1])},
             grid(3, 2));
    for (const Json& p : panels(d)) {
      EXPECT_EQ(p.find("fillScale")->find("title")->find("en")->text, c.fill_en) << c.ops[0] << c.ops[1];
      EXPECT_EQ(p.find("fillScale")->find("title")->find("zh")->text, c.fill_zh) << c.ops[0] << c.ops[1];
    }
    // The caption is a fixed frame around the description and the s part.
    EXPECT_EQ(caption_en(d),
              "Each selected SDO variable at the grid cells, generated as at the samples: among the cells within "
              "radius b of a cell, " +
                  c.description + c.s_part +
                  ". White: no outlier there. Each map has its own scale from 0, for a larger radius holds more "
                  "cells.");
    EXPECT_EQ(caption_zh(d), "每个入选的 SDO 变量在格元上的值,生成方法与样本处相同:在格元半径 b 内的格元中," +
                                 c.description_zh + c.s_part_zh +
                                 "。白色:该处没有异常。每幅图的颜色标尺各自从 0 开始,因为半径越大,包含的格元越多。");
  }
}

TEST(OutlierMapsStatistics, NegativeScalesEndAtZeroReversedPositiveOnesStartAtZero) {
  const Drawn d = draw({recipe("rain_n_b1", "rain", 1, "n"), recipe("rain_p_b1", "rain", 1, "p")}, grid(3, 2));
  // The positive map, drawn first, uses Reds starting at 0; the negative map uses reversed Blues
  // ending at 0.
  EXPECT_EQ(panels(d)[0].find("fillScale")->dump(),
            R"({"palette":{"name":"Reds"},"title":{"en":"Sum of z","zh":"z 之和"},"min":0})");
  EXPECT_EQ(panels(d)[1].find("fillScale")->dump(),
            R"({"palette":{"name":"Blues","reverse":true},"title":{"en":"Sum of z","zh":"z 之和"},"max":0})");
}

// ---- layout ------------------------------------------------------------------

TEST(OutlierMapsLayout, PanelHeightsNeverGoBelowTheFrame) {
  // Grid 3 x 5 cells: aspect 4 / 2 = 2, limited to 1.5.
  struct Case {
    int n;
    std::string units;
    double width, height;
  };
  const double w12 = 190.0 / 12;
  // Heights are (w − 31) × 1.5 + 22 without units and (w − 15) × 1.5 + 11 with them. The map term
  // is held at 0 or more, so 144 maps at w = 15.83 give 22 rather than −0.75, and 169 maps with km
  // give 11. One map without units: 64 × 1.5 + 22 = 118.
  const std::vector<Case> cases = {
      {1, "", 95, (95 - 31) * 1.5 + 22},
      {1, "km", 95, (95 - 15) * 1.5 + 11},
      {9, "", 190.0 / 3, (190.0 / 3 - 31) * 1.5 + 22},
      {144, "", w12, 22},           // (w - 31) * 1.5 + 22 would be -0.75
      {144, "km", w12, 12.25},      // (w - 15) * 1.5 = 1.25 still positive
      {169, "km", 190.0 / 13, 11},  // (w - 15) * 1.5 below 0
  };
  for (const Case& c : cases) {
    std::vector<VariableSpec> recipes;
    // Distinct radii and short names keep every title in the "name (sign)" form; 169 maps × 15
    // cells stays far below the tile limit.
    for (int k = 0; k < c.n; ++k) recipes.push_back(recipe("v" + std::to_string(k), "rain", k + 1, "p"));
    const Drawn d = draw(recipes, grid(3, 5), c.units);
    ASSERT_EQ(panels(d).size(), static_cast<std::size_t>(c.n));
    for (const Json& p : panels(d)) {
      EXPECT_EQ(p.find("size")->find("width")->number, c.width) << c.n << c.units;
      EXPECT_DOUBLE_EQ(p.find("size")->find("height")->number, c.height) << c.n << c.units;
    }
  }
}

TEST(OutlierMapsLayout, NorthArrowOnTheLastMapOnlyWhenTheRowsAreFull) {
  struct Case {
    int n;
    std::string units;
    bool arrow_on_last, panel_key;
  };
  // Without units, no panel has a map entry, so there is neither an arrow nor a key. With units,
  // full rows put the arrow on the last map, and a short last row moves it to the panel key.
  const std::vector<Case> cases = {
      {3, "km", true, false}, {4, "km", true, false}, {5, "km", false, true},
      {5, "", false, false},  {4, "", false, false},  {7, "degrees", false, true},
  };
  for (const Case& c : cases) {
    std::vector<VariableSpec> recipes;
    for (int k = 0; k < c.n; ++k) recipes.push_back(recipe("v" + std::to_string(k), "rain", k + 1, "p"));
    const Drawn d = draw(recipes, grid(3, 2), c.units);
    for (int k = 0; k < c.n; ++k) {
      const Json* map = panels(d)[static_cast<std::size_t>(k)].find("map");
      // A map entry is present exactly when units are given.
      EXPECT_EQ(map != nullptr, !c.units.empty());
      const bool arrow = map != nullptr && map->find("northArrow") != nullptr;
      EXPECT_EQ(arrow, c.arrow_on_last && k == c.n - 1) << c.n << c.units << " map " << k;
    }
    EXPECT_EQ(d.doc.find("panelKey") != nullptr, c.panel_key) << c.n << c.units;
  }
}

// ---- size limit and outline --------------------------------------------------

TEST(OutlierMapsLimit, AMillionTilesAreDrawnOneMoreIsLeftOut) {
  // The limit is on cells drawn times maps: 2 x 500000 is drawn, 1 x 1000001
  // and 101 x 9901 are not. The outline keeps 500000 of 600000 cells.
  FieldInput big = grid(1000, 600);
  MapOutline outline;
  outline.inside.assign(big.grid_x.size(), 0);
  // The first 500000 of the 600000 cells are inside the outline.
  for (std::size_t j = 0; j < 500000; ++j) outline.inside[j] = 1;
  outline.inside_count = 500000;
  const std::vector<VariableSpec> two = {recipe("rain_p_b1", "rain", 1, "p"), recipe("rain_n_b1", "rain", 1, "n")};
  {
    Context ctx(1, Mode::normal);
    const std::vector<std::vector<double>> zeros(2, std::vector<double>(big.grid_x.size(), 0.0));
    // 2 maps × 500000 inside cells = 1000000 tiles exactly, which is drawn with no log; counting
    // all 600000 cells would have given 1200000.
    const std::string text = build_outlier_maps(two, zeros, big, &outline, "", ctx);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(ctx.take_logs().empty());
  }
  struct Case {
    int cells, maps;
  };
  // Both cases make 1000001 tiles: 1000001 × 1, and 9901 × 101.
  for (const Case c : {Case{1000001, 1}, Case{9901, 101}}) {
    const FieldInput in = grid(c.cells, 1);
    std::vector<VariableSpec> recipes;
    for (int k = 0; k < c.maps; ++k) recipes.push_back(recipe("v" + std::to_string(k), "rain", k + 1, "p"));
    Context ctx(1, Mode::normal);
    const std::vector<std::vector<double>> zeros(recipes.size(), std::vector<double>(in.grid_x.size(), 0.0));
    // With no outline, every cell counts as a tile; the result is empty, and one log line says
    // why.
    EXPECT_EQ(build_outlier_maps(recipes, zeros, in, nullptr, "km", ctx), "");
    const auto logs = ctx.take_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].en,
              "The maps of the selected variables are left out (more than 1000000 tiles); the variables at the "
              "cells are in the table gridVariables.");
    EXPECT_EQ(logs[0].zh, "入选变量的地图未生成(超过 1000000 个格元图块);格元上的变量见表 gridVariables。");
  }
}

TEST(OutlierMapsLimit, AllCellsOutsideTheBoundaryDrawMapsWithoutTiles) {
  FieldInput in = grid(4, 3);
  // A square far from every cell, so the outline keeps none of them.
  const char* boundary[] = {"POLYGON ((10 10, 11 10, 11 11, 10 11, 10 10))"};
  const MapOutline outline = velmor::charts::clip_to_boundary(boundary, in.grid_x, in.grid_y);
  const Drawn d = draw({recipe("rain_p_b1", "rain", 1, "p")}, in, "", &outline);
  ASSERT_FALSE(d.text.empty());
  const Json& map = panels(d)[0];
  // The map is still drawn, but every data column has no values.
  for (const Json& column : map.find("data")->find("columns")->elements())
    EXPECT_TRUE(column.find("numbers")->elements().empty());
  // map_aspect of no points: 0.5.
  EXPECT_DOUBLE_EQ(map.find("size")->find("height")->number, (95 - 31) * 0.5 + 22);
}

// Each case below throws status 7; this part makes sure that no recipes gives an empty result
// quietly, with no error and no log.
TEST(OutlierMapsLimit, NothingToDrawAndMismatchedListsAreNoDocument) {
  const FieldInput in = grid(3, 2);
  Context ctx(1, Mode::normal);
  EXPECT_EQ(build_outlier_maps({}, {}, in, nullptr, "km", ctx), "");
  EXPECT_TRUE(ctx.take_logs().empty());
  const std::vector<VariableSpec> one = {recipe("rain_p_b1", "rain", 1, "p")};
  struct Case {
    const char* what;
    std::vector<std::vector<double>> values;
  };
  const std::vector<Case> cases = {
      {"no value list", {}},
      {"two value lists for one variable", {std::vector<double>(6, 0.0), std::vector<double>(6, 0.0)}},
      {"a list shorter than the grid", {std::vector<double>(5, 0.0)}},
  };
  for (const Case& c : cases) {
    // The same context is reused, since only the thrown status is checked.
    const velmor::Error e = error_of([&] { build_outlier_maps(one, c.values, in, nullptr, "", ctx); });
    EXPECT_EQ(e.status(), 7) << c.what;
  }
}

}  // namespace
