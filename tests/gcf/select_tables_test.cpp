// What a selection chose, as tables: "selection", the description of the
// chosen variables from the catalogue with their correlation with the
// response, and "selected_vars" in its three layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "field_support.hpp"
#include "gcf/model/selected_variables.hpp"
#include "support/oracle_csv.hpp"
#include "support/result_lookup.hpp"
#include "support/temp_files.hpp"

namespace {

using velmor::Column;
using velmor::gcf::testing::error_of;
using Texts = std::vector<std::optional<std::string>>;

// Two raw covariates, then the four columns of make_selected.R and one
// candidate that is never chosen.
struct Chosen {
  // The three lists run in parallel: index i gives a variable's name, group and category. columns
  // is indexed the same way.
  velmor::gcf::VariableLists lists;
  std::vector<std::vector<double>> columns;
  // rows maps each sample to a row of the columns, and y holds one response per sample.
  std::vector<std::int64_t> rows;
  std::vector<double> y;
  velmor::gcf::SelectionResult selection;
};

// Columns 2 to 5 come from columns.csv. elev rises by one per row, rain is sin(i), and a_P_geary
// cycles through 0, 1 and 2. The chosen order differs from the list order, so the tests show that
// outputs follow chosen and not the lists.
Chosen chosen_fixture() {
  Chosen c;
  c.lists.names = {"elev", "rain", "a_P_lisa", "a_D_med", "b_P_gc", "b_D_iqr", "a_P_geary"};
  c.lists.groups = {"elev", "rain", "a", "a", "b", "b", "a"};
  c.lists.categories = {"X", "X", "P", "D", "P", "D", "P"};
  const auto cols = velmor::testing::read_csv("gcf/selected/columns.csv");
  c.columns.resize(7);
  for (std::size_t v = 0; v < 4; ++v) c.columns[2 + v] = velmor::testing::column(cols, v);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    c.columns[0].push_back(100.0 + static_cast<double>(i));
    c.columns[1].push_back(std::sin(static_cast<double>(i)));
    c.columns[6].push_back(static_cast<double>(i % 3));
  }
  for (const auto& r : velmor::testing::read_csv("gcf/selected/samples.csv")) {
    c.rows.push_back(std::stoll(r[0]));
    c.y.push_back(velmor::testing::to_double(r[1]));
  }
  auto& s = c.selection;
  s.raw = {"elev", "rain"};
  s.chosen = {"b_D_iqr", "a_P_lisa", "a_D_med", "b_P_gc"};
  s.selected = {"elev", "rain", "b_D_iqr", "a_P_lisa", "a_D_med", "b_P_gc"};
  s.frequency = {{"b_D_iqr", 0.9}, {"a_P_lisa", 0.8}, {"a_P_geary", 0.6}, {"a_D_med", 0.5}, {"b_P_gc", 0.4}};
  // Group-fire keys join a group and a category with one space.
  s.group_fire = {{"b D", 0.95}, {"a P", 0.85}, {"a D", 0.5}};  // no "b P"
  return c;
}

// When no column has the name, a failure is recorded and an empty static column is returned, so
// the caller can go on without a dangling reference.
const Column& column_named(const velmor::Output& o, const std::string& name) {
  for (const Column& c : o.columns)
    if (c.name == name) return c;
  static const Column none;
  ADD_FAILURE() << "no column " << name;
  return none;
}

using velmor::testing::column_names;

// This checks for R's NA real specifically, through velmor_is_na_real.
bool is_na(double v) { return velmor_is_na_real(v); }

// A catalogue file in a directory of its own, removed at the end of the test.
struct CatalogFile {
  // dir must be declared before path, because members are built in declaration order and path's
  // initializer writes into dir.
  velmor::testing::TempDir dir;
  std::string path;
  explicit CatalogFile(const std::string& text) : path(dir.write("catalog.csv", text)) {}
  velmor::Params params() const { return velmor::Params::parse(R"({"catalog": ")" + path + "\"}"); }
};

