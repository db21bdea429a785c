// Every method whose result rests on distances refuses a layer whose points
// all lie at one location, with the same status and texts, whichever step and
// layer it is; the shipped example requests are run on their own tables with
// the coordinates of one layer set to the values of its first row.
#include "core/error.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace one_place_test {

using velmor::Column;
using velmor::TableBuffer;

const std::string kExamples = std::string(VELMOR_SOURCE_DIR) + "/examples/";

struct Table {
  const char* name;   // the table's name in the request
  const char* file;   // under examples/
  bool at_one_place;  // its coordinates are set to those of its first row
};

struct Case {
  const char* label;
  const char* method;
  const char* params;  // a file under examples/
  std::vector<Table> tables;
  const char* layer;   // the refused layer and its coordinate fields
  const char* x;
  const char* y;
  int points;          // the points at the one place (after the dropped rows)
};

bool is_coordinate(const std::string& name, const char* x, const char* y) { return name == x || name == y; }

// The table with its coordinate columns x and y set to their first row's values.
TableBuffer flattened(const TableBuffer& t, const char* x, const char* y) {
  std::vector<Column> columns = t.columns();
  for (Column& c : columns) {
    if (!is_coordinate(c.name, x, y)) continue;
    const double first = c.double_values.at(0);
    for (double& v : c.double_values) v = first;
  }
  return TableBuffer(t.name(), std::move(columns));
}

// The example's parameters, with catalogue paths made absolute.
std::string read_params(const char* file) {
  std::ifstream in(kExamples + file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = text.find("\"examples/"); at != std::string::npos; at = text.find("\"examples/", at + 1))
    text.replace(at + 1, 9, kExamples);
  return text;
}

struct Outcome {
  int status = 0;
  std::string en, zh;
};

Outcome run(const char* method, const std::string& params, const std::vector<TableBuffer>& tables) {
  std::vector<velmor_table> records;
  for (const TableBuffer& t : tables) records.push_back(t.table());
  const velmor_options options{1, 0};
  velmor_result* r = velmor::run_method(method, params.c_str(), records.data(), static_cast<int>(records.size()),
                                        &options, nullptr, nullptr);
  Outcome o{r->status, r->message_en, r->message_zh};
  velmor_result_free(r);
  return o;
}

std::string english(const Case& c) {
  return "All " + std::to_string(c.points) + " points of layer '" + c.layer +
         "' are at one place: the coordinate fields '" + c.x + "' and '" + c.y +
         "' hold the same values in every row used, so every distance between the points is 0 and the result would "
         "not rest on their locations. Check the coordinates (an export or a join may have lost them); at least two "
         "different locations are needed.";
}

