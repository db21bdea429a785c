/*
 * Tests loading a study-area boundary and a layer's polygons from input tables and turning them
 * into a map outline. Each test checks which grid cells fall inside, which ring texts are drawn,
 * and which bilingual log lines explain the result. Layers builds the in-memory tables with a
 * .geom column of WKT text, numbers or no column at all, and english() drains a Context's log for
 * comparison. Cases cover parameter errors, layers with no usable geometry, holes, boundaries in
 * another coordinate system, the unit-count limit, and the JSON columns built from a finished
 * outline.
 */
#include "charts/outline.hpp"

#include "core/error.hpp"
#include "support/errors.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velmor::charts {
namespace {

using Texts = std::vector<std::optional<std::string>>;

const char* const kSquareWkt = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";

// Input tables built in the test: each layer has one ".geom" column (texts,
// or numbers when asked) or no column at all.
class Layers {
 public:
  enum class Geom { kText, kNumber, kNone };

  // Each row keeps its text and a C pointer to it, null for a missing text, and the number column
  // holds 1.0 per row. A kNone layer still reports its row count but has no columns.
  void add(std::string name, Texts texts, Geom geom = Geom::kText) {
    Layer& l = layers_.emplace_back();
    l.name = std::move(name);
    l.texts = std::move(texts);
    // The pointers stay valid because texts is not changed after this and the Layer never moves
    // inside the deque.
    for (const auto& t : l.texts) l.pointers.push_back(t ? t->c_str() : nullptr);
    l.numbers.assign(l.texts.size(), 1.0);
    l.column.name = ".geom";
    l.column.length = static_cast<std::int64_t>(l.texts.size());
    if (geom == Geom::kText) {
      l.column.type = 4;
      l.column.strings = l.pointers.data();
    } else {
      l.column.type = 0;
      l.column.doubles = l.numbers.data();
    }
    l.table.name = l.name.c_str();
    l.table.n_rows = l.column.length;
    l.table.n_columns = geom == Geom::kNone ? 0 : 1;
    l.table.columns = geom == Geom::kNone ? nullptr : &l.column;
  }

  // Copies each layer's table into one contiguous array, checks it with validate_inputs, then
  // wraps it; the array is rebuilt on every call.
  Inputs inputs() {
    records_.clear();
    for (const Layer& l : layers_) records_.push_back(l.table);
    validate_inputs(records_.data(), static_cast<std::int32_t>(records_.size()));
    return Inputs(records_.data(), static_cast<std::int32_t>(records_.size()));
  }

