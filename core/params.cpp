/*
 * Wraps a request's JSON object and reads typed values from it. A missing, mistyped or
 * out-of-range value throws an error with paired English and Chinese messages. The key-based
 * getters go through required() or has(). The ParamSpec-based getters go through value_or_default,
 * which parses the entry's textual default into a Json the caller owns, and then test numbers
 * against the entry's Bounds through check(). The Unchecked overloads stop before that test so
 * that a method can call check() itself later. reject_unknown compares the request's keys with a
 * table's key list and lets host keys beginning with an underscore pass.
 */
#include "core/params.hpp"

#include "core/error.hpp"
#include "core/number_text.hpp"
#include "core/param_table.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace velmor {

std::string quote_name(std::string_view name) {
  std::string s = "'";
  s += name;
  s += "'";
  return s;
}

namespace {

// The integer test: a finite whole number in [-2^63, 2^63).
bool as_integer(const Json& v, std::int64_t& out) {
  if (v.kind != Json::Kind::number) return false;
  const double x = v.number;
  // The negated comparison refuses the infinities, and also NaN, which fails every comparison.
  if (!(std::fabs(x) <= std::numeric_limits<double>::max())) return false;
  // 2^63 itself is excluded because it does not fit in int64_t, while -2^63 does, so the cast
  // below is defined inside this range. For example, 3.0 gives 3, 2.5 fails the floor test below,
  // and 1e19 fails here.
  if (!(x < 9223372036854775808.0 && x >= -9223372036854775808.0)) return false;
  if (x != std::floor(x)) return false;
  out = static_cast<std::int64_t>(x);
  return true;
}

// Reads every element of an array with `read`, failing at the first that does
// not pass; no partial list is returned.
template <class T, class Read>
std::vector<T> read_list(const Json& v, std::string_view key, const char* what_en, const char* what_zh,
                         Read read) {
  // type_error never returns, so a wrong element ends the read by throwing. The message names the
  // list type, not the position of the bad element.
  if (v.kind != Json::Kind::array) Params::type_error(key, what_en, what_zh);
  std::vector<T> out;
  out.reserve(v.elements().size());
  for (const Json& e : v.elements()) {
    T item{};
    if (!read(e, item)) Params::type_error(key, what_en, what_zh);
    out.push_back(std::move(item));
  }
  return out;
}

bool read_number(const Json& e, double& out) {
  if (e.kind != Json::Kind::number) return false;
  out = e.number;
  return true;
}

bool read_string(const Json& e, std::string& out) {
  if (e.kind != Json::Kind::string) return false;
  out = e.text;
  return true;
}

[[noreturn]] void throw_no_default(std::string_view key) {
  const std::string q = quote_name(key);
  throw_error(VELMOR_E_INTERNAL, "Internal error: parameter " + q + " has no default to read.",
              "内部错误:参数 " + q + " 没有可读的默认值。");
}

// These are the four white-space characters that JSON allows between tokens.
bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Params Params::parse(std::string_view text) {
  // Empty text leaves blank true, so "" and "  \n" both give an empty object. Any other text goes
  // to the JSON parser.
  bool blank = true;
  for (char c : text) blank = blank && is_json_white_space(c);
  if (blank) return Params(Json::object());
  return Params(Json::parse(text));
}

Params::Params(Json value) : value_(std::move(value)) {
  // A parsed array, string or number, such as "[1]" or "5", is refused here.
  if (value_.kind != Json::Kind::object) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Parameters must be a JSON object.", "参数必须是一个 JSON 对象。");
  }
}

const Json* Params::raw(std::string_view key) const { return value_.find(key); }

bool Params::has(std::string_view key) const {
  const Json* v = raw(key);
  // A member set to null counts as absent, so a request can ask for the default by sending null.
  return v != nullptr && v->kind != Json::Kind::null;
}

