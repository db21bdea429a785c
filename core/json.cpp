/*
 * Builds, writes and parses the Json values declared beside it. Array and object storage sits
 * behind shared pointers, so copies share it until set or push calls detach, which clones a vector
 * only while another copy still holds it. Writing walks a value recursively into one string,
 * escaping text and writing non-finite numbers as null. Parsing is a recursive descent over a
 * JsonReader cursor: parse_json_value picks a string, number, array, object or literal reader from
 * the first byte, each leaves the cursor just past what it read, and each failure throws
 * VELMOR_E_INVALID_PARAMS naming the cursor's byte offset.
 */
#include "core/json.hpp"

#include "core/error.hpp"
#include "core/number_text.hpp"

#include <cmath>
#include <unordered_set>

namespace velmor {

// ---------------------------------------------------------------------------
// Values

Json Json::array() {
  // Kind and storage are set together, because set and push throw on a value whose storage pointer
  // is null even when its kind is right.
  Json v;
  v.kind = Kind::array;
  v.array_ = std::make_shared<std::vector<Json>>();
  return v;
}

Json Json::object() {
  Json v;
  v.kind = Kind::object;
  v.object_ = std::make_shared<std::vector<Member>>();
  return v;
}

const std::vector<Json>& Json::elements() const {
  // One shared empty vector lets callers loop over the elements of any kind, a scalar or
  // moved-from value included, without a null check.
  static const std::vector<Json> none;
  return array_ ? *array_ : none;
}

const std::vector<Json::Member>& Json::members() const {
  static const std::vector<Member> none;
  return object_ ? *object_ : none;
}

const Json* Json::find(std::string_view key) const {
  // The first match is the only one: set replaces an existing key and the parser refuses repeated
  // keys, so keys in an object stay unique.
  if (kind != Kind::object || !object_) return nullptr;
  for (const Member& m : *object_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

void Json::detach() {
  // Another owner may only add itself through a copy of this value, which this
  // thread holds, so a count of one cannot grow under us.
  if (array_ && array_.use_count() > 1) array_ = std::make_shared<std::vector<Json>>(*array_);
  if (object_ && object_.use_count() > 1) object_ = std::make_shared<std::vector<Member>>(*object_);
}

Json& Json::set(std::string key, Json value) {
  if (kind != Kind::object || !object_) {
    throw_error(VELMOR_E_INTERNAL, "Internal error: a JSON member was set on a value that is not an object.",
                "内部错误:在非对象的 JSON 值上设置了成员。");
  }
  // Detaching first keeps this write from showing through other copies that share the storage; a
  // copy taken earlier keeps the old members.
  detach();
  // The search keeps keys unique at the cost of a scan per call, so building n members through set
  // takes on the order of n squared comparisons.
  for (Member& m : *object_) {
    if (m.first == key) {
      m.second = std::move(value);
      return *this;
    }
  }
  object_->emplace_back(std::move(key), std::move(value));
  return *this;
}

Json& Json::push(Json value) {
  if (kind != Kind::array || !array_) {
    throw_error(VELMOR_E_INTERNAL, "Internal error: a JSON element was appended to a value that is not an array.",
                "内部错误:向非数组的 JSON 值追加了元素。");
  }
  detach();
  array_->push_back(std::move(value));
  return *this;
}

// ---------------------------------------------------------------------------
// Writer

void json_escape(std::string_view text, std::string& out) {
  // Only the quote, the backslash and bytes below 0x20 are escaped; bytes from 0x7F up are copied
  // unchanged, so UTF-8 text passes through as it is.
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void Json::dump_to(std::string& out) const {
  switch (kind) {
    case Kind::null: out += "null"; break;
    case Kind::boolean: out += boolean ? "true" : "false"; break;
    case Kind::number:
      // JSON has no form for NaN or infinity, so those, R's NA included, are written as null;
      // finite values get format_double's 17 significant digits, e.g. 0.1 as 0.10000000000000001.
      if (std::isfinite(number)) {
        out += format_double(number);
      } else {
        out += "null";
      }
      break;
    case Kind::string: json_escape(text, out); break;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& e : elements()) {
        if (!first) out.push_back(',');
        first = false;
        e.dump_to(out);
      }
      out.push_back(']');
      break;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : members()) {
        if (!first) out.push_back(',');
        first = false;
        json_escape(m.first, out);
        out.push_back(':');
        m.second.dump_to(out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Json::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

// ---------------------------------------------------------------------------
// Parser

struct JsonReader {
  // The text need not end in a NUL: every read is guarded by pos against size, and pos counts
  // bytes from the start, which is the offset that errors report.
  const char* data;
  std::size_t size;
  std::size_t pos = 0;

  bool at_end() const { return pos >= size; }
  // No bounds check here; callers test at_end first, or have already seen the byte through an
  // earlier check.
  char peek() const { return data[pos]; }
  // The parser has already refused a repeated key, so a member is appended
  // without set's search: parsing stays linear in the number of members.
  static void append_member(Json& object, std::string key, Json value) {
    object.object_->emplace_back(std::move(key), std::move(value));
  }

  // Only the four JSON white-space bytes are skipped; a form feed stops here and then fails as an
  // invalid value or as unexpected text.
  void skip_white_space() {
    while (pos < size) {
      const char c = data[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos;
    }
  }
};

[[noreturn]] void throw_json_error(const JsonReader& r, std::string_view en, std::string_view zh) {
  // The offset is zero-based: for "[1,]" the element reader finds ']' where a value belongs and
  // the message names byte 3.
  const std::string p = std::to_string(r.pos);
  throw_error(VELMOR_E_INVALID_PARAMS,
              "Invalid parameter JSON at byte " + p + ": " + std::string(en) + ".",
              "参数 JSON 在第 " + p + " 字节处无效:" + std::string(zh) + "。");
}

// Fails at position `pos` instead of the cursor's.
[[noreturn]] void throw_json_error_at(JsonReader& r, std::size_t pos, std::string_view en, std::string_view zh) {
  // The cursor is moved before throwing because throw_json_error reads the offset from the reader.
  r.pos = pos;
  throw_json_error(r, en, zh);
}

// Declared ahead because the array and object readers recurse back into parse_json_value, which
// calls the string and literal readers defined after the anonymous namespace.
Json parse_json_value(JsonReader& r, int depth);
std::string parse_json_string(JsonReader& r);
std::uint32_t parse_json_hex4(JsonReader& r);
void expect_json_literal(JsonReader& r, std::string_view literal);

namespace {

// A value nested inside more than 200 arrays or objects is refused, which bounds how deep the
// recursive readers can go.
constexpr int kMaxDepth = 200;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a code point as 1 to 4 UTF-8 bytes, e.g. 0xE9 gives 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9
// (0x80 | 0xE9 & 0x3F); the string reader passes at most 0x10FFFF.
void append_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void skip_digits(JsonReader& r) {
  while (!r.at_end() && is_digit(r.peek())) ++r.pos;
}

// Checks the JSON number grammar by hand and only then converts the span; because that span holds
// only grammar characters, parse_double's other spellings such as NA, inf or a leading '+' never
// reach it from here.
Json parse_json_number(JsonReader& r) {
  const std::size_t start = r.pos;
  if (r.peek() == '-') {
    ++r.pos;
    if (r.at_end() || !is_digit(r.peek())) throw_json_error(r, "invalid value", "无效的值");
  }
  // A leading zero stands alone: for "012" the number ends after the 0, and the caller then fails
  // on the '1' as a missing separator or as text after the value.
  if (r.peek() == '0') {
    ++r.pos;
  } else {
    skip_digits(r);
  }
  // A fraction and an exponent each need at least one digit, so "1." and "1e+" fail here rather
  // than in the conversion.
  if (!r.at_end() && r.peek() == '.') {
    ++r.pos;
    if (r.at_end() || !is_digit(r.peek())) throw_json_error(r, "invalid number", "无效的数字");
    skip_digits(r);
  }
  if (!r.at_end() && (r.peek() == 'e' || r.peek() == 'E')) {
    ++r.pos;
    if (!r.at_end() && (r.peek() == '+' || r.peek() == '-')) ++r.pos;
    if (r.at_end() || !is_digit(r.peek())) throw_json_error(r, "invalid number", "无效的数字");
    skip_digits(r);
  }
  double value = 0;
  if (!parse_double(std::string_view(r.data + start, r.pos - start), value)) {
    throw_json_error(r, "invalid number", "无效的数字");
  }
  return Json(value);
}

// Entered with the cursor on '['; returns with it just past the matching ']'.
Json parse_json_array(JsonReader& r, int depth) {
  ++r.pos;  // '['
  Json result = Json::array();
  r.skip_white_space();
  if (!r.at_end() && r.peek() == ']') {
    ++r.pos;
    return result;
  }
  // Each element must be followed by ',' or ']'; in "[1,]" the trailing comma sends ']' to
  // parse_json_value, which refuses it as an invalid value.
  for (;;) {
    result.push(parse_json_value(r, depth + 1));
    r.skip_white_space();
    if (!r.at_end() && r.peek() == ',') {
      ++r.pos;
      continue;
    }
    if (!r.at_end() && r.peek() == ']') {
      ++r.pos;
      return result;
    }
    throw_json_error(r, "expected ',' or ']'", "此处应为 ',' 或 ']'");
  }
}

Json parse_json_object(JsonReader& r, int depth) {
  ++r.pos;  // '{'
  Json result = Json::object();
  r.skip_white_space();
  if (!r.at_end() && r.peek() == '}') {
    ++r.pos;
    return result;
  }
  std::unordered_set<std::string> seen;
  for (;;) {
    r.skip_white_space();
    if (r.at_end() || r.peek() != '"') throw_json_error(r, "expected a member name", "此处应为成员名");
    std::string key = parse_json_string(r);
    if (!seen.insert(key).second) {
      // The failure names the offset just past the repeated key's closing quote.
      throw_json_error(r, "duplicate member \"" + key + "\"", "成员 \"" + key + "\" 重复");
    }
    r.skip_white_space();
    if (r.at_end() || r.peek() != ':') throw_json_error(r, "expected ':'", "此处应为 ':'");
    ++r.pos;
    Json value = parse_json_value(r, depth + 1);
    JsonReader::append_member(result, std::move(key), std::move(value));
    r.skip_white_space();
    if (!r.at_end() && r.peek() == ',') {
      ++r.pos;
      continue;
    }
    if (!r.at_end() && r.peek() == '}') {
      ++r.pos;
      return result;
    }
    throw_json_error(r, "expected ',' or '}'", "此处应为 ',' 或 '}'");
  }
}

}  // namespace

// Reads exactly four hex digits as one UTF-16 unit, e.g. "00e9" gives 0xE9; a bad digit is
// reported at the offset just past it.
std::uint32_t parse_json_hex4(JsonReader& r) {
  // The cursor stands right after the 'u'.
  if (r.size - r.pos < 4) throw_json_error(r, "truncated \\u escape", "\\u 转义不完整");
  std::uint32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(r.peek());
    ++r.pos;
    if (h < 0) throw_json_error(r, "invalid \\u escape", "无效的 \\u 转义");
    unit = unit * 16 + static_cast<std::uint32_t>(h);
  }
  return unit;
}

// Entered on the opening quote; returns the unescaped bytes with the cursor past the closing
// quote. Bytes from 0x80 up are copied without any check that they form valid UTF-8.
std::string parse_json_string(JsonReader& r) {
  ++r.pos;  // opening quote
  std::string out;
  for (;;) {
    if (r.at_end()) throw_json_error_at(r, r.size, "unterminated string", "字符串未结束");
    const char c = r.peek();
    ++r.pos;
    if (c == '"') return out;
    // JSON requires control bytes to be escaped, so a raw tab or newline inside quotes is refused.
    if (static_cast<unsigned char>(c) < 0x20) {
      throw_json_error(r, "control character in string", "字符串中有控制字符");
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (r.at_end()) throw_json_error_at(r, r.size, "unterminated string", "字符串未结束");
    const char e = r.peek();
    ++r.pos;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const std::uint32_t unit = parse_json_hex4(r);
        // A low surrogate may only follow a high one, so one that comes first is refused.
        if (unit >= 0xDC00 && unit <= 0xDFFF) throw_json_error(r, "unpaired surrogate", "代理项未配对");
        if (unit < 0xD800 || unit > 0xDBFF) {
          append_utf8(unit, out);
          break;
        }
        if (r.size - r.pos < 2 || r.data[r.pos] != '\\' || r.data[r.pos + 1] != 'u') {
          throw_json_error(r, "unpaired surrogate", "代理项未配对");
        }
        r.pos += 2;
        const std::uint32_t low = parse_json_hex4(r);
        if (low < 0xDC00 || low > 0xDFFF) throw_json_error(r, "unpaired surrogate", "代理项未配对");
        append_utf8(0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00), out);
        break;
      }
      default:
        throw_json_error(r, "invalid escape", "无效的转义");
    }
  }
}

void expect_json_literal(JsonReader& r, std::string_view literal) {
  // The whole word is compared, so "tru" fails here; "trueX" passes this test and then fails on
  // the X.
  if (r.size - r.pos < literal.size() || std::string_view(r.data + r.pos, literal.size()) != literal) {
    throw_json_error(r, "invalid literal", "无效的字面量");
  }
  r.pos += literal.size();
}

Json parse_json_value(JsonReader& r, int depth) {
  // Depth counts the enclosing containers: the top-level value is at 0, and each element or member
  // is one deeper than its container.
  if (depth > kMaxDepth) throw_json_error(r, "nesting too deep", "嵌套层数过多");
  r.skip_white_space();
  // An empty text fails here at byte 0.
  if (r.at_end()) throw_json_error(r, "unexpected end of input", "输入意外结束");
  const char c = r.peek();
  switch (c) {
    case '"': return Json(parse_json_string(r));
    case '[': return parse_json_array(r, depth);
    case '{': return parse_json_object(r, depth);
    case 't': expect_json_literal(r, "true"); return Json(true);
    case 'f': expect_json_literal(r, "false"); return Json(false);
    case 'n': expect_json_literal(r, "null"); return Json();
    default:
      if (c == '-' || is_digit(c)) return parse_json_number(r);
      throw_json_error(r, "invalid value", "无效的值");
  }
}

Json Json::parse(std::string_view text) {
  // The reader only borrows the text; strings and numbers are copied into the result, so the text
  // need outlive only this call.
  JsonReader r{text.data(), text.size()};
  Json value = parse_json_value(r, 0);
  r.skip_white_space();
  // Only white space may follow the value, so "1 2" fails at byte 2.
  if (!r.at_end()) throw_json_error(r, "unexpected text after the JSON value", "JSON 值之后有多余内容");
  return value;
}

// Resetting the source's kind keeps a moved-from array or object from claiming a kind whose
// storage is gone, on which set and push would throw.
Json::Json(Json&& other) noexcept
    : kind(other.kind),
      boolean(other.boolean),
      number(other.number),
      text(std::move(other.text)),
      array_(std::move(other.array_)),
      object_(std::move(other.object_)) {
  other.kind = Kind::null;
}

Json& Json::operator=(Json&& other) noexcept {
  if (this != &other) {
    kind = other.kind;
    boolean = other.boolean;
    number = other.number;
    text = std::move(other.text);
    array_ = std::move(other.array_);
    object_ = std::move(other.object_);
    other.kind = Kind::null;
  }
  return *this;
}

}  // namespace velmor