 private:
  struct Layer {
    std::string name;
    Texts texts;
    std::vector<const char*> pointers;
    std::vector<double> numbers;
    velmor_column column{};
    velmor_table table{};
  };
  std::deque<Layer> layers_;  // stable addresses for the records' pointers
  std::vector<velmor_table> records_;
};

// Returns the English text of every pending log line in order, emptying the context's log.
std::vector<std::string> english(Context& ctx) {
  std::vector<std::string> out;
  for (const LogLine& l : ctx.take_logs()) {
    EXPECT_EQ(l.kind, 0);  // information, never a warning
    out.push_back(l.en);
  }
  return out;
}

TEST(LoadBoundary, BadBoundaryParameterStatuses) {
  Layers layers;
  layers.add("area", {kSquareWkt});
  const Inputs inputs = layers.inputs();
  struct Case {
    const char* params;
    int status;
    const char* en;
    const char* zh;
  };
  // Status 1 is a wrongly typed parameter and status 2 a name with no table. Names match exactly,
  // so "Area" misses "area", and with no layer named "" here the empty name misses too.
  const Case cases[] = {
      {R"({"boundary":5})", 1, "Parameter 'boundary' must be a string.", "参数 'boundary' 必须是字符串。"},
      {R"({"boundary":["area"]})", 1, "Parameter 'boundary' must be a string.", "参数 'boundary' 必须是字符串。"},
      {R"({"boundary":"nope"})", 2, "Input 'nope' is missing.", "缺少输入 'nope'。"},
      {R"({"boundary":""})", 2, "Input '' is missing.", "缺少输入 ''。"},
      {R"({"boundary":"Area"})", 2, "Input 'Area' is missing.", "缺少输入 'Area'。"},
  };
  const std::vector<double> x = {5};
  for (const Case& c : cases) {
    const Params params = Params::parse(c.params);
    // Both entry points must raise the same error and leave no log line behind.
    for (int which = 0; which < 2; ++which) {
      Context ctx(1, Mode::normal);
      SCOPED_TRACE(c.params);
      velmor::testing::expect_error(
          [&] {
            if (which == 0) {
              load_boundary(params, inputs, ctx);
            } else {
              make_map_outline(params, inputs, x, x, ctx, nullptr);
            }
          },
          c.status, c.en, c.zh);
      EXPECT_TRUE(ctx.take_logs().empty());
    }
  }
}

TEST(LoadBoundary, MessagesAndRings) {
  Layers layers;
  // The missing first row is skipped, and the third row is a closed triangle.
  layers.add("area", {std::nullopt, kSquareWkt, "POLYGON ((20 0, 30 0, 30 10, 20 0))"});
  layers.add("bare", {kSquareWkt}, Layers::Geom::kNone);
  layers.add("numeric", {kSquareWkt}, Layers::Geom::kNumber);
  layers.add("points", {"POINT (1 1)", "POINT (2 2)"});
  layers.add("", {kSquareWkt});  // a table may have the empty name
  const Inputs inputs = layers.inputs();
  struct Case {
    const char* params;
    const char* rings;
    const char* message;  // English text of the one message, or "" for none
  };
  // Rings are joined by | and each drops its repeated closing point; "" finds the layer with the
  // empty name. A missing or null boundary is silent, while a layer without a text .geom column
  // and one without polygons each give one message.
  const Case cases[] = {
      {"{}", "", ""},
      {R"({"boundary":null})", "", ""},
      {R"({"boundary":"area"})", "0 0,10 0,10 10,0 10|20 0,30 0,30 10", ""},
      {R"({"boundary":""})", "0 0,10 0,10 10,0 10", ""},
      {R"({"boundary":"bare"})", "", "The boundary layer has no geometry here: the maps draw no outline."},
      {R"({"boundary":"numeric"})", "", "The boundary layer has no geometry here: the maps draw no outline."},
      {R"({"boundary":"points"})", "", "The boundary layer has no polygon: the maps draw no outline."},
  };
  for (const Case& c : cases) {
    Context ctx(1, Mode::normal);
    EXPECT_EQ(load_boundary(Params::parse(c.params), inputs, ctx), c.rings) << c.params;
    const std::vector<std::string> expected =
        *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{};
    EXPECT_EQ(english(ctx), expected) << c.params;
  }

  Context ctx(1, Mode::normal);
  load_boundary(Params::parse(R"({"boundary":"points"})"), inputs, ctx);
  // The Chinese text of the no-polygon message.
  EXPECT_EQ(ctx.take_logs().at(0).zh, "边界图层没有面:地图不画轮廓。");
}

TEST(MakeMapOutline, SquareKeepsCellsInsideAndHoleIsOutside) {
  Layers layers;
  layers.add("area", {kSquareWkt});
  layers.add("holed", {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (4 4, 6 4, 6 6, 4 6, 4 4))"});
  const Inputs inputs = layers.inputs();

  // All cells lie at y 5. x 5 is inside and 15 outside; on the vertical edges, x 0 counts inside
  // while x 10 counts outside.
  const std::vector<double> x = {5, 15, 10, 0};
  const std::vector<double> y = {5, 5, 5, 5};
  Context ctx(1, Mode::normal);
  const auto o = make_map_outline(Params::parse(R"({"boundary":"area"})"), inputs, x, y, ctx, nullptr);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->boundary_rings, "0 0,10 0,10 10,0 10");
  EXPECT_EQ(o->inside, (std::vector<std::uint8_t>{1, 0, 0, 1}));
  EXPECT_EQ(o->inside_count, 2u);
  // No unit layer was passed, so there are no unit rings.
  EXPECT_TRUE(o->unit_rings.empty());
  const std::vector<LogLine> logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].en, "The maps show the 2 of 4 cells inside the boundary; the fields and tables keep them all.");
  EXPECT_EQ(logs[0].zh, "地图显示边界内的 2 个格元(共 4 个);字段和各表保留全部格元。");

  // A point in the hole is outside.
  const std::vector<double> hx = {5, 2, 8};
  const std::vector<double> hy = {5, 2, 8};
  const auto h = make_map_outline(Params::parse(R"({"boundary":"holed"})"), inputs, hx, hy, ctx, nullptr);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->inside, (std::vector<std::uint8_t>{0, 1, 1}));
  EXPECT_EQ(english(ctx), std::vector<std::string>{
                              "The maps show the 2 of 3 cells inside the boundary; the fields and tables keep them all."});

  // Every cell inside: the message still comes.
  const std::vector<double> in = {1, 2};
  ASSERT_TRUE(make_map_outline(Params::parse(R"({"boundary":"area"})"), inputs, in, in, ctx, nullptr));
  EXPECT_EQ(english(ctx), std::vector<std::string>{
                              "The maps show the 2 of 2 cells inside the boundary; the fields and tables keep them all."});
}