// Both catalogue objects are alive at once, so each must get a distinct path, and the first must
// keep its own bytes after the second is written.
TEST(GcfSelectionTable, CatalogueFilesAreTheirOwn) {
  // Tests run as processes at the same time: two catalogues alive at once
  // (as in two tests) keep their own texts.
  const CatalogFile a("feature\na\n"), b("feature\nb\n");
  EXPECT_NE(a.path, b.path);
  std::ifstream in(a.path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "feature\na\n");
}

velmor::gcf::SelectedVariables describe(const Chosen& c, const velmor::Params& params) {
  return velmor::gcf::describe_selected_variables(params, c.selection, c.lists, c.columns, c.rows, c.y);
}

// Traced: the rows are the raw names first, then every candidate in frequency order (0.9 down to
// 0.4), including the unchosen a_P_geary. Group and category are looked up in the lists. selected
// is 1 for names in s.selected. Raw rows have NA frequency and NA group fire. A candidate's group
// fire is the value under its "group category" key, so a_P_geary shares "a P"'s 0.85.
TEST(GcfSelectionTable, RawRowsFirstThenEveryCandidate) {
  const Chosen c = chosen_fixture();
  velmor::Result out;
  velmor::gcf::add_selection_tables(out, c.selection, c.lists);
  ASSERT_EQ(out.outputs.size(), 1u);
  const velmor::Output& t = out.outputs[0];
  EXPECT_EQ(t.id, "selection");
  EXPECT_EQ(t.kind, 0);
  EXPECT_EQ(column_names(t),
            (std::vector<std::string>{"variable", "category", "group", "selected", "frequency", "group_fire"}));
  EXPECT_EQ(column_named(t, "variable").string_values,
            (Texts{"elev", "rain", "b_D_iqr", "a_P_lisa", "a_P_geary", "a_D_med", "b_P_gc"}));
  EXPECT_EQ(column_named(t, "category").string_values, (Texts{"X", "X", "D", "P", "P", "D", "P"}));
  EXPECT_EQ(column_named(t, "group").string_values, (Texts{"elev", "rain", "b", "a", "a", "a", "b"}));
  const Column& sel = column_named(t, "selected");
  EXPECT_EQ(sel.type, 2);
  EXPECT_EQ(sel.int_values, (std::vector<std::int32_t>{1, 1, 1, 1, 0, 1, 1}));  // a_P_geary was not chosen
  const std::vector<double>& freq = column_named(t, "frequency").double_values;
  const std::vector<double>& fire = column_named(t, "group_fire").double_values;
  ASSERT_EQ(freq.size(), 7u);
  ASSERT_EQ(fire.size(), 7u);
  for (int i : {0, 1}) {
    EXPECT_TRUE(is_na(freq[i]));
    EXPECT_TRUE(is_na(fire[i]));
  }
  EXPECT_EQ(std::vector<double>(freq.begin() + 2, freq.end()), (std::vector<double>{0.9, 0.8, 0.6, 0.5, 0.4}));
  // "b P" is not among the group fires: 0.
  EXPECT_EQ(std::vector<double>(fire.begin() + 2, fire.end()), (std::vector<double>{0.95, 0.85, 0.85, 0.5, 0}));
}

