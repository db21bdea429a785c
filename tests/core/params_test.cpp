/*
 * Checks Params, the parameter object parsed from JSON text, through the errors that failure_of
 * turns into a Failure with a status and English and Chinese messages. parse accepts blank text or
 * a JSON object, and the getters then read members by key, with or without a default, treating a
 * null member as absent. Getters given a ParamSpec take their default, bounds and choices from
 * that entry, and range_text renders the same bounds and choices as text. reject_unknown, members
 * and geographic walk the keys in request order.
 */
#include "core/params.hpp"

#include "core/error.hpp"
#include "core/param_table.hpp"
#include "support/errors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using velmor::Params;
using velmor::testing::Failure;
using velmor::testing::failure_of;

// Blank or whitespace-only text parses to an object with no members, so reject_unknown passes even
// with nothing allowed.
TEST(ParamsParse, BlankTextsObjectsAndRefusals) {
  for (const char* text : {"", "  \n\t\r "}) {
    const Params p = Params::parse(text);
    EXPECT_EQ(p.raw("a"), nullptr);
    EXPECT_NO_THROW(p.reject_unknown({}));
  }
  // Well-formed JSON that is not an object is refused with status 1, not parsed.
  for (const char* text : {"[]", "null", "5", "\"s\"", " true "}) {
    const Failure f = failure_of([&] { Params::parse(text); });
    EXPECT_EQ(f.status, 1) << text;
    EXPECT_EQ(f.en, "Parameters must be a JSON object.") << text;
    EXPECT_EQ(f.zh, "参数必须是一个 JSON 对象。") << text;
  }
  // The byte offset points at the trailing text: in "{} x" the x is at byte 3.
  EXPECT_EQ(failure_of([] { Params::parse("{} x"); }).en,
            "Invalid parameter JSON at byte 3: unexpected text after the JSON value.");
  // A form feed is not JSON whitespace, so "\f" is neither blank text nor a value and fails at
  // byte 0.
  EXPECT_EQ(failure_of([] { Params::parse("\f"); }).en, "Invalid parameter JSON at byte 0: invalid value.");
}