TEST(MakeMapOutline, UnusableBoundaryMessages) {
  Layers layers;
  layers.add("degrees", {"POLYGON ((100 30, 101 30, 101 31, 100 31, 100 30))"});
  layers.add("bare", {kSquareWkt}, Layers::Geom::kNone);
  layers.add("points", {"POINT (1 1)"});
  const Inputs inputs = layers.inputs();
  // The boundary lies near 100, 30, while the cells lie in the hundreds of thousands, so no cell
  // can fall inside it.
  const std::vector<double> x = {500000, 510000};  // metres
  const std::vector<double> y = {3300000, 3310000};
  struct Case {
    const char* params;
    const char* message;
  };
  const Case cases[] = {
      {"{}", nullptr},
      {R"({"boundary":"degrees"})",
       "No grid cell lies inside the boundary (is it in another coordinate system?): the maps show every cell."},
      {R"({"boundary":"bare"})", "The boundary layer has no geometry here: the maps show every cell."},
      {R"({"boundary":"points"})", "The boundary layer has no polygon: the maps show every cell."},
  };
  for (const Case& c : cases) {
    Context ctx(1, Mode::normal);
    // Every case, including no boundary at all, yields no outline; only the message differs.
    EXPECT_FALSE(make_map_outline(Params::parse(c.params), inputs, x, y, ctx, nullptr).has_value()) << c.params;
    const std::vector<std::string> expected =
        c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{};
    EXPECT_EQ(english(ctx), expected);
  }

  Context ctx(1, Mode::normal);
  make_map_outline(Params::parse(R"({"boundary":"degrees"})"), inputs, x, y, ctx, nullptr);
  EXPECT_EQ(ctx.take_logs().at(0).zh, "没有格元位于边界内(坐标系是否不同?):地图显示全部格元。");
}

TEST(MakeMapOutline, LayerPolygonsJoinTheOutline) {
  Layers layers;
  layers.add("degrees", {"POLYGON ((100 30, 101 30, 101 31, 100 31, 100 30))"});
  layers.add("area", {"POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))"});
  layers.add("grid", {"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", std::nullopt, "POLYGON ((4 0, 5 0, 5 1, 4 1, 4 0))"});
  layers.add("short", {"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))"});
  const Inputs inputs = layers.inputs();
  const std::vector<double> x = {0.5, 1.5, 4.5};
  const std::vector<double> y = {0.5, 0.5, 0.5};

  // Boundary in other units plus a layer: empty boundary, every row inside.
  Context ctx(1, Mode::normal);
  // The unit polygons come from the grid table, one per row, and its null row stays nullopt so
  // later rows keep their places.
  const auto o = make_map_outline(Params::parse(R"({"boundary":"degrees"})"), inputs, x, y, ctx,
                                  &inputs.table("grid"));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->boundary_rings, "");
  EXPECT_EQ(o->inside, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(o->inside_count, 3u);
  EXPECT_EQ(o->unit_rings, (Texts{"0 0,1 0,1 1,0 1", std::nullopt, "4 0,5 0,5 1,4 1"}));
  EXPECT_EQ(english(ctx).size(), 1u);  // only the "no grid cell" message

  // A usable boundary keeps its mask and gains the units.
  const auto b = make_map_outline(Params::parse(R"({"boundary":"area"})"), inputs, x, y, ctx,
                                  &inputs.table("grid"));
  ASSERT_TRUE(b.has_value());
  // The 0 to 3 square takes x 0.5 and 1.5 but not 4.5.
  EXPECT_EQ(b->inside, (std::vector<std::uint8_t>{1, 1, 0}));
  EXPECT_EQ(b->unit_rings.size(), 3u);
  ctx.take_logs();

  // A unit count that differs from the rows: no units and no message.
  EXPECT_FALSE(make_map_outline(Params::parse("{}"), inputs, x, y, ctx, &inputs.table("short")).has_value());
  EXPECT_TRUE(ctx.take_logs().empty());
}

