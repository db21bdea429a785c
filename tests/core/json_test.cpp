/*
 * Tests velmor::Json: parse errors with byte offsets in English and Chinese, the nesting limit,
 * string and number decoding, and the compact writer. It also covers member order and lookup,
 * copy-on-write sharing between copies (including across threads), and moves. Parse failures carry
 * VELMOR_E_INVALID_PARAMS, while set or push on the wrong kind carries VELMOR_E_INTERNAL.
 */
#include "core/json.hpp"

#include "core/error.hpp"
#include "support/errors.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmor::Json;
using velmor::testing::Failure;
using velmor::testing::failure_of;

Failure parse_failure(const std::string& text) {
  return failure_of([&] { Json::parse(text); });
}

// The offset is a zero-based byte index into the parsed text.
std::string en_text(int pos, const std::string& msg) {
  return "Invalid parameter JSON at byte " + std::to_string(pos) + ": " + msg + ".";
}

TEST(JsonParse, ErrorTextsAndByteOffsets) {
  struct Case { std::string text; int pos; const char* msg; };
  const Case cases[] = {
      {"", 0, "unexpected end of input"},
      {"   ", 3, "unexpected end of input"},
      {"[1,]", 3, "invalid value"},
      {"{\"a\":1,}", 7, "expected a member name"},
      {"[1 2]", 3, "expected ',' or ']'"},
      {"[1", 2, "expected ',' or ']'"},
      {"{\"a\":1 \"b\"", 7, "expected ',' or '}'"},
      {"{\"a\" 1}", 5, "expected ':'"},
      {"{\"a\"", 4, "expected ':'"},
      {"{", 1, "expected a member name"},
      {"{1:2}", 1, "expected a member name"},
      {"01", 1, "unexpected text after the JSON value"},
      {"[] x", 3, "unexpected text after the JSON value"},
      {"-", 1, "invalid value"},
      {"-a", 1, "invalid value"},
      {"1.", 2, "invalid number"},
      {"1.e5", 2, "invalid number"},
      {"1e+", 3, "invalid number"},
      {"1e", 2, "invalid number"},
      {"+1", 0, "invalid value"},
      {".5", 0, "invalid value"},
      {"Infinity", 0, "invalid value"},
      {"NaN", 0, "invalid value"},
      {"0x10", 1, "unexpected text after the JSON value"},
      {"tru", 0, "invalid literal"},
      {"[nul]", 1, "invalid literal"},
      {"truex", 4, "unexpected text after the JSON value"},
      {"[truex]", 5, "expected ',' or ']'"},
      {"\"abc", 4, "unterminated string"},
      {"\"ab\\", 4, "unterminated string"},
      {"\"a\tb\"", 3, "control character in string"},
      {"\"\\x\"", 3, "invalid escape"},
      {"\"\\ud83d\"", 7, "unpaired surrogate"},
      {"\"\\ude00\"", 7, "unpaired surrogate"},
      {"\"\\ud83d\\u0041\"", 13, "unpaired surrogate"},
      {"\"\\u12\"", 3, "truncated \\u escape"},
      {"\"\\u12G4\"", 6, "invalid \\u escape"},
      {"\"\\ud83d\\u12\"", 9, "truncated \\u escape"},
      {"\f1", 0, "invalid value"},
      {"\xEF\xBB\xBF{}", 0, "invalid value"},
      {"{\"a\":1,\"a\":2}", 10, "duplicate member \"a\""},
      {"{\"a\":1,\"\\u0061\":2}", 15, "duplicate member \"a\""},
  };
  for (const auto& c : cases) {
    const Failure f = parse_failure(c.text);
    // Every syntax error carries the invalid-parameters status, not the input status.
    EXPECT_EQ(f.status, velmor::VELMOR_E_INVALID_PARAMS) << c.text;
    EXPECT_EQ(f.en, en_text(c.pos, c.msg)) << c.text;
  }
}