// raw still returns a null member, and keys match case-sensitively ("K" is absent), but has, the
// required getters and the defaulted getters all treat null as absent.
TEST(ParamsAccess, NullCountsAsAbsent) {
  const Params p = Params::parse(R"({"k":null,"x":2})");
  ASSERT_NE(p.raw("k"), nullptr);
  EXPECT_EQ(p.raw("k")->kind, velmor::Json::Kind::null);
  EXPECT_EQ(p.raw("K"), nullptr);
  EXPECT_FALSE(p.has("k"));
  EXPECT_TRUE(p.has("x"));
  const Failure f = failure_of([&] { p.number("k"); });
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.en, "Missing required parameter 'k'.");
  EXPECT_EQ(f.zh, "缺少必需的参数 'k'。");
  EXPECT_EQ(failure_of([&] { p.required("absent"); }).en, "Missing required parameter 'absent'.");
  EXPECT_EQ(p.number("k", 3), 3);
  EXPECT_EQ(p.number("absent", 3), 3);
  EXPECT_EQ(p.number("x", 3), 2);
  EXPECT_EQ(p.string("k", "d"), "d");
  EXPECT_EQ(p.boolean("k", true), true);
  EXPECT_EQ(p.integer("k", -4), -4);
  EXPECT_EQ(p.strings("k", {"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.choice("k", {"x", "y"}, "not-a-choice"), "not-a-choice");  // default untested
}

// Each getter's type message for a value it refuses, English and Chinese.
TEST(ParamsGetters, TypeMessages) {
  const Params p = Params::parse(
      R"({"s":"a","n":1,"b":true,"f":3.5,"big":1e19,"max":9223372036854775807,"mixed":["a",1],)"
      R"("nums":[1,"2"],"ints":[1,2.5],"inf":1e400})");
  struct Case { std::function<void()> call; const char* en; const char* zh; };
  const Case cases[] = {
      {[&] { p.number("s"); }, "Parameter 's' must be a number.", "参数 's' 必须是数字。"},
      {[&] { p.integer("f"); }, "Parameter 'f' must be an integer.", "参数 'f' 必须是整数。"},
      {[&] { p.integer("big"); }, "Parameter 'big' must be an integer.", nullptr},
      {[&] { p.integer("max"); }, "Parameter 'max' must be an integer.", nullptr},
      {[&] { p.integer("inf"); }, "Parameter 'inf' must be an integer.", nullptr},
      {[&] { p.integer("s", 1); }, "Parameter 's' must be an integer.", nullptr},
      {[&] { p.boolean("n"); }, "Parameter 'n' must be true or false.", "参数 'n' 必须是true 或 false。"},
      {[&] { p.string("n"); }, "Parameter 'n' must be a string.", "参数 'n' 必须是字符串。"},
      {[&] { p.numbers("n"); }, "Parameter 'n' must be a list of numbers.", "参数 'n' 必须是数字列表。"},
      {[&] { p.numbers("nums"); }, "Parameter 'nums' must be a list of numbers.", nullptr},
      {[&] { p.integers("ints"); }, "Parameter 'ints' must be a list of integers.", "参数 'ints' 必须是整数列表。"},
      {[&] { p.integers("n"); }, "Parameter 'n' must be a list of integers.", nullptr},
      {[&] { p.strings("mixed"); }, "Parameter 'mixed' must be a list of strings.", "参数 'mixed' 必须是字符串列表。"},
      {[&] { p.strings("n"); }, "Parameter 'n' must be a list of strings.", nullptr},
      {[&] { p.choice("n", {"a"}); }, "Parameter 'n' must be a string.", "参数 'n' 必须是字符串。"},
  };
  for (const auto& c : cases) {
    const Failure f = failure_of(c.call);
    EXPECT_EQ(f.status, 1) << c.en;
    EXPECT_EQ(f.en, c.en);
    if (c.zh) {
      EXPECT_EQ(f.zh, c.zh);
    }
    // Nothing is cached: the same call fails the same way again.
    EXPECT_EQ(failure_of(c.call).en, c.en);
  }
}

TEST(ParamsGetters, AcceptedValues) {
  // Integer getters accept integral values in any notation, such as 3.0 and -5e0.
  const Params p = Params::parse(
      R"({"i":3.0,"neg":-9223372036854775808,"e":[],"l":[1,-2.5],"il":[4,-5e0],"s":"a","sl":["x","y"],"b":false})");
  EXPECT_EQ(p.integer("i"), 3);
  EXPECT_EQ(p.integer("neg"), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(p.numbers("e").empty());
  EXPECT_EQ(p.numbers("l"), (std::vector<double>{1, -2.5}));
  EXPECT_EQ(p.integers("il"), (std::vector<std::int64_t>{4, -5}));
  EXPECT_EQ(p.strings("s"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(p.strings("sl"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(p.string("s"), "a");
  EXPECT_FALSE(p.boolean("b"));
  EXPECT_EQ(p.number("i"), 3.0);
}

// A mismatch lists the choices in the order given and quotes the received value.
TEST(ParamsChoice, ChoicesAndMapUnits) {
  const Params p = Params::parse(R"({"m":"kmeans","map_units":"Auto"})");
  const std::vector<std::string_view> methods = {"sd", "kmeans"};
  EXPECT_EQ(p.choice("m", methods), "kmeans");
  const Failure f = failure_of([&] { p.choice("m", {"equal", "natural"}); });
  EXPECT_EQ(f.en, "Parameter 'm' must be one of: equal, natural (got 'kmeans').");
  EXPECT_EQ(f.zh, "参数 'm' 必须是以下之一:equal, natural(实际为 'kmeans')。");

  // map_units matches case-sensitively, so "Auto" is refused.
  const Failure mu = failure_of([&] { p.map_units(); });
  EXPECT_EQ(mu.en, "Parameter 'map_units' must be one of: auto, degrees, metres, km (got 'Auto').");
  EXPECT_EQ(mu.zh, "参数 'map_units' 必须是以下之一:auto, degrees, metres, km(实际为 'Auto')。");
  // "auto", null and an absent key all give the empty string; other accepted units come back
  // unchanged.
  struct Case { const char* params; const char* units; };
  const Case cases[] = {
      {R"({"map_units":"km"})", "km"}, {R"({"map_units":"degrees"})", "degrees"},
      {R"({"map_units":"auto"})", ""}, {R"({"map_units":null})", ""}, {"{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Params::parse(c.params).map_units(), c.units) << c.params;
}

// Both bounds are inclusive, and infinite bounds are allowed.
TEST(ParamsCheckRange, BoundsAndMessages) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_NO_THROW(Params::check_range("a", 0, 0, 1));
  EXPECT_NO_THROW(Params::check_range("a", 1, 0, 1));
  EXPECT_NO_THROW(Params::check_range("a", 5, -inf, inf));
  // Bounds and value are written in 17 significant digits (0.1 shows as 0.10000000000000001), NaN
  // and R's NA fail any range, including an unbounded one, and show as "NaN" and "NA".
  struct Case { double v, lo, hi; const char* en; const char* zh; };
  const Case cases[] = {
      {1.5, 0, 1, "Parameter 'alpha' must be between 0 and 1 (got 1.5).",
       "参数 'alpha' 必须在 0 与 1 之间(实际为 1.5)。"},
      {0.1, 0.2, 1, "Parameter 'alpha' must be between 0.20000000000000001 and 1 (got 0.10000000000000001).", nullptr},
      {std::numeric_limits<double>::quiet_NaN(), 0, 1, "Parameter 'alpha' must be between 0 and 1 (got NaN).", nullptr},
      {velmor_na_real(), -inf, inf, "Parameter 'alpha' must be between -Inf and Inf (got NA).",
       "参数 'alpha' 必须在 -Inf 与 Inf 之间(实际为 NA)。"},
      {inf, 0, 1e21, "Parameter 'alpha' must be between 0 and 1e+21 (got Inf).", nullptr},
  };
  for (const auto& c : cases) {
    const Failure f = failure_of([&] { Params::check_range("alpha", c.v, c.lo, c.hi); });
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.en, c.en);
    if (c.zh) {
      EXPECT_EQ(f.zh, c.zh);
    }
  }
}

// The getters by a table entry: its default, its bounds (with the shared
// message, or the method's own), its choices, and a later check.
[[noreturn]] void throw_own() { velmor::throw_error(1, "own message", "自己的消息"); }

TEST(ParamsEntryGetters, DefaultsBoundsAndChoices) {
  // Defaults are given as JSON text ("6", "[2, 3]", "\"a\""), "required" marks a parameter that
  // must be given, and free text such as "the first input table" is not a value.
  constexpr velmor::ParamSpec k{"k", "integer", "6", "", "k", velmor::between(1, 10)};
  constexpr velmor::ParamSpec tau{"tau", "number", "1", "", "tau", velmor::above_finite(0)};
  constexpr velmor::ParamSpec y{"y", "string", "required", "", "y"};
  constexpr velmor::ParamSpec layer{"layer", "string", "the first input table", "", "layer"};
  constexpr velmor::ParamSpec ks{"ks", "integers", "[2, 3]", "", "ks", velmor::between(2, 5)};
  constexpr velmor::ParamSpec v{"v", "choice", "\"a\"", "", "v", {}, "a, b"};
  constexpr velmor::ParamSpec zeta{"zeta", "number", "0.9", "", "zeta", {}, "0.9, 0.95, 1"};

  const Params empty = Params::parse("");
  EXPECT_EQ(empty.integer(k), 6);
  EXPECT_EQ(empty.number(tau, throw_own), 1.0);
  EXPECT_EQ(empty.integers(ks), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(empty.choice(v), "a");
  EXPECT_EQ(failure_of([&] { empty.string(y); }).en, "Missing required parameter 'y'.");
  // Reading a default that is not a value is an internal fault, not the user's error.
  EXPECT_EQ(failure_of([&] { empty.string(layer); }).status, velmor::VELMOR_E_INTERNAL);

  const Params p = Params::parse(R"({"k": 11, "tau": 0, "ks": [2, 6], "v": "c", "y": "yield", "zeta": 0.95})");
  EXPECT_EQ(p.string(y), "yield");
  const Failure range = failure_of([&] { p.integer(k); });
  EXPECT_EQ(range.en, "Parameter 'k' must be between 1 and 10 (got 11).");
  EXPECT_EQ(range.zh, "参数 'k' 必须在 1 与 10 之间(实际为 11)。");
  // Params::unchecked skips the bound, and check alone gives the same message the getter gave.
  EXPECT_EQ(p.integer(k, Params::unchecked), 11);
  EXPECT_EQ(failure_of([&] { Params::check(k, 11); }).en, range.en);
  EXPECT_EQ(failure_of([&] { p.number(tau, throw_own); }).en, "own message");
  // An open end has no shared message: without the method's own, it is a fault.
  EXPECT_EQ(failure_of([&] { p.number(tau); }).status, velmor::VELMOR_E_INTERNAL);
  // Each item of a list is checked against the bounds, and the message shows the failing item.
  EXPECT_EQ(failure_of([&] { p.integers(ks); }).en, "Parameter 'ks' must be between 2 and 5 (got 6).");
  EXPECT_EQ(failure_of([&] { p.choice(v); }).en, "Parameter 'v' must be one of: a, b (got 'c').");
  // choice_index gives the position among the choices, so 0.95 gives 1; 0.5 matches none of three
  // and gives 3, the count of choices.
  EXPECT_EQ(Params::choice_index(zeta, p.number(zeta)), 1u);
  EXPECT_EQ(Params::choice_index(zeta, 0.5), 3u);
  EXPECT_EQ(Params::choice_index(v, "b"), 1u);
}

// Bounds come first, then the entry's note after a semicolon; list types get "each", number
// choices "one of", choice types the bare list, and an entry with neither bounds nor choices
// "any".
TEST(ParamTableText, RangesFromBoundsAndChoices) {
  struct Case {
    velmor::ParamSpec entry;
    const char* text;
  };
  const Case cases[] = {
      {{"a", "integer", "1", "", "a", velmor::between(-2147483647, 2147483647)}, "-2147483647 to 2147483647"},
      {{"a", "number", "1", "", "a", velmor::between(1e-9, 1)}, "1e-9 to 1"},
      {{"a", "number", "1", "", "a", velmor::between(0.0001, 1)}, "0.0001 to 1"},
      {{"a", "number", "1", "tested when b is true", "a", velmor::above_finite(0)}, "above 0, finite; tested when b is true"},
      {{"a", "number", "1", "", "a", velmor::at_least_finite(0)}, "0 or above, finite"},
      {{"a", "integer", "1", "below the rows", "a", velmor::at_least(1)}, "1 or above; below the rows"},
      {{"a", "numbers", "[1]", "at least 2", "a", velmor::above_to(0, 1)}, "each above 0, at most 1; at least 2"},
      {{"a", "choice", "\"x\"", "", "a", {}, "x, y"}, "x, y"},
      {{"a", "strings", "[]", "none twice", "a", {}, "x, y"}, "each of x, y; none twice"},
      {{"a", "number", "1", "", "a", {}, "1, 2"}, "one of 1, 2"},
      {{"a", "boolean", "true", "", "a"}, "any"},
  };
  for (const Case& c : cases) EXPECT_EQ(velmor::range_text(c.entry), c.text);
}

// Keys beginning with an underscore are skipped, but the empty key is not; null members are still
// tested, and keys match case-sensitively.
TEST(ParamsRejectUnknown, FirstUnknownKeyInRequestOrder) {
  struct Case { const char* params; std::vector<std::string_view> allowed; const char* unknown; };
  const Case cases[] = {
      {R"({"_x":1,"a":2,"c":3,"d":4})", {"a", "b"}, "c"},
      {R"({"d":1,"c":2})", {"a", "b"}, "d"},
      {R"({"_x":1,"a":2})", {"a", "b"}, nullptr},
      {R"({"_geographic":"a","_":null})", {}, nullptr},
      {R"({"":1})", {"a"}, ""},
      {R"({"a":null,"b":null})", {"a"}, "b"},  // null values are tested too
      {R"({"A":1})", {"a"}, "A"},
  };
  for (const auto& c : cases) {
    const Params p = Params::parse(c.params);
    if (!c.unknown) {
      EXPECT_NO_THROW(p.reject_unknown(c.allowed)) << c.params;
      continue;
    }
    const Failure f = failure_of([&] { p.reject_unknown(c.allowed); });
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.en, "Unknown parameter '" + std::string(c.unknown) + "'.") << c.params;
    EXPECT_EQ(f.zh, "未知参数 '" + std::string(c.unknown) + "'。") << c.params;
  }
}

// A method that tests its keys with texts of its own visits every member in
// request order, host keys and null values included.
TEST(ParamsMembers, VisitedInRequestOrder) {
  // members keeps request order, underscore keys and null members.
  const Params p = Params::parse(R"({"z":1,"_geographic":"a","":null,"a":[2]})");
  std::vector<std::string> keys;
  for (const auto& m : p.members()) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "_geographic", "", "a"}));
  EXPECT_EQ(p.members()[2].second.kind, velmor::Json::Kind::null);
  EXPECT_TRUE(Params::parse("").members().empty());
}

// _geographic takes one name or a list of names; null or absent marks no input, and a number is
// refused with the list-of-strings message.
TEST(ParamsGeographic, ListedInputs) {
  EXPECT_TRUE(Params::parse(R"({"_geographic":"layer"})").geographic("layer"));
  EXPECT_TRUE(Params::parse(R"({"_geographic":["a","layer"]})").geographic("layer"));
  EXPECT_FALSE(Params::parse(R"({"_geographic":["a"]})").geographic("layer"));
  EXPECT_FALSE(Params::parse(R"({"_geographic":null})").geographic("layer"));
  EXPECT_FALSE(Params::parse("{}").geographic("layer"));
  const Failure f = failure_of([] { Params::parse(R"({"_geographic":5})").geographic("layer"); });
  EXPECT_EQ(f.en, "Parameter '_geographic' must be a list of strings.");
}

// Even an empty name is quoted, so a message shows '' rather than nothing.
TEST(QuoteName, WrapsInSingleQuotes) {
  EXPECT_EQ(velmor::quote_name("k"), "'k'");
  EXPECT_EQ(velmor::quote_name(""), "''");
}

}  // namespace