// "v" is listed twice, so its second entry (g2, D) gives the key "g2 D" and 0.7. "ghost" is in no
// list, so it gets empty texts, the key " " and 0.2. s.selected is empty, so both rows have
// selected 0, and with no raw names there are only these two rows.
TEST(GcfSelectionTable, NamesOutsideTheListsAndRepeatedNames) {
  velmor::gcf::VariableLists lists;
  lists.names = {"v", "w", "v"};
  lists.groups = {"g1", "g", "g2"};
  lists.categories = {"P", "D", "D"};
  velmor::gcf::SelectionResult s;
  s.frequency = {{"v", 1}, {"ghost", 0.5}};
  s.group_fire = {{"g2 D", 0.7}, {" ", 0.2}};
  velmor::Result out;
  velmor::gcf::add_selection_tables(out, s, lists);
  const velmor::Output& t = out.outputs[0];
  // The last listing of a name counts; an unlisted name has empty texts and
  // the group key " ".
  EXPECT_EQ(column_named(t, "group").string_values, (Texts{"g2", ""}));
  EXPECT_EQ(column_named(t, "category").string_values, (Texts{"D", ""}));
  EXPECT_EQ(column_named(t, "group_fire").double_values, (std::vector<double>{0.7, 0.2}));
  EXPECT_EQ(column_named(t, "selected").int_values, (std::vector<std::int32_t>{0, 0}));
}

// With no catalogue, entries follow the chosen order, their texts are empty and buffer and tau are
// NA. groups lists the distinct groups in list order: elev, rain, a, b.
TEST(GcfSelectedVariables, WithoutCatalogue) {
  const Chosen c = chosen_fixture();
  const velmor::gcf::SelectedVariables d = describe(c, velmor::Params::parse("{}"));
  const auto oracle = velmor::testing::read_csv("gcf/selected/r.csv");
  ASSERT_EQ(d.entries.size(), 4u);
  const char* order[] = {"b_D_iqr", "a_P_lisa", "a_D_med", "b_P_gc"};
  for (std::size_t k = 0; k < 4; ++k) {
    const velmor::gcf::SelectedVariable& e = d.entries[k];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, order[k]);
    EXPECT_TRUE(e.op.empty() && e.scale.empty() && e.sign.empty());
    EXPECT_TRUE(is_na(e.buffer));
    EXPECT_TRUE(is_na(e.tau));
    // If the oracle has no row for the name, the expected value stays 0.
    double want = 0;
    for (const auto& row : oracle)
      if (row[0] == e.name) want = velmor::testing::to_double(row[1]);
    // R's cor(y, x); NA for the constant and the missing column. 4 ulps.
    if (is_na(want)) {
      EXPECT_TRUE(is_na(e.r)) << e.r;
    } else {
      // The tolerance is four units of 2^-52 relative to the R value.
      EXPECT_NEAR(e.r, want, 4 * std::ldexp(1.0, -52) * std::fabs(want));
    }
  }
  EXPECT_EQ(d.entries[0].group, "b");
  EXPECT_EQ(d.entries[0].category, "D");
  EXPECT_TRUE(d.buffers.empty());
  EXPECT_EQ(d.groups, (std::vector<std::string>{"elev", "rain", "a", "b"}));
}