const Json& Params::required(std::string_view key) const {
  const Json* v = raw(key);
  if (v == nullptr || v->kind == Json::Kind::null) {
    const std::string q = quote_name(key);
    throw_error(VELMOR_E_INVALID_PARAMS, "Missing required parameter " + q + ".", "缺少必需的参数 " + q + "。");
  }
  return *v;
}

void Params::type_error(std::string_view key, std::string_view what_en, std::string_view what_zh) {
  const std::string q = quote_name(key);
  throw_error(VELMOR_E_INVALID_PARAMS, "Parameter " + q + " must be " + std::string(what_en) + ".",
              "参数 " + q + " 必须是" + std::string(what_zh) + "。");
}

double Params::number(std::string_view key) const {
  double out = 0;
  if (!read_number(required(key), out)) type_error(key, "a number", "数字");
  return out;
}

// The default is returned as given. The key-based getters make no range test and leave check_range
// to the caller.
double Params::number(std::string_view key, double def) const { return has(key) ? number(key) : def; }

std::int64_t Params::integer(std::string_view key) const {
  std::int64_t out = 0;
  if (!as_integer(required(key), out)) type_error(key, "an integer", "整数");
  return out;
}

std::int64_t Params::integer(std::string_view key, std::int64_t def) const {
  return has(key) ? integer(key) : def;
}

bool Params::boolean(std::string_view key) const {
  const Json& v = required(key);
  if (v.kind != Json::Kind::boolean) type_error(key, "true or false", "true 或 false");
  return v.boolean;
}

bool Params::boolean(std::string_view key, bool def) const { return has(key) ? boolean(key) : def; }

std::string Params::string(std::string_view key) const {
  std::string out;
  if (!read_string(required(key), out)) type_error(key, "a string", "字符串");
  return out;
}

std::string Params::string(std::string_view key, std::string def) const {
  return has(key) ? string(key) : std::move(def);
}

std::vector<double> Params::numbers(std::string_view key) const {
  return read_list<double>(required(key), key, "a list of numbers", "数字列表", read_number);
}

std::vector<double> Params::numbers(std::string_view key, std::vector<double> def) const {
  return has(key) ? numbers(key) : std::move(def);
}

std::vector<std::int64_t> Params::integers(std::string_view key) const {
  return read_list<std::int64_t>(required(key), key, "a list of integers", "整数列表", as_integer);
}

std::vector<std::int64_t> Params::integers(std::string_view key, std::vector<std::int64_t> def) const {
  return has(key) ? integers(key) : std::move(def);
}

std::vector<std::string> Params::strings(std::string_view key) const {
  const Json& v = required(key);
  // A bare string becomes a list of one. An array must hold only strings.
  if (v.kind == Json::Kind::string) return {v.text};
  return read_list<std::string>(v, key, "a list of strings", "字符串列表", read_string);
}

std::vector<std::string> Params::strings(std::string_view key, std::vector<std::string> def) const {
  return has(key) ? strings(key) : std::move(def);
}

std::string Params::choice(std::string_view key, Keys choices) const {
  std::string value = string(key);
  // The comparison is exact and case-sensitive. On no match the message lists the choices in the
  // order given, e.g. "must be one of: a, b (got 'c')."
  for (std::string_view c : choices) {
    if (c == value) return value;
  }
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) list += ", ";
    list += choices[i];
  }
  const std::string q = quote_name(key);
  const std::string got = quote_name(value);
  throw_error(VELMOR_E_INVALID_PARAMS, "Parameter " + q + " must be one of: " + list + " (got " + got + ").",
              "参数 " + q + " 必须是以下之一:" + list + "(实际为 " + got + ")。");
}

std::string Params::choice(std::string_view key, Keys choices, std::string def) const {
  return has(key) ? choice(key, choices) : std::move(def);
}

std::string Params::choice(std::string_view key, std::initializer_list<std::string_view> choices) const {
  return choice(key, Keys(choices.begin(), choices.size()));
}

std::string Params::choice(std::string_view key, std::initializer_list<std::string_view> choices,
                           std::string def) const {
  return choice(key, Keys(choices.begin(), choices.size()), std::move(def));
}

