// The parameter reference: docs/parameters.md is what the key tables give,
// the tables are well formed and name every registered method, the defaults
// they state are the ones the methods take, and every bound and choice they
// state is the one the method tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"
#include "core/param_table.hpp"
#include "core/params.hpp"
#include "core/registry.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "support/result_wire.hpp"
#include "support/text_file.hpp"

namespace {

using velmor::testing::read_text;

TEST(ParameterReference, TheCommittedFileIsWhatTheKeyTablesGive) {
  const std::string path = std::string(VELMOR_SOURCE_DIR) + "/docs/parameters.md";
  EXPECT_TRUE(read_text(path) == velmor::parameter_reference())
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
        EXPECT_FALSE(p.choices.empty()) << p.key << " lists no choices";
      }
      if (!p.choices.empty()) {
        EXPECT_TRUE(p.type == "choice" || p.type == "strings" || p.type == "number") << p.key;
        EXPECT_EQ(velmor::join_choices(p, ", "), p.choices) << p.key << ": choices are joined by \", \"";
      }
      if (!p.bounds.any()) {
        EXPECT_TRUE(p.type == "number" || p.type == "numbers" || p.type == "integer" || p.type == "integers")
            << p.key;
      }
      EXPECT_EQ(velmor::range_text(p).empty(), false) << p.key;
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

// The example's input tables and the records that point into them.
struct ExampleTables {
  std::vector<velmor::TableBuffer> buffers;
  std::vector<velmor_table> tables;
};

ExampleTables read_tables(const Example& e) {
  const std::string dir = std::string(VELMOR_SOURCE_DIR) + "/examples/";
  ExampleTables out;
  for (const auto& [name, file] : e.inputs) out.buffers.push_back(velmor::read_csv_table(dir + file, name, {}));
  for (const auto& b : out.buffers) out.tables.push_back(b.table());
  return out;
}

// The example's table, or null.
const velmor::ParamTable* table_of(const Example& e) {
  for (const velmor::ParamTable& t : velmor::parameter_tables()) {
    if (t.method == e.method && t.step == e.step) return &t;
  }
  return nullptr;
}

velmor::Json request_of(const Example& e) {
  return velmor::Json::parse(read_text(std::string(VELMOR_SOURCE_DIR) + "/examples/" + e.params));
}

std::vector<unsigned char> run(const Example& e, const std::string& params) {
  const ExampleTables in = read_tables(e);
  const velmor_options options{4, 0};
  velmor_result* r = velmor::run_method(e.method, params.c_str(), in.tables.data(), static_cast<int>(in.tables.size()),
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
  const velmor::ParamTable* table = table_of(e);
  ASSERT_NE(table, nullptr);
  const velmor::Json request = request_of(e);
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

// A default stated as a JSON value passes the entry's own getter: its type,
// its bounds and its choices.
TEST(ParameterReference, EveryStatedDefaultPassesItsOwnEntry) {
  const velmor::Params empty = velmor::Params::parse("");
  for (const velmor::ParamTable& t : velmor::parameter_tables()) {
    for (const velmor::ParamSpec& p : t.params) {
      if (p.fallback == "required") continue;
      try {
        (void)velmor::Json::parse(p.fallback);
      } catch (const velmor::Error&) {
        continue;  // a default in words
      }
      const std::string where = std::string(t.method) + " " + std::string(t.step) + ": " + std::string(p.key);
      try {
        const std::size_t none = velmor::choice_list(p).size();
        if (p.type == "number") {
          const double v = empty.number(p);
          if (none > 0) {
            EXPECT_LT(velmor::Params::choice_index(p, v), none) << where;
          }
        } else if (p.type == "integer") {
          (void)empty.integer(p);
        } else if (p.type == "numbers") {
          (void)empty.numbers(p);
        } else if (p.type == "integers") {
          (void)empty.integers(p);
        } else if (p.type == "boolean") {
          (void)empty.boolean(p);
        } else if (p.type == "string") {
          (void)empty.string(p);
        } else if (p.type == "strings") {
          for (const std::string& v : empty.strings(p)) {
            if (none > 0) {
            EXPECT_LT(velmor::Params::choice_index(p, v), none) << where;
          }
          }
        } else if (p.type == "choice") {
          EXPECT_LT(velmor::Params::choice_index(p, empty.choice(p)), none) << where;
        }
      } catch (const velmor::Error& e) {
        ADD_FAILURE() << where << ": " << e.en();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, Defaults, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return std::string(info.param.method) + (*info.param.step ? "_" : "") + info.param.step;
                         });

// ------------------------------------------------ bounds and choices as the methods test them

// One request per table, the examples', with the cv steps of sda and sdo.
std::vector<Example> bound_requests() {
  std::vector<Example> all = examples();
  all.push_back({"sda", "cv", "sda/cv.json", {{"samples", "sda/select_samples.csv"}, {"grid", "sda/grid.csv"}}});
  all.push_back({"sdo", "cv", "sdo/cv.json", {{"samples", "sdo/select_samples.csv"}, {"grid", "sdo/grid.csv"}}});
  return all;
}

struct Outcome {
  int status = 0;
  std::string en;
};

// The run stops at its first progress record: every method reads and tests
// its parameters before it reports progress, so a request that reaches it
// has passed them, and no forest is grown.
int cancel_at_once(void*, double, const char*) { return 1; }

Outcome run_until_progress(const Example& e, const velmor::Json& params) {
  const ExampleTables in = read_tables(e);
  const velmor_options options{2, 0};
  const std::string text = params.dump();
  velmor_result* r = velmor::run_method(e.method, text.c_str(), in.tables.data(), static_cast<int>(in.tables.size()),
                                        &options, cancel_at_once, nullptr);
  Outcome out{r->status, r->message_en};
  velmor_result_free(r);
  return out;
}

velmor::Json number_json(double x, bool integer) {
  return velmor::Json(integer ? std::round(x) : x);
}

// The request with `key` set to `value`; for a list, `value` replaces its
// first element (at_end: its last) of the list the request or the default
// gives, or forms a list of one (always for a list of strings).
velmor::Json with_value(const velmor::Json& request, const velmor::ParamSpec& p, const velmor::Json& value,
                        bool at_end) {
  velmor::Json out = request;
  const bool list = p.type == "numbers" || p.type == "integers" || p.type == "strings";
  if (!list) {
    out.set(std::string(p.key), value);
    return out;
  }
  velmor::Json base = velmor::Json::array();
  if (const velmor::Json* given = request.find(p.key)) {
    base = *given;
  } else {
    try {
      base = velmor::Json::parse(p.fallback);
    } catch (const velmor::Error&) {
    }
  }
  velmor::Json items = velmor::Json::array();
  const std::size_t n = base.kind == velmor::Json::Kind::array ? base.elements().size() : 0;
  // A list of choices takes the choice alone (a repeat would be refused).
  if (n == 0 || p.type == "strings") {
    items.push(value);
  } else {
    for (std::size_t i = 0; i < n; ++i) items.push(i == (at_end ? n - 1 : 0) ? value : base.elements()[i]);
  }
  out.set(std::string(p.key), items);
  return out;
}

struct Probe {
  std::string what;
  velmor::Json request;
  bool passes;
};

// For each finite end of the entry's bounds, a value at the end (passes) and
// the nearest value beyond it (refused); infinite ends cannot be written in
// JSON. For each choice, the choice (passes) and one outside the list.
std::vector<Probe> probes(const velmor::ParamTable& t, const velmor::ParamSpec& p, const velmor::Json& request) {
  std::vector<Probe> out;
  const bool integer = p.type == "integer" || p.type == "integers";
  const double inf = std::numeric_limits<double>::infinity();
  auto step = [&](double x, double toward) { return integer ? x + (toward > x ? 1.0 : -1.0) : std::nextafter(x, toward); };
  const velmor::Bounds& b = p.bounds;
  if (!b.any()) {
    if (std::isfinite(b.min)) {
      const double in = b.min_open ? step(b.min, inf) : b.min;
      const double beyond = b.min_open ? b.min : step(b.min, -inf);
      out.push_back({"at the lower end " + velmor::format_double(in), with_value(request, p, number_json(in, integer), false), true});
      out.push_back({"below the lower end " + velmor::format_double(beyond),
                     with_value(request, p, number_json(beyond, integer), false), false});
    }
    if (std::isfinite(b.max)) {
      const double in = b.max_open ? step(b.max, -inf) : b.max;
      const double beyond = b.max_open ? b.max : step(b.max, inf);
      out.push_back({"at the upper end " + velmor::format_double(in), with_value(request, p, number_json(in, integer), true), true});
      out.push_back({"above the upper end " + velmor::format_double(beyond),
                     with_value(request, p, number_json(beyond, integer), true), false});
    }
  }
  for (std::string_view c : velmor::choice_list(p)) {
    // Another step's value belongs to another table.
    if (p.key == "step" && c != t.step) continue;
    velmor::Json value(std::string{c});
    if (p.type == "number") {
      double x = 0;
      EXPECT_TRUE(velmor::parse_double(c, x)) << p.key << ": " << c;
      value = velmor::Json(x);
    }
    out.push_back({"the choice " + std::string(c), with_value(request, p, value, false), true});
  }
  if (!p.choices.empty()) {
    const velmor::Json outside = p.type == "number" ? velmor::Json(-12345.5) : velmor::Json("no-such-choice");
    out.push_back({"a value outside the choices", with_value(request, p, outside, false), false});
  }
  return out;
}

class BoundsAndChoices : public ::testing::TestWithParam<Example> {};

// Every bound and choice a table states is the one the method tests: a value
// at a bound or among the choices passes the parameter tests, one beyond a
// bound or outside the choices is refused with status 1 (a choice with the
// shared choice message, naming exactly the listed choices).
TEST_P(BoundsAndChoices, StatedBoundsAndChoicesAreTheOnesTheMethodTests) {
  const Example& e = GetParam();
  ASSERT_EQ(chdir(VELMOR_SOURCE_DIR), 0);
  const velmor::ParamTable* table = table_of(e);
  ASSERT_NE(table, nullptr);
  const velmor::Json request = request_of(e);
  const Outcome base = run_until_progress(e, request);
  ASSERT_EQ(base.status, velmor::VELMOR_E_CANCELLED) << "the example itself stops with: " << base.en;
  int probed = 0;
  for (const velmor::ParamSpec& p : table->params) {
    // Read with the charts, after the computation, by Params::map_units,
    // which takes its choices from this very entry.
    if (p.key == velmor::kMapUnitsParam.key) continue;
    for (const Probe& probe : probes(*table, p, request)) {
      ++probed;
      const Outcome o = run_until_progress(e, probe.request);
      const std::string where = std::string(p.key) + ", " + probe.what + ": " + probe.request.dump();
      if (probe.passes) {
        EXPECT_NE(o.status, velmor::VELMOR_E_INVALID_PARAMS) << where << "\n  refused: " << o.en;
        continue;
      }
      EXPECT_EQ(o.status, velmor::VELMOR_E_INVALID_PARAMS) << where << "\n  gave: " << o.en;
      if (p.type == "choice") {
        const velmor::Json* v = probe.request.find(p.key);
        EXPECT_EQ(o.en, "Parameter '" + std::string(p.key) + "' must be one of: " + std::string(p.choices) + " (got '" +
                            v->text + "').")
            << where;
      }
    }
  }
  if (probed == 0) GTEST_SKIP() << "the table states no bound and no choice";
}

// ------------------------------------------------ list rules stated in words

// A list whose rule a step states in words: whether an empty list is taken,
// and that a repeated entry is refused. Steps that share most of their keys
// can still differ here, so each case names one step's own table.
struct ListRule {
  Example request;
  const char* key;
  bool empty_taken;
};

const std::vector<ListRule>& list_rules() {
  static const std::vector<ListRule> all = {
      // gcf's predict step fits and predicts without cross-validating.
      {{"gcf", "predict", "gcf/predict.json", {{"grid", "gcf/select_grid.csv"}, {"samples", "gcf/select_samples.csv"}}},
       "partitions",
       true},
      // The cv steps of sda and sdo exist to cross-validate.
      {{"sda", "cv", "sda/cv.json", {{"samples", "sda/select_samples.csv"}, {"grid", "sda/grid.csv"}}},
       "partitions",
       false},
      {{"sdo", "cv", "sdo/cv.json", {{"samples", "sdo/select_samples.csv"}, {"grid", "sdo/grid.csv"}}},
       "partitions",
       false},
  };
  return all;
}

class ListRules : public ::testing::TestWithParam<ListRule> {};

// The entry says what the step does with an empty list and with a repeat.
TEST_P(ListRules, TheStatedRuleOnEmptyAndRepeatedListsIsTheStepsOwn) {
  const ListRule& c = GetParam();
  ASSERT_EQ(chdir(VELMOR_SOURCE_DIR), 0);
  const velmor::ParamTable* table = table_of(c.request);
  ASSERT_NE(table, nullptr);
  const velmor::ParamSpec* entry = nullptr;
  for (const velmor::ParamSpec& p : table->params) {
    if (p.key == c.key) entry = &p;
  }
  ASSERT_NE(entry, nullptr);
  const std::string range(entry->range);
  EXPECT_NE(range.find("none twice"), std::string::npos) << range;
  EXPECT_EQ(range.find("may be empty") != std::string::npos, c.empty_taken) << range;
  EXPECT_EQ(range.find("at least one") != std::string::npos, !c.empty_taken) << range;

  velmor::Json request = request_of(c.request);
  request.set(c.key, velmor::Json::array());
  const Outcome empty = run_until_progress(c.request, request);
  if (c.empty_taken) {
    EXPECT_EQ(empty.status, velmor::VELMOR_E_CANCELLED) << empty.en;
  } else {
    EXPECT_EQ(empty.status, velmor::VELMOR_E_INVALID_PARAMS) << empty.en;
  }

  velmor::Json twice = velmor::Json::array();
  const std::string first(velmor::choice_list(*entry).front());
  twice.push(velmor::Json(first));
  twice.push(velmor::Json(first));
  request.set(c.key, twice);
  EXPECT_EQ(run_until_progress(c.request, request).status, velmor::VELMOR_E_INVALID_PARAMS);
}

INSTANTIATE_TEST_SUITE_P(Steps, ListRules, ::testing::ValuesIn(list_rules()),
                         [](const ::testing::TestParamInfo<ListRule>& info) {
                           const Example& e = info.param.request;
                           return std::string(e.method) + "_" + e.step + "_" + info.param.key;
                         });

INSTANTIATE_TEST_SUITE_P(Examples, BoundsAndChoices, ::testing::ValuesIn(bound_requests()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return std::string(info.param.method) + (*info.param.step ? "_" : "") + info.param.step;
                         });

}  // namespace