std::string chinese(const Case& c) {
  return std::string("图层“") + c.layer + "”的全部 " + std::to_string(c.points) + " 个点位于同一位置:坐标字段“" + c.x +
         "”和“" + c.y +
         "”在所用的每一行中取值相同,点间距离全为 0,结果将与位置无关。请检查坐标(导出或连接时可能丢失了坐标);"
         "至少需要两个不同的位置。";
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // k nearest neighbours of every point.
      {"gc", "gc", "gc/gc.json", {{"data", "gc/gc.csv", true}, {"boundary", "gc/boundary.csv", false}},
       "data", "lon", "lat", 494},
      // Neighbours, Moran's I and the local windows.
      {"dsi", "dsi", "dsi/dsi.json", {{"data", "dsi/dsi.csv", true}}, "data", "lon", "lat", 394},
      // Buffers, neighbours and local variograms over the grid.
      {"gcf field", "gcf", "gcf/field.json", {{"grid", "gcf/field.csv", true}}, "grid", "x", "y", 1600},
      // Samples meet the grid by position; the spatial blocks lie on the grid.
      {"gcf select, samples", "gcf", "gcf/select.json",
       {{"grid", "gcf/select_grid.csv", false}, {"samples", "gcf/select_samples.csv", true}}, "samples", "x", "y",
       153},
      {"gcf select, grid", "gcf", "gcf/select.json",
       {{"grid", "gcf/select_grid.csv", true}, {"samples", "gcf/select_samples.csv", false}}, "grid", "x", "y", 400},
      {"gcf predict, samples", "gcf", "gcf/predict.json",
       {{"grid", "gcf/select_grid.csv", false}, {"samples", "gcf/select_samples.csv", true}}, "samples", "x", "y",
       153},
      {"gcf predict, grid", "gcf", "gcf/predict.json",
       {{"grid", "gcf/select_grid.csv", true}, {"samples", "gcf/select_samples.csv", false}}, "grid", "x", "y", 400},
      // The variables come from the grid cells within a distance of a sample.
      {"sda field, samples", "sda", "sda/sda.json",
       {{"samples", "sda/samples.csv", true}, {"grid", "sda/grid.csv", false}}, "samples", "x", "y", 300},
      {"sda field, grid", "sda", "sda/sda.json",
       {{"samples", "sda/samples.csv", false}, {"grid", "sda/grid.csv", true}}, "grid", "x", "y", 20000},
      {"sdo field, samples", "sdo", "sdo/sdo.json",
       {{"samples", "sdo/samples.csv", true}, {"grid", "sdo/grid.csv", false}}, "samples", "x", "y", 300},
      {"sdo field, grid", "sdo", "sdo/sdo.json",
       {{"samples", "sdo/samples.csv", false}, {"grid", "sdo/grid.csv", true}}, "grid", "x", "y", 20000},
      // The selection's spatial blocks lie on the usable samples.
      {"sda select", "sda", "sda/select.json", {{"samples", "sda/select_samples.csv", true}}, "samples", "x", "y",
       299},
      {"sdo select", "sdo", "sdo/select.json", {{"samples", "sdo/select_samples.csv", true}}, "samples", "x", "y",
       299},
      // The cv step also generates the variables at every grid cell.
      {"sda cv, samples", "sda", "sda/cv.json",
       {{"samples", "sda/select_samples.csv", true}, {"grid", "sda/grid.csv", false}}, "samples", "x", "y", 299},
      {"sda cv, grid", "sda", "sda/cv.json",
       {{"samples", "sda/select_samples.csv", false}, {"grid", "sda/grid.csv", true}}, "grid", "x", "y", 20000},
      {"sdo cv, samples", "sdo", "sdo/cv.json",
       {{"samples", "sdo/select_samples.csv", true}, {"grid", "sdo/grid.csv", false}}, "samples", "x", "y", 299},
      {"sdo cv, grid", "sdo", "sdo/cv.json",
       {{"samples", "sdo/select_samples.csv", false}, {"grid", "sdo/grid.csv", true}}, "grid", "x", "y", 20000},
  };
  return all;
}

TEST(OnePlace, EveryMethodOnDistancesRefusesALayerAtOneLocation) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    std::vector<TableBuffer> tables;
    for (const Table& t : c.tables) {
      TableBuffer read = velmor::read_csv_table(kExamples + t.file, t.name, {});
      tables.push_back(t.at_one_place ? flattened(read, c.x, c.y) : std::move(read));
    }
    const Outcome o = run(c.method, read_params(c.params), tables);
    EXPECT_EQ(o.status, velmor::VELMOR_E_INVALID_INPUT);
    EXPECT_EQ(o.en, english(c));
    EXPECT_EQ(o.zh, chinese(c));
  }
}

// A point elsewhere on a row that is dropped leaves the others at one place;
// on a row that is kept, the layer has two locations and the run goes on.
TEST(OnePlace, OnlyTheRowsUsedCount) {
  const TableBuffer read = velmor::read_csv_table(kExamples + "gc/gc.csv", "data", {});
  const std::string params = R"({"vars": ["elev"], "k": 6})";
  for (const bool dropped : {true, false}) {
    SCOPED_TRACE(dropped ? "the other place is dropped" : "the other place is kept");
    std::vector<Column> columns = flattened(read, "lon", "lat").columns();
    for (Column& c : columns) {
      if (c.name == "lon") c.double_values[1] += 0.5;
      if (c.name == "elev" && dropped) c.double_values[1] = std::nan("");
    }
    const std::vector<TableBuffer> tables{TableBuffer("data", std::move(columns))};
    const Outcome o = run("gc", params, tables);
    if (dropped) {
      EXPECT_EQ(o.status, velmor::VELMOR_E_INVALID_INPUT);
      EXPECT_EQ(o.en.substr(0, o.en.find(':')), "All 496 points of layer 'data' are at one place");
    } else {
      EXPECT_EQ(o.status, velmor::VELMOR_OK) << o.en;
    }
  }
}

}  // namespace one_place_test
