// velmor-run, the developer's request tool, on the shipped example.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/number_text.hpp"
#include "core/table_file.hpp"
#include "support/temp_files.hpp"
#include "support/velmor_run_tool.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using velmor::testing::run_tool;
using velmor::testing::tool_path;
using velmor::testing::ToolRun;

TEST(VelmorRun, RunsTheShippedExampleThroughTheWorker) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  ToolRun r = run_tool("__example_mean '{\"na_rm\":true}' data=examples/example_mean.csv");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"status\": \"VELMOR_OK\""), std::string::npos) << r.out;
  // Means of the example's columns without their NA: 471.75 / 4 and 3320.75 / 4.
  EXPECT_NE(r.out.find("\"mean\": [117.9375,830.1875]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"zh\": \"已计算 2 个字段的均值。\""), std::string::npos) << r.out;

  r = run_tool("__example_mean '{\"columns\":\"site\"}' data=examples/example_mean.csv");
  EXPECT_EQ(r.exit_code, 1);  // a result whose status is not 0
  EXPECT_NE(r.out.find("VELMOR_E_INVALID_INPUT"), std::string::npos) << r.out;

  r = run_tool("__example_mean '{}' data=examples/no-such-file.csv");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
}

TEST(VelmorRun, RunsTheGcExampleThroughTheWorker) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const std::string request =
      "gc \"$(cat examples/gc/gc.json)\" data=examples/gc/gc.csv boundary=examples/gc/boundary.csv";
  const ToolRun r = run_tool(request);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"status\": \"VELMOR_OK\""), std::string::npos) << r.out;
  // Six rows miss a value: three in elev, four in ndvi, one of them in both.
  EXPECT_NE(r.out.find("GC: 494 points (6 dropped), k = 6, geocomplexity package variant."), std::string::npos);
  for (const char* key : {"\"curves_1\"", "\"curves_2\"", "\"gcmaps\"", "\"GC_ndvi\"", "\"bin_curve\""}) {
    EXPECT_NE(r.out.find(key), std::string::npos) << key;
  }
  // The exact serial path on one thread writes the same result.
  const ToolRun exact = run_tool(request + " --threads 1 --mode 1");
  EXPECT_EQ(exact.exit_code, 0);
  EXPECT_EQ(exact.out, r.out);
}

TEST(VelmorRun, RefusesACsvWhoseHeaderRepeatsAName) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  char path[] = "/tmp/velmor-run-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string csv = "a,b,a\n1,2,3\n4,5,6\n";
  ASSERT_EQ(write(fd, csv.data(), csv.size()), static_cast<ssize_t>(csv.size()));
  close(fd);
  const ToolRun r = run_tool("__example_mean '{}' data=" + std::string(path), true);
  unlink(path);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("the header repeats the column name 'a' (columns 1 and 3)"), std::string::npos) << r.out;
}

// Reading a large CSV and sending the request take seconds before the
// worker's first record: velmor-run says so on standard error first, in the
// look of the records, and the worker's records follow up to "done".
TEST(VelmorRun, SaysWhatItDoesBeforeTheWorkersFirstRecord) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  const ToolRun r = run_tool("__example_mean '{\"na_rm\":true}' data=examples/example_mean.csv", true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::size_t reading = r.out.find("[------------------------------]   0% reading examples/example_mean.csv\n");
  const std::size_t sending = r.out.find("[------------------------------]   0% sending the request\n");
  const std::size_t done = r.out.find("[##############################] 100% done");
  ASSERT_NE(reading, std::string::npos) << r.out;
  ASSERT_NE(sending, std::string::npos) << r.out;
  ASSERT_NE(done, std::string::npos) << r.out;
  EXPECT_LT(reading, sending);
  EXPECT_LT(sending, done);
}

TEST(VelmorRun, HelpPrintsTheMethodsParameters) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  ToolRun r = run_tool("gc --help");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("| `vars` | strings | required |"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("## opgd"), std::string::npos);
  r = run_tool("sda --help");
  for (const char* s : {"## sda field step", "## sda select step", "## sda cv step"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  }
  r = run_tool("nosuch --help");
  EXPECT_EQ(r.exit_code, 2);
}