// The blank line is skipped. The row for "nobody", which is in no list, gives no entry.
TEST(GcfSelectedVariables, CatalogueTextsAndNumbers) {
  const CatalogFile file(
      "feature,group,category,operator,scale,sign,buffer,tau\n"
      "a_P_lisa,a,P,lisa,fine,p,150,0.25\n"
      "a_D_med,a,D,NA,broad,na,na,NA\n"
      "\n"
      "b_P_gc,b,P,\"NA\",fine,n,inf,\n"
      "b_D_iqr,b,D,iqr,broad,n, 1e3abc,0x10\n"
      "elev,elev,X,,,,900,\n"
      "a_P_geary,a,P,geary,broad,p,450,0.5\n"
      "nobody,z,P,lisa,fine,p,75,0.1\n"
      "a_P_lisa,a,P,lisa2\n");
  const Chosen c = chosen_fixture();
  const velmor::gcf::SelectedVariables d = describe(c, file.params());
  ASSERT_EQ(d.entries.size(), 4u);
  struct Want {
    const char* name;
    const char* op;
    const char* scale;
    const char* sign;
    double buffer, tau;  // NAN for R's NA
  } want[] = {
      {"b_D_iqr", "iqr", "broad", "n", 1000, 16},     // strtod's leading parts
      {"a_P_lisa", "lisa2", "fine", "p", 150, 0.25},  // the later row overwrites what it holds
      {"a_D_med", "", "broad", "na", 0, NAN},         // "NA" is absent, "na" a text and 0
      {"b_P_gc", "", "fine", "n", INFINITY, NAN},     // a quoted "NA" too
  };
  for (std::size_t k = 0; k < 4; ++k) {
    const velmor::gcf::SelectedVariable& e = d.entries[k];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, want[k].name);
    EXPECT_EQ(e.op, want[k].op);
    EXPECT_EQ(e.scale, want[k].scale);
    EXPECT_EQ(e.sign, want[k].sign);
    if (std::isnan(want[k].buffer)) {
      EXPECT_TRUE(is_na(e.buffer));
    } else {
      EXPECT_EQ(e.buffer, want[k].buffer);
    }
    if (std::isnan(want[k].tau)) {
      EXPECT_TRUE(is_na(e.tau));
    } else {
      EXPECT_EQ(e.tau, want[k].tau);
    }
  }
  // Finite radii of the non-X variables, the unchosen one included; elev's
  // 900, the unknown variable's 75 and the infinite one stay out.
  EXPECT_EQ(d.buffers, (std::vector<double>{0, 150, 450, 1000}));
}

TEST(GcfSelectedVariables, CatalogueFilesThatGiveNothingOrFail) {
  const Chosen c = chosen_fixture();
  // The cases are a header with no rows, an empty file, blank lines only, and a header whose first
  // name is empty. Each gives four entries with empty texts and no radii, without an error.
  for (const char* text : {"feature,operator,buffer\n", "", "\n\n", ",\nb_D_iqr,x\n"}) {
    SCOPED_TRACE(text);
    const CatalogFile file(text);
    const velmor::gcf::SelectedVariables d = describe(c, file.params());
    ASSERT_EQ(d.entries.size(), 4u);
    EXPECT_TRUE(d.entries[0].op.empty());
    EXPECT_TRUE(d.buffers.empty());
  }
  {
    // The open quote runs to the end of the file, so reading fails with status 2, and the message
    // starts with "CSV: unterminated quote".
    const CatalogFile broken("feature,operator\n\"b_D_iqr,lisa\n");
    const velmor::Error e = error_of([&] { describe(c, broken.params()); });
    EXPECT_EQ(e.status(), 2);
    EXPECT_EQ(std::string(e.what()).rfind("CSV: unterminated quote", 0), 0u) << e.what();
  }
  // The temporary directory exists but holds no such file, so only the open itself fails.
  const velmor::testing::TempDir empty;
  const std::string missing = empty.path("no_such_catalog.csv");
  const velmor::Error open = error_of(
      [&] { describe(c, velmor::Params::parse(R"({"catalog": ")" + missing + "\"}")); });
  EXPECT_EQ(open.status(), 2);
  EXPECT_EQ(std::string(open.what()), "Cannot open file '" + missing + "'.");
  // A non-string catalogue is a parameter error with status 1, unlike the file errors, which give
  // status 2.
  const velmor::Error type = error_of([&] { describe(c, velmor::Params::parse(R"({"catalog": 3})")); });
  EXPECT_EQ(type.status(), 1);
  EXPECT_STREQ(type.what(), "Parameter 'catalog' must be a string.");
  // A null counts as absent.
  EXPECT_TRUE(describe(c, velmor::Params::parse(R"({"catalog": null})")).entries[0].op.empty());
}