TEST(LoadLayerPolygons, LimitsAndSilentCases) {
  std::vector<std::string> many;
  // Builds kMaxUnits + 1 identical triangles; at drops the last one to sit exactly at the limit.
  for (std::size_t i = 0; i <= kMaxUnits; ++i) many.push_back("POLYGON ((0 0, 1 0, 1 1, 0 0))");
  Texts over(many.begin(), many.end());
  Texts at(many.begin(), many.end() - 1);
  Layers layers;
  layers.add("over", over);
  layers.add("at", at);
  layers.add("spaced", {" POLYGON ((0 0, 1 0, 1 1, 0 0))"});  // first character only
  layers.add("points", {"POINT (1 1)", "POINT (2 2)"});
  layers.add("empty", {});
  layers.add("numeric", {kSquareWkt}, Layers::Geom::kNumber);
  layers.add("pointish", {"POLYGON EMPTY", "POINT (1 1)", "POINT (2 5)"});
  const Inputs inputs = layers.inputs();

  Context ctx(1, Mode::normal);
  // Over the limit, the layer gives nothing and one information line.
  EXPECT_TRUE(load_layer_polygons(inputs.table("over"), ctx).empty());
  const std::vector<LogLine> logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].en, "The maps do not draw the layer's polygons (more than 100000 units or 500000 vertices).");
  EXPECT_EQ(logs[0].zh, "地图不绘制图层的面(超过 100000 个单元或 500000 个顶点)。");

  // Exactly at the limit, every unit is loaded.
  EXPECT_EQ(load_layer_polygons(inputs.table("at"), ctx).size(), kMaxUnits);
  // The remaining cases give nothing and say nothing; "pointish" parses as
  // points (status 2).
  for (const char* name : {"spaced", "points", "empty", "numeric", "pointish"})
    EXPECT_TRUE(load_layer_polygons(inputs.table(name), ctx).empty()) << name;
  EXPECT_TRUE(ctx.take_logs().empty());
}

TEST(OutlineColumns, BoundaryUnitsAndInsideRows) {
  // An empty ring text gives no columns at all (null), not an empty list.
  EXPECT_EQ(boundary_columns("boundary", "").kind, Json::Kind::null);
  EXPECT_EQ(boundary_columns("b", "0 0,1 0,1 1").dump(),
            R"([{"name":"b","label":{"en":"Study-area boundary","zh":"研究区边界"},"strings":["0 0,1 0,1 1"]}])");

  const Texts two = {"A", "B"};
  // With no boundary rings only the units column is written; with no rings and no units the result
  // is null.
  EXPECT_EQ(map_columns("b", "", two).dump(),
            R"([{"name":"units","label":{"en":"Polygons","zh":"面"},"strings":["A","B"]}])");
  EXPECT_EQ(map_columns("b", "", {}).kind, Json::Kind::null);
  // When both exist, the boundary column comes first.
  EXPECT_EQ(map_columns("b", "R", two).dump(),
            R"([{"name":"b","label":{"en":"Study-area boundary","zh":"研究区边界"},"strings":["R"]},)"
            R"({"name":"units","label":{"en":"Polygons","zh":"面"},"strings":["A","B"]}])");

  MapOutline o;
  o.inside = {1, 0, 1};
  o.inside_count = 2;
  o.unit_rings = {"A", "B", std::nullopt};
  // Unit rings are filtered by the inside mask: B, under a 0, is dropped, and the missing third
  // ring is kept as null.
  EXPECT_EQ(map_columns_for_outline("b", &o).dump(),
            R"([{"name":"units","label":{"en":"Polygons","zh":"面"},"strings":["A",null]}])");
  EXPECT_EQ(map_columns_for_outline("b", nullptr).kind, Json::Kind::null);
}

}  // namespace
}  // namespace velmor::charts