// CSV files as spreadsheets and other programs export them: quoted numbers
// read as numbers, another separator or decimal commas are named, and the cell
// that made a numeric column text is named with its data row.
TEST(VelmorRun, ReadsRealCsvExportsAndSaysWhatKeepsThemFromReading) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  struct Case {
    const char* label;
    const char* csv;
    const char* columns;  // the example method's "columns"
    int exit_code;
    std::vector<const char*> said;  // on standard output or error
    const char* not_said = nullptr;
  };
  const Case cases[] = {
      {"every field quoted", "\"lon\",\"v\"\n\"-86.641472\",\"1\"\n\"-86.1\",\"2\"\n", "[\"lon\", \"v\"]", 0,
       {"\"mean\": [-86.370735999999994,1.5]"}},
      {"semicolons", "lon;lat;Ni\n-86.6;32.5;1\n-86.1;32.7;2\n", "[\"Ni\"]", 2,
       {"the header holds semicolons and no comma: the file seems separated by semicolons;"}},
      {"semicolons and decimal commas", "lon;lat;Ni\n-86,6;32,5;1\n", "[\"Ni\"]", 2,
       {"data row 1 has 3 cells, the header has 1.",
        "the file seems separated by semicolons, with decimal commas in its numbers;"}},
      {"tabs", "lon\tlat\tNi\n-86.6\t32.5\t1\n", "[\"Ni\"]", 2, {"the file seems separated by tabs;"}},
      {"decimal commas, quoted", "lon,x\n1,\"1,5\"\n2,\"2,25\"\n", "[\"x\"]", 1,
       {"column 'x' is read as text: data row 1 holds '1,5' (a decimal comma?"}},
      {"N/A", "lon,x\n1,1\n2,N/A\n3,2\n", "[\"x\"]", 1, {"column 'x' is read as text: data row 2 holds 'N/A'"}},
      {"a dash", "lon,x\n1,1\n2,2\n3,-\n", "[\"x\"]", 1, {"column 'x' is read as text: data row 3 holds '-'"}},
      {"a unit", "lon,x\n1,12.3 mg\n2,1 mg\n", "[\"x\"]", 1,
       {"column 'x' is read as text: data row 1 holds '12.3 mg' (a unit after the number?"}},
      {"thousands", "lon,x\n1,\"1,234.5\"\n2,2\n", "[\"x\"]", 1,
       {"column 'x' is read as text: data row 1 holds '1,234.5' (thousands separators?"}},
      // A text column that the run does not blame and that holds no number
      // is text on purpose.
      {"a name column", "name,v\nAlabama,1\nAlaska,2\n", "[\"v\"]", 0, {"\"mean\": [1.5]"}, "is read as text"},
  };
  for (const Case& c : cases) {
    velmor::testing::TempDir dir;
    const std::string path = dir.write("data.csv", c.csv);
    const ToolRun r = run_tool("__example_mean '{\"columns\": " + std::string(c.columns) + "}' data=" + path, true);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.label << "\n" << r.out;
    for (const char* s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << c.label << ": " << s << "\n" << r.out;
    if (c.not_said) {
      EXPECT_EQ(r.out.find(c.not_said), std::string::npos) << c.label << "\n" << r.out;
    }
  }
}

// The lines of a text file.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// --tables writes each output as CSV: a table as it is, fields after the
// columns of their input row by row; the files serve the next step as they
// are: the sdo field step's variables and catalogue feed its select step.
TEST(VelmorRun, TablesWritesTheOutputsAsCsvAndTheFieldStepChainsToSelect) {
  if (access(tool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "velmor-run is not built";
  velmor::testing::TempDir dir;
  const std::string out = dir.path("field");
  const ToolRun field = run_tool("sdo \"$(cat examples/sdo/sdo.json)\" samples=examples/sdo/samples.csv "
                                 "grid=examples/sdo/grid.csv --tables " + out);
  ASSERT_EQ(field.exit_code, 0) << field.out;
  for (const char* name : {"variables.csv", "catalog.csv"}) {
    EXPECT_TRUE(std::filesystem::exists(out + "/" + name)) << name;
  }
  // The samples' own columns first, then the fields, one line per sample.
  const std::vector<std::string> variables = lines_of(out + "/variables.csv");
  ASSERT_EQ(variables.size(), 301u);
  EXPECT_EQ(variables[0].rfind("\"x\",\"y\",\"elev\",\"yield\",\"rain\",\"elev_p_b5\"", 0), 0u) << variables[0];
  // The written fields read back as the result holds them, bit for bit.
  velmor::TableReadOptions options;
  options.quoted_numbers = true;
  const velmor::TableBuffer back = velmor::read_csv_table(out + "/variables.csv", "samples", options);
  const std::size_t at = field.out.find("\"elev_p_b15\": [");
  ASSERT_NE(at, std::string::npos);
  std::istringstream shown(field.out.substr(at + 15, field.out.find(']', at) - at - 15));
  const velmor::Column* column = nullptr;
  for (const velmor::Column& c : back.columns()) {
    if (c.name == "elev_p_b15") column = &c;
  }
  ASSERT_NE(column, nullptr);
  ASSERT_EQ(column->type, 0);
  std::string cell;
  for (std::size_t i = 0; std::getline(shown, cell, ','); ++i) {
    double v = 0;
    ASSERT_TRUE(velmor::parse_double(cell, v)) << cell;
    ASSERT_LT(i, column->double_values.size());
    EXPECT_EQ(column->double_values[i], v) << i;
  }
  const std::vector<std::string> catalog = lines_of(out + "/catalog.csv");
  ASSERT_FALSE(catalog.empty());
  EXPECT_EQ(catalog[0].rfind("\"feature\",\"group\",\"category\"", 0), 0u) << catalog[0];

  const ToolRun select = run_tool("sdo \"$(sed 's|examples/sdo/select_catalog.csv|" + out +
                                  "/catalog.csv|' examples/sdo/select.json)\" samples=" + out +
                                  "/variables.csv --tables " + dir.path("select"));
  EXPECT_EQ(select.exit_code, 0) << select.out;
  EXPECT_NE(select.out.find("299 samples from 300 records (1 without y, 0 without a location)."), std::string::npos)
      << select.out;
  EXPECT_TRUE(std::filesystem::exists(dir.path("select") + "/selection.csv"));
}

}  // namespace
