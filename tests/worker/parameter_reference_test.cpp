// The parameter reference: docs/parameters.md is what the key tables give,
// the tables are well formed and name every registered method, and the
// defaults they state are the ones the methods take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/param_table.hpp"
#include "core/registry.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "support/result_wire.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ParameterReference, TheCommittedFileIsWhatTheKeyTablesGive) {
  const std::string path = std::string(VELMOR_SOURCE_DIR) + "/docs/parameters.md";
  EXPECT_TRUE(read_file(path) == velmor::parameter_reference())
      << "docs/parameters.md is out of date: run `build/release/velmor-run --reference > docs/parameters.md`";
}

TEST(ParameterReference, EveryTableIsWellFormedAndEveryPublicMethodHasOne) {
  const std::set<std::string_view> types = {"string", "strings", "number",  "numbers",
                                            "integer", "integers", "boolean", "choice"};
  std::set<std::string_view> documented;
  for (const velmor::ParamTable& t : velmor::parameter_tables()) {
    documented.insert(t.method);
    EXPECT_NE(velmor::find_method(t.method), nullptr) << t.method;
    EXPECT_FALSE(t.summary.empty() || t.inputs.empty()) << t.method;
    std::set<std::string_view> keys;
    for (const velmor::ParamSpec& p : t.params) {
      EXPECT_TRUE(keys.insert(p.key).second) << t.method << " " << t.step << ": " << p.key << " twice";
      EXPECT_TRUE(types.count(p.type)) << p.key << ": " << p.type;
      EXPECT_FALSE(p.fallback.empty() || p.meaning.empty()) << p.key;
      if (p.type == "choice") {
        EXPECT_FALSE(p.range.empty()) << p.key << " lists no choices";
      }
    }
  }
  for (const velmor::MethodEntry& m : velmor::method_table()) {
    if (!m.hidden) {
      EXPECT_TRUE(documented.count(m.name)) << m.name << " has no parameter table";
    }
  }
  EXPECT_EQ(velmor::parameter_reference("no-such-method"), "");
}

// ------------------------------------------------ defaults as the methods take them

struct Example {
  const char* method;
  const char* step;    // the table's step; empty for a method without steps
  const char* params;  // under examples/
  std::vector<std::pair<const char*, const char*>> inputs;  // name, file under examples/
};

// The shipped examples, except the cv steps of sda and sdo (their forests take
// seconds; their settings are the predict step's, checked on gcf).
const std::vector<Example>& examples() {
  static const std::vector<Example> all = {
      {"opgd", "", "opgd/opgd.json", {{"data", "opgd/opgd.csv"}}},
      {"gcf", "field", "gcf/field.json", {{"grid", "gcf/field.csv"}}},
      {"gcf", "select", "gcf/select.json", {{"grid", "gcf/select_grid.csv"}, {"samples", "gcf/select_samples.csv"}}},
      {"gcf", "predict", "gcf/predict.json", {{"grid", "gcf/select_grid.csv"}, {"samples", "gcf/select_samples.csv"}}},
      {"gc", "", "gc/gc.json", {{"data", "gc/gc.csv"}, {"boundary", "gc/boundary.csv"}}},
      {"lisp", "", "lisp/lisp.json", {{"data", "lisp/lisp.csv"}}},
      {"dsi", "", "dsi/dsi.json", {{"data", "dsi/dsi.csv"}}},
      {"gos", "", "gos/gos_holdout.json", {{"samples", "gos/samples.csv"}}},
      {"sie", "", "sie/sie.json", {{"data", "sie/sie.csv"}}},
      {"sda", "field", "sda/sda.json", {{"samples", "sda/samples.csv"}, {"grid", "sda/grid.csv"}}},
      {"sdo", "field", "sdo/sdo.json", {{"samples", "sdo/samples.csv"}, {"grid", "sdo/grid.csv"}}},
      {"sda", "select", "sda/select.json", {{"samples", "sda/select_samples.csv"}}},
      {"sdo", "select", "sdo/select.json", {{"samples", "sdo/select_samples.csv"}}},
  };
  return all;
}

// Keys left as the example has them: their defaults cost many more trees, or
// (step) the default is inferred from other keys.
bool kept(std::string_view key) {
  return key == "trees" || key == "selectTrees" || key == "B" || key == "step";
}

std::vector<unsigned char> run(const Example& e, const std::string& params) {
  const std::string dir = std::string(VELMOR_SOURCE_DIR) + "/examples/";
  std::vector<velmor::TableBuffer> buffers;
  std::vector<velmor_table> tables;
  for (const auto& [name, file] : e.inputs) buffers.push_back(velmor::read_csv_table(dir + file, name, {}));
  for (const auto& b : buffers) tables.push_back(b.table());
  const velmor_options options{4, 0};
  velmor_result* r = velmor::run_method(e.method, params.c_str(), tables.data(), static_cast<int>(tables.size()),
                                        &options, nullptr, nullptr);
  EXPECT_EQ(r->status, 0) << e.method << " " << e.step << ": " << r->message_en << "\n" << params;
  std::vector<unsigned char> bytes = velmor::testing::result_wire_bytes(*r);
  velmor_result_free(r);
  return bytes;
}

class Defaults : public ::testing::TestWithParam<Example> {};

// Every key that the example leaves out and whose stated default is a JSON
// value: the example with those keys set to their stated defaults gives the
// same result as the example itself.
TEST_P(Defaults, StatedDefaultsAreTheDefaultsTheMethodTakes) {
  const Example& e = GetParam();
  // The select steps read their catalogue by a path relative to the repository root.
  ASSERT_EQ(chdir(VELMOR_SOURCE_DIR), 0);
  const velmor::ParamTable* table = nullptr;
  for (const velmor::ParamTable& t : velmor::parameter_tables()) {
    if (t.method == e.method && t.step == e.step) table = &t;
  }
  ASSERT_NE(table, nullptr);
  const velmor::Json request = velmor::Json::parse(read_file(std::string(VELMOR_SOURCE_DIR) + "/examples/" + e.params));
  velmor::Json with_defaults = velmor::Json::object(), without = velmor::Json::object();
  std::set<std::string> stated;
  for (const velmor::ParamSpec& p : table->params) {
    if (kept(p.key) || request.find(p.key) != nullptr) continue;
    try {
      const velmor::Json value = velmor::Json::parse(p.fallback);
      with_defaults.set(std::string(p.key), value);
      stated.insert(std::string(p.key));
    } catch (const velmor::Error&) {
      // A default in words ("required", "the first input table").
    }
  }
  if (stated.empty()) GTEST_SKIP() << "the example sets every key whose default is a JSON value";
  for (const velmor::Json::Member& m : request.members()) {
    with_defaults.set(m.first, m.second);
    without.set(m.first, m.second);
  }
  EXPECT_TRUE(run(e, with_defaults.dump()) == run(e, without.dump())) << with_defaults.dump();
}

INSTANTIATE_TEST_SUITE_P(Examples, Defaults, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return std::string(info.param.method) + (*info.param.step ? "_" : "") + info.param.step;
                         });

}  // namespace
