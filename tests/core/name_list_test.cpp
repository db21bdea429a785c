// Name-list checks: the primitives against the plain quadratic scans, and
// every method's list parameters answering a long list as a short one.
#include "core/name_list.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "support/result_wire.hpp"

namespace {

using velmor::first_repeat;
using velmor::first_repeated;
using velmor::NameSet;
using velmor::without_repeats;

using Names = std::vector<std::string>;

// The scans the primitives replace.
std::size_t plain_first_repeat(const Names& n) {
  // Returns the index of the first name equal to an earlier one, comparing each i with every j <
  // i; for {"z","y","x","w","x","z"} the x at 4 matches the x at 2, so the answer is 4.
  for (std::size_t i = 0; i < n.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (n[i] == n[j]) return i;
  // n.size() means no repeat; an empty list therefore gives 0.
  return n.size();
}
// Returns the index of the first name that occurs again later, comparing each i with every j > i;
// for {"z","y","x","w","x","z"} the z at 0 has a match at 5, so the answer is 0, not 2.
std::size_t plain_first_repeated(const Names& n) {
  for (std::size_t i = 0; i < n.size(); ++i)
    for (std::size_t j = i + 1; j < n.size(); ++j)
      if (n[i] == n[j]) return i;
  return n.size();
}

TEST(NameList, RepeatsInListOrder) {
  // The empty name, case changes and a trailing space must all count as distinct names, so
  // {"A","a","a "} has no repeat.
  const Names cases[] = {{},
                         {"a"},
                         {"a", "b", "c"},
                         {"x", "y", "y", "x"},  // first repeat y (2), first repeated x (0)
                         {"b", "a", "b", "a", "a"},
                         {"", "", "e"},
                         {"A", "a", "a "},
                         {"z", "y", "x", "w", "x", "z"}};
  for (const Names& n : cases) {
    EXPECT_EQ(first_repeat(n), plain_first_repeat(n));
    EXPECT_EQ(first_repeated(n), plain_first_repeated(n));
    // First occurrences kept in list order, found by a linear scan, are what without_repeats must
    // return.
    Names kept;
    for (const std::string& s : n)
      if (std::find(kept.begin(), kept.end(), s) == kept.end()) kept.push_back(s);
    EXPECT_EQ(without_repeats(n), kept);
    // Every name of the list, the empty name and repeated names included, must be found in the
    // set; "absent" occurs in no case, so it must not be found.
    const NameSet set(n);
    for (const std::string& s : n) EXPECT_TRUE(set.contains(s));
    EXPECT_FALSE(set.contains("absent"));
  }
}

struct Outcome {
  int status;
  std::string en;
};

// Passes each table's view from table(), with the method name and parameter text, to run_method,
// and keeps only the status and the English message of the result read through OwnedResult.
Outcome run(const std::string& method, const std::string& params, const std::vector<velmor::TableBuffer>& tables) {
  std::vector<velmor_table> views;
  for (const velmor::TableBuffer& t : tables) views.push_back(t.table());
  velmor::testing::OwnedResult r(velmor::run_method(
      method.c_str(), params.c_str(), views.data(), static_cast<int>(views.size()), nullptr, nullptr, nullptr));
  return {r->status, r->message_en};
}

// Quotes each name with no escaping, so names must hold no quote or backslash; {"u0","u1"} becomes
// ["u0","u1"].
std::string json_list(const Names& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ",\"" : "\"") + names[i] + "\"";
  return out + "]";
}

// The second argument names the table, and the parameter texts below refer to their tables by that
// name.
velmor::TableBuffer example(const std::string& file, const std::string& name) {
  return velmor::read_csv_table(std::string(VELMOR_SOURCE_DIR) + "/examples/" + file, name, {});
}

TEST(NameList, LongListsAnswerAsShortOnes) {
  // 100 000 distinct unknown names, then the same with a repeat of the first
  // at the end: each request fails as its first few names do. (How fast a
  // long list is answered is measured by bench/bench_name_list.cpp.)
  Names unknown;
  // The names "u0" to "u99999" are all distinct, so the plain list has no repeat at all.
  for (int i = 0; i < 100000; ++i) unknown.push_back("u" + std::to_string(i));
  // before and after are the parameter text on either side of the list, so one list can be placed
  // into each method's list parameter.
  struct Case {
    std::string method, before, after;
    std::vector<velmor::TableBuffer> tables;
  };
  std::vector<Case> cases;
  cases.push_back({"dsi", R"({"layer":"data","lon":"lon","lat":"lat","y":"y","models":["error_lm"],"predictors":)", "}",
                   {}});
  cases.back().tables.push_back(example("dsi/dsi.csv", "data"));
  cases.push_back({"gc", R"({"vars":)", "}", {}});
  cases.back().tables.push_back(example("gc/gc.csv", "data"));
  cases.push_back({"gos", R"({"samples":"samples","grid":"grid","y":"y","x":)", "}", {}});
  cases.back().tables.push_back(example("gos/samples.csv", "samples"));
  cases.back().tables.push_back(example("gos/grid.csv", "grid"));
  cases.push_back({"opgd", R"({"layer":"data","y":"y","cont":)", "}", {}});
  cases.back().tables.push_back(example("opgd/opgd.csv", "data"));
  cases.push_back({"lisp", R"({"layer":"data","lon":"lon","lat":"lat","y":"y","x":)", "}", {}});
  cases.back().tables.push_back(example("lisp/lisp.csv", "data"));
  cases.push_back({"sie", R"({"layer":"data","y":"obs","coord_x":"x","coord_y":"y","fold":"fold","pred":)", "}", {}});
  cases.back().tables.push_back(example("sie/sie.csv", "data"));
  cases.push_back({"gcf", R"({"step":"field","covariates":)", "}", {}});
  cases.back().tables.push_back(example("gcf/field.csv", "grid"));
  cases.push_back({"sda", R"({"samples":"samples","grid":"grid","buffers":[5],"covariates":)", "}", {}});
  cases.back().tables.push_back(example("sda/samples.csv", "samples"));
  cases.back().tables.push_back(example("sda/grid.csv", "grid"));
  // The only repeat sits at index 100000; few_repeated keeps the same pattern with the repeat at
  // index 3.
  Names repeated = unknown;
  repeated.push_back(unknown[0]);
  const Names few(unknown.begin(), unknown.begin() + 3), few_repeated{"u0", "u1", "u2", "u0"};
  // Each long list is paired with the short list whose answer it must give.
  const std::pair<const Names*, const Names*> lists[] = {{&unknown, &few}, {&repeated, &few_repeated}};
  for (const Case& c : cases) {
    for (const auto& [list, short_form] : lists) {
      const Outcome short_list = run(c.method, c.before + json_list(*short_form) + c.after, c.tables);
      // The short list must fail, so the test compares two refusals; an equal English message
      // means the long list's message names nothing past the names the short list also holds.
      EXPECT_NE(short_list.status, 0) << c.method;
      const Outcome long_list = run(c.method, c.before + json_list(*list) + c.after, c.tables);
      EXPECT_EQ(long_list.status, short_list.status) << c.method;
      EXPECT_EQ(long_list.en, short_list.en) << c.method;
    }
  }
}

}  // namespace