TEST(JsonParse, ChineseTwins) {
  struct Case { std::string text; const char* zh; };
  const Case cases[] = {
      {"{\"a\":1,}", "参数 JSON 在第 7 字节处无效:此处应为成员名。"},
      {"", "参数 JSON 在第 0 字节处无效:输入意外结束。"},
      {"[1 2]", "参数 JSON 在第 3 字节处无效:此处应为 ',' 或 ']'。"},
      {"{\"a\":1,\"a\":2}", "参数 JSON 在第 10 字节处无效:成员 \"a\" 重复。"},
      {"\"\\ud83d\"", "参数 JSON 在第 7 字节处无效:代理项未配对。"},
      {"\"\\u12\"", "参数 JSON 在第 3 字节处无效:\\u 转义不完整。"},
      {"1.", "参数 JSON 在第 2 字节处无效:无效的数字。"},
      {"[] x", "参数 JSON 在第 3 字节处无效:JSON 值之后有多余内容。"},
  };
  // Each Chinese text has the same offset and cause as its English twin.
  for (const auto& c : cases) EXPECT_EQ(parse_failure(c.text).zh, c.zh) << c.text;
}

std::string nested_arrays(int n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(JsonParse, NestingLimitAtItsBoundary) {
  // The top value is read at depth 0, so the innermost of 201 arrays is read at depth 200. That
  // array is accepted and written back unchanged.
  const Json ok = Json::parse(nested_arrays(201));
  EXPECT_EQ(ok.dump(), nested_arrays(201));
  // The 202nd "[" sits at byte 201, the first byte of the value read at depth 201.
  EXPECT_EQ(parse_failure(nested_arrays(202)).en, en_text(201, "nesting too deep"));
  EXPECT_EQ(parse_failure(nested_arrays(202)).zh, "参数 JSON 在第 201 字节处无效:嵌套层数过多。");
  // A scalar 201 containers deep is refused too; white space does not move the position.
  std::string deep_scalar;
  for (int i = 0; i < 201; ++i) deep_scalar += "{\"k\": ";
  deep_scalar += "1";
  // The text is 201 × 6 + 1 = 1207 bytes long. The expected offset, 1207 − 2 = 1205, is the space
  // after the last colon, where reading the 1 begins, not the 1 itself at 1206.
  EXPECT_EQ(parse_failure(deep_scalar).en, en_text(static_cast<int>(deep_scalar.size()) - 2, "nesting too deep"));
}

TEST(JsonParse, ValuesAndDecoding) {
  EXPECT_EQ(Json::parse("[]").kind, Json::Kind::array);
  EXPECT_EQ(Json::parse("{}").kind, Json::Kind::object);
  EXPECT_EQ(Json::parse(" [ ] ").dump(), "[]");
  // Whitespace between tokens is dropped on output.
  EXPECT_EQ(Json::parse("\t\r\n{ \"a\" : [ true , false , null ] }\n").dump(), "{\"a\":[true,false,null]}");

  EXPECT_EQ(Json::parse("\"\\ud83d\\ude00\"").text, "\xF0\x9F\x98\x80");
  EXPECT_EQ(Json::parse("\"\\u00e9\\u4e2d\\u0041\"").text, "\xC3\xA9\xE4\xB8\xAD" "A");
  EXPECT_EQ(Json::parse("\"\\u0000\"").text, std::string(1, '\0'));
  EXPECT_EQ(Json::parse("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"").text, "\"\\/\b\f\n\r\t");
  EXPECT_EQ(Json::parse("\"\xFF\x80\"").text, "\xFF\x80");  // bytes pass unchecked

  const Json big = Json::parse("1e400");
  // 1e400 overflows to positive infinity, which the writer outputs as null. -0 keeps its sign on
  // the way in and out.
  EXPECT_TRUE(std::isinf(big.number) && big.number > 0);
  EXPECT_EQ(big.dump(), "null");
  const Json negzero = Json::parse("-0");
  EXPECT_TRUE(std::signbit(negzero.number));
  EXPECT_EQ(negzero.dump(), "-0");
  EXPECT_EQ(Json::parse("-12.5E+2").number, -1250.0);
}

TEST(JsonWrite, NumbersStringsAndCompactForm) {
  Json doc = Json::object();
  // set returns the object, so calls chain, and each key is stored in call order.
  doc.set("n", 100).set("tenth", 0.1).set("big", 1e21).set("tiny", 1e-7)
      .set("inf", std::numeric_limits<double>::infinity())
      .set("nan", std::numeric_limits<double>::quiet_NaN())
      .set("na", velmor_na_real())
      .set("s", std::string("\x01" "a\"\\\x7F\x1F\n/\xC3\xA9", 10));
  EXPECT_EQ(doc.dump(),
            "{\"n\":100,\"tenth\":0.10000000000000001,\"big\":1e+21,\"tiny\":9.9999999999999995e-08,"
            "\"inf\":null,\"nan\":null,\"na\":null,"
            "\"s\":\"\\u0001a\\\"\\\\\x7F\\u001f\\n/\xC3\xA9\"}");
  std::string out = "x";
  Json::parse("[1,\"a\"]").dump_to(out);
  // dump_to appends to the string it is given rather than replacing it.
  EXPECT_EQ(out, "x[1,\"a\"]");
  std::string esc;
  velmor::json_escape(std::string("\x01\x7F", 2), esc);
  // json_escape appends the quoted, escaped string.
  EXPECT_EQ(esc, "\"\\u0001\x7F\"");
}

TEST(JsonWrite, ParseThenDumpIsStableForEveryKind) {
  const std::string text =
      "{\"z\":1,\"a\":[1.5,-2,\"x\",{\"k\":null}],\"m\":{},\"e\":[],\"t\":true,\"f\":false}";
  // Members keep their input order rather than being sorted, and the writer adds no spaces.
  EXPECT_EQ(Json::parse(text).dump(), text);
}

TEST(JsonObject, InsertionOrderSetReplacesInPlaceAndFind) {
  Json o = Json::object();
  o.set("b", 1).set("a", 2).set("c", 3);
  o.set("a", "two");
  // Setting an existing key replaces its value at the key's original position.
  EXPECT_EQ(o.dump(), "{\"b\":1,\"a\":\"two\",\"c\":3}");
  ASSERT_NE(o.find("c"), nullptr);
  EXPECT_EQ(o.find("c")->number, 3);
  EXPECT_EQ(o.find("A"), nullptr);
  // find on a number or an array returns null instead of failing, and elements or members of a
  // non-container are empty.
  EXPECT_EQ(Json(1.0).find("a"), nullptr);
  EXPECT_EQ(Json::parse("[1]").find("a"), nullptr);
  EXPECT_TRUE(Json(2.0).elements().empty());
  EXPECT_TRUE(Json("s").members().empty());
}

TEST(JsonObject, CopiesShareUntilChanged) {
  Json original = Json::parse("{\"series\":[1,2],\"name\":\"a\"}");
  Json copy = original;
  copy.set("name", "b");
  EXPECT_EQ(original.dump(), "{\"series\":[1,2],\"name\":\"a\"}");
  EXPECT_EQ(copy.dump(), "{\"series\":[1,2],\"name\":\"b\"}");

  // A nested container stays shared until it is itself changed: copy it out,
  // change the copy, store it back.
  Json series = *copy.find("series");
  series.push(3);
  copy.set("series", series);
  EXPECT_EQ(original.dump(), "{\"series\":[1,2],\"name\":\"a\"}");
  EXPECT_EQ(copy.dump(), "{\"series\":[1,2,3],\"name\":\"b\"}");

  // Changing the original leaves an earlier copy unchanged too.
  Json snapshot = original;
  original.set("extra", true);
  EXPECT_EQ(snapshot.dump(), "{\"series\":[1,2],\"name\":\"a\"}");

  // Assignment, self-assignment and moves.
  Json a = Json::array();
  a.push("x");
  Json b;
  b = a;
  // Self-assignment must leave b's contents intact before the push.
  b = b;
  b.push("y");
  EXPECT_EQ(a.dump(), "[\"x\"]");
  EXPECT_EQ(b.dump(), "[\"x\",\"y\"]");
  Json moved = std::move(b);
  EXPECT_EQ(moved.dump(), "[\"x\",\"y\"]");
}

TEST(JsonObject, ConstructorsPickTheExpectedKind) {
  EXPECT_EQ(Json().kind, Json::Kind::null);
  EXPECT_EQ(Json(true).kind, Json::Kind::boolean);
  EXPECT_EQ(Json(0).kind, Json::Kind::number);
  // A 64-bit integer is stored as a double number.
  EXPECT_EQ(Json(std::int64_t{5}).number, 5.0);
  EXPECT_EQ(Json("t").kind, Json::Kind::string);
  EXPECT_EQ(Json(std::string_view("t")).text, "t");
}

// Copies of one value released and detached on several threads at once.
TEST(JsonObject, SharedStorageAcrossThreads) {
  Json base = Json::parse("{\"a\":[1,2,3],\"b\":{\"c\":1}}");
  std::vector<std::string> dumps(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread copies the shared base and changes only its copy 200 times. The dumps and the
    // untouched base show that copies stay apart while their shared storage is released on several
    // threads.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Json copy = base;
        copy.set("t", t);
        // Each thread writes only its own slot, and the slots are read after every thread has been
        // joined.
        dumps[t] = copy.dump();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(dumps[t], "{\"a\":[1,2,3],\"b\":{\"c\":1},\"t\":" + std::to_string(t) + "}");
  }
  EXPECT_EQ(base.dump(), "{\"a\":[1,2,3],\"b\":{\"c\":1}}");
}

}  // namespace

namespace {

// Many members: the parser appends without searching, and keeps the order.
TEST(JsonParse, ManyMembersKeepTheirOrder) {
  std::string text = "{";
  // Only the first member is written without a leading comma.
  for (int i = 0; i < 20000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  const Json v = Json::parse(text);
  ASSERT_EQ(v.members().size(), 20000u);
  EXPECT_EQ(v.members()[12345].first, "k12345");
  // find locates a member late in a 20000-member object.
  EXPECT_EQ(v.find("k19999")->number, 19999);
  EXPECT_EQ(v.dump(), text);
}

}  // namespace

namespace {

TEST(JsonMoves, MovedFromValueIsNullAndUsableAgain) {
  velmor::Json obj = velmor::Json::object();
  obj.set("a", 1);
  velmor::Json taken = std::move(obj);
  EXPECT_EQ(taken.dump(), "{\"a\":1}");
  // A moved-from Json becomes null and can be given a new value.
  EXPECT_EQ(obj.kind, velmor::Json::Kind::null);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(obj.dump(), "null");
  obj = velmor::Json::array();
  obj.push(2);
  EXPECT_EQ(obj.dump(), "[2]");

  velmor::Json arr = velmor::Json::array();
  velmor::Json target;
  target = std::move(arr);
  EXPECT_EQ(arr.kind, velmor::Json::Kind::null);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(target.dump(), "[]");
}

TEST(JsonMoves, SetOrPushOnTheWrongKindIsAnInternalErrorNotACrash) {
  velmor::Json moved_from = velmor::Json::object();
  velmor::Json keep = std::move(moved_from);
  EXPECT_EQ(keep.dump(), "{}");
  velmor::Json number(3.0);
  velmor::Json text("x");
  // The Chinese texts keep the system's "内部错误:" prefix with an ASCII colon.
  struct Case { std::function<void()> call; const char* en; const char* zh; };
  const Case cases[] = {
      {[&] { moved_from.set("a", 1); },  // NOLINT(bugprone-use-after-move)
       "Internal error: a JSON member was set on a value that is not an object.",
       "内部错误:在非对象的 JSON 值上设置了成员。"},
      {[&] { text.set("k", 1); }, "Internal error: a JSON member was set on a value that is not an object.",
       "内部错误:在非对象的 JSON 值上设置了成员。"},
      {[&] { number.push(1); }, "Internal error: a JSON element was appended to a value that is not an array.",
       "内部错误:向非数组的 JSON 值追加了元素。"},
  };
  for (const auto& c : cases) {
    const Failure f = failure_of(c.call);
    EXPECT_EQ(f.status, velmor::VELMOR_E_INTERNAL);
    EXPECT_EQ(f.en, c.en);
    EXPECT_EQ(f.zh, c.zh);
  }
}

}  // namespace