void Params::check_range(std::string_view key, double value, double lower, double upper) {
  // Written as a positive test, so NaN, which makes both comparisons false, always falls through
  // to the message. Values are printed with format_double, so 0.1 appears with 17 significant
  // digits.
  if (lower <= value && value <= upper) return;
  const std::string q = quote_name(key);
  const std::string lo = format_double(lower), hi = format_double(upper), v = format_double(value);
  throw_error(VELMOR_E_INVALID_PARAMS,
              "Parameter " + q + " must be between " + lo + " and " + hi + " (got " + v + ").",
              "参数 " + q + " 必须在 " + lo + " 与 " + hi + " 之间(实际为 " + v + ")。");
}

const Json& Params::value_or_default(const ParamSpec& entry, Json& holder) const {
  // A present value wins, and the fallback is parsed only when the key is absent or null.
  if (has(entry.key)) return *raw(entry.key);
  if (entry.fallback == "required") return required(entry.key);
  try {
    // The fallback text is parsed as JSON: "\"auto\"" becomes the string auto and "0.5" becomes a
    // number. Words such as "none" do not parse and end as an internal error. The returned
    // reference points into `holder`, so every getter keeps it as a local that outlives the use.
    holder = Json::parse(entry.fallback);
  } catch (const Error&) {
    throw_no_default(entry.key);
  }
  return holder;
}

void Params::check(const ParamSpec& entry, double value, OutOfRange fail) {
  const Bounds& b = entry.bounds;
  if (b.admits(value)) return;
  // A fail callback that throws ends the call here with the method's own message. If the callback
  // returns, the shared handling below still runs.
  if (fail) fail();
  // The shared message names two included ends; other bounds need `fail`.
  if (b.min_open || b.max_open || !std::isfinite(b.min) || !std::isfinite(b.max)) {
    const std::string q = quote_name(entry.key);
    throw_error(VELMOR_E_INTERNAL, "Internal error: parameter " + q + " has no message for its bounds.",
                "内部错误:参数 " + q + " 的范围没有对应的消息。");
  }
  // For closed finite bounds, e.g. between(0, 1) with the value 2, check_range repeats the test
  // and throws "must be between 0 and 1 (got 2)."
  check_range(entry.key, value, b.min, b.max);
}

double Params::number(const ParamSpec& entry, Unchecked) const {
  Json holder;
  double out = 0;
  if (!read_number(value_or_default(entry, holder), out)) type_error(entry.key, "a number", "数字");
  return out;
}

double Params::number(const ParamSpec& entry, OutOfRange fail) const {
  const double v = number(entry, unchecked);
  // An entry with the admit-all bounds is returned without any test.
  if (!entry.bounds.any()) check(entry, v, fail);
  return v;
}

std::int64_t Params::integer(const ParamSpec& entry, Unchecked) const {
  Json holder;
  std::int64_t out = 0;
  if (!as_integer(value_or_default(entry, holder), out)) type_error(entry.key, "an integer", "整数");
  return out;
}

std::int64_t Params::integer(const ParamSpec& entry, OutOfRange fail) const {
  const std::int64_t v = integer(entry, unchecked);
  // The integer is converted to double because the bounds are doubles.
  if (!entry.bounds.any()) check(entry, static_cast<double>(v), fail);
  return v;
}

std::vector<double> Params::numbers(const ParamSpec& entry, Unchecked) const {
  Json holder;
  return read_list<double>(value_or_default(entry, holder), entry.key, "a list of numbers", "数字列表", read_number);
}

std::vector<double> Params::numbers(const ParamSpec& entry, OutOfRange fail) const {
  std::vector<double> v = numbers(entry, unchecked);
  if (!entry.bounds.any()) {
    // Elements are tested in list order, and the first one outside the bounds throws. The message
    // gives its value, not its index.
    for (double x : v) check(entry, x, fail);
  }
  return v;
}