// Each edit makes the lists, columns, rows or responses disagree. describe must then fail with
// status 7 and the internal-error prefix in both languages.
TEST(GcfSelectedVariables, ListsThatDisagreeAreAnInternalError) {
  struct Case {
    const char* what;
    void (*edit)(Chosen&);
  } cases[] = {
      {"a chosen name without a column", [](Chosen& c) { c.columns.pop_back(); c.columns.pop_back(); }},
      {"a chosen name not in the lists", [](Chosen& c) { c.selection.selected.push_back("ghost");
                                                         c.selection.frequency.emplace_back("ghost", 0.1); }},
      {"a sample row outside the columns", [](Chosen& c) { c.rows[0] = 14; }},
      {"fewer responses than rows", [](Chosen& c) { c.y.pop_back(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Chosen c = chosen_fixture();
    k.edit(c);
    const velmor::Error e = error_of([&] { describe(c, velmor::Params::parse("{}")); });
    EXPECT_EQ(e.status(), 7);
    EXPECT_EQ(std::string(e.what()).rfind("Internal error: ", 0), 0u) << e.what();
    EXPECT_EQ(e.zh().rfind("内部错误", 0), 0u) << e.zh();
  }
}

// The entry fields are name, group, category, operator, scale, sign, buffer, tau and r, and the
// covariate column comes from the group. "op", "tau" and "sign" each pick a column set. "Tau"
// differs only in case and gives the "op" columns.
TEST(GcfSelectedVarsTable, ThreeLayouts) {
  velmor::gcf::SelectedVariables s;
  s.entries.push_back({"a_P_lisa", "a", "P", "lisa", "fine", "p", 150, 0.25, 0.5});
  s.entries.push_back({"b_D_iqr", "b", "", "", "", "", velmor_na_real(), velmor_na_real(), -0.25});
  struct Case {
    const char* layout;
    std::vector<std::string> columns;
  } cases[] = {
      {"op", {"variable", "covariate", "category", "operator", "scale", "r"}},
      {"tau", {"variable", "covariate", "buffer", "tau", "r"}},
      {"sign", {"variable", "covariate", "sign", "buffer", "r"}},
      {"Tau", {"variable", "covariate", "category", "operator", "scale", "r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    velmor::Result out;
    velmor::gcf::add_selected_vars_table(out, s, c.layout);
    ASSERT_EQ(out.outputs.size(), 1u);
    const velmor::Output& t = out.outputs[0];
    EXPECT_EQ(t.id, "selected_vars");
    EXPECT_EQ(column_names(t), c.columns);
    EXPECT_EQ(column_named(t, "variable").string_values, (Texts{"a_P_lisa", "b_D_iqr"}));
    EXPECT_EQ(column_named(t, "covariate").string_values, (Texts{"a", "b"}));
    EXPECT_EQ(column_named(t, "r").double_values, (std::vector<double>{0.5, -0.25}));
    // Empty texts become null cells in text columns, and NA numbers stay NA.
    for (const Column& col : t.columns) {
      const std::string& n = col.name;
      if (n == "category") {
        EXPECT_EQ(col.string_values, (Texts{"P", std::nullopt}));
      } else if (n == "operator") {
        EXPECT_EQ(col.string_values, (Texts{"lisa", std::nullopt}));
      } else if (n == "scale") {
        EXPECT_EQ(col.string_values, (Texts{"fine", std::nullopt}));
      } else if (n == "sign") {
        EXPECT_EQ(col.string_values, (Texts{"p", std::nullopt}));
      } else if (n == "tau") {
        EXPECT_EQ(col.double_values[0], 0.25);
        EXPECT_TRUE(is_na(col.double_values[1]));
      } else if (n == "buffer") {
        EXPECT_EQ(col.double_values[0], 150);
        EXPECT_TRUE(is_na(col.double_values[1]));
      }
    }
  }
  // An empty description still gives the six "op" columns, each of length zero.
  velmor::Result empty;
  velmor::gcf::add_selected_vars_table(empty, velmor::gcf::SelectedVariables{}, "op");
  ASSERT_EQ(empty.outputs[0].columns.size(), 6u);
  for (const Column& col : empty.outputs[0].columns) EXPECT_EQ(col.size(), 0u) << col.name;
}

}  // namespace