std::vector<std::int64_t> Params::integers(const ParamSpec& entry, Unchecked) const {
  Json holder;
  return read_list<std::int64_t>(value_or_default(entry, holder), entry.key, "a list of integers", "整数列表",
                                 as_integer);
}

std::vector<std::int64_t> Params::integers(const ParamSpec& entry, OutOfRange fail) const {
  std::vector<std::int64_t> v = integers(entry, unchecked);
  if (!entry.bounds.any()) {
    for (std::int64_t x : v) check(entry, static_cast<double>(x), fail);
  }
  return v;
}

bool Params::boolean(const ParamSpec& entry) const {
  Json holder;
  const Json& v = value_or_default(entry, holder);
  if (v.kind != Json::Kind::boolean) type_error(entry.key, "true or false", "true 或 false");
  return v.boolean;
}

std::string Params::string(const ParamSpec& entry) const {
  Json holder;
  std::string out;
  if (!read_string(value_or_default(entry, holder), out)) type_error(entry.key, "a string", "字符串");
  return out;
}

std::vector<std::string> Params::strings(const ParamSpec& entry) const {
  Json holder;
  const Json& v = value_or_default(entry, holder);
  if (v.kind == Json::Kind::string) return {v.text};
  return read_list<std::string>(v, entry.key, "a list of strings", "字符串列表", read_string);
}

std::string Params::choice(const ParamSpec& entry) const {
  const std::vector<std::string_view> choices = choice_list(entry);
  // The span over `choices` is used only inside this call, while the vector still holds the views.
  if (has(entry.key)) return choice(entry.key, Keys(choices));
  // As choice() with a default: the default is not tested against the list.
  return string(entry);
}

std::size_t Params::choice_index(const ParamSpec& entry, std::string_view value) {
  const std::vector<std::string_view> choices = choice_list(entry);
  std::size_t i = 0;
  while (i < choices.size() && choices[i] != value) ++i;
  return i;
}

std::size_t Params::choice_index(const ParamSpec& entry, double value) {
  const std::vector<std::string_view> choices = choice_list(entry);
  std::size_t i = 0;
  for (; i < choices.size(); ++i) {
    double c = 0;
    // Choices that do not read as numbers are skipped. With "1, 2, 5", the value 2.0 gives 1 and
    // 3.0 gives 3. NaN equals nothing, so it always gives the count.
    if (parse_double(choices[i], c) && c == value) break;
  }
  return i;
}

const std::string* Params::first_unknown(Keys allowed) const {
  for (const Json::Member& m : members()) {
    const std::string& key = m.first;
    // The empty-string test guards front(), so an empty key is checked against `allowed` like any
    // other key.
    if (!key.empty() && key.front() == '_') continue;
    bool known = false;
    for (std::string_view a : allowed) known = known || a == key;
    // The pointer refers to the member name stored in this object.
    if (!known) return &key;
  }
  return nullptr;
}

void Params::reject_unknown(Keys allowed) const {
  if (const std::string* key = first_unknown(allowed)) {
    const std::string q = quote_name(*key);
    throw_error(VELMOR_E_INVALID_PARAMS, "Unknown parameter " + q + ".", "未知参数 " + q + "。");
  }
}

void Params::reject_unknown(std::initializer_list<std::string_view> allowed) const {
  reject_unknown(Keys(allowed.begin(), allowed.size()));
}

bool Params::geographic(std::string_view name) const {
  if (!has("_geographic")) return false;
  // Reading through strings() lets "_geographic" hold a single name or a list of names.
  for (const std::string& s : strings("_geographic")) {
    if (s == name) return true;
  }
  return false;
}

std::string Params::map_units() const {
  if (!has("map_units")) return {};
  // choice() refuses any value outside auto, degrees, metres and km. "auto" is then turned into
  // empty text, the same result as an absent key.
  std::string units = choice(kMapUnitsParam);
  if (units == "auto") units.clear();
  return units;
}

}  // namespace velmor
