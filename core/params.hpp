// The parameters handed to a method: a JSON object with typed getters, the
// shared range and choice tests and the test for keys outside a method's list.
// Every failure is a velmor::Error of status 1 with English and Chinese texts.
#pragma once

#include "core/json.hpp"
#include "core/param_table.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// "'" + name + "'", the quoting of keys and values in every message.
std::string quote_name(std::string_view name);

class Params {
 public:
  using Keys = std::span<const std::string_view>;

  // An empty or all-white-space text gives an empty object; otherwise the
  // text must be a JSON object.
  static Params parse(std::string_view text);
  explicit Params(Json value);

  // Every member in request order, null values included, for callers that
  // test the keys with messages of their own.
  const std::vector<Json::Member>& members() const { return value_.members(); }
  // The member's value, null included; nullptr when absent.
  const Json* raw(std::string_view key) const;
  // Present and not null.
  bool has(std::string_view key) const;
  // The value when present and not null; else "Missing required parameter".
  const Json& required(std::string_view key) const;

  // Each getter without a default requires the key; with a default it returns
  // the default when the key is absent or null.
  double number(std::string_view key) const;
  double number(std::string_view key, double def) const;
  std::int64_t integer(std::string_view key) const;
  std::int64_t integer(std::string_view key, std::int64_t def) const;
  bool boolean(std::string_view key) const;
  bool boolean(std::string_view key, bool def) const;
  std::string string(std::string_view key) const;
  std::string string(std::string_view key, std::string def) const;
  std::vector<double> numbers(std::string_view key) const;
  std::vector<double> numbers(std::string_view key, std::vector<double> def) const;
  std::vector<std::int64_t> integers(std::string_view key) const;
  std::vector<std::int64_t> integers(std::string_view key, std::vector<std::int64_t> def) const;
  // A list of strings, or a single string as a list of one.
  std::vector<std::string> strings(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key, std::vector<std::string> def) const;

  // A string equal to one of `choices`; the default is returned untested.
  std::string choice(std::string_view key, Keys choices) const;
  std::string choice(std::string_view key, Keys choices, std::string def) const;
  std::string choice(std::string_view key, std::initializer_list<std::string_view> choices) const;
  std::string choice(std::string_view key, std::initializer_list<std::string_view> choices,
                     std::string def) const;

  // lower <= value <= upper, else the range message (NaN never passes).
  static void check_range(std::string_view key, double value, double lower, double upper);

  // The getters by a key table's entry. An absent or null key gives the
  // entry's default ("required" requires it; a default in words is the
  // caller's to work out, under has()). A number, an integer or each element
  // of a list of them is then tested against the entry's bounds: outside,
  // `fail` throws the method's own message, or, without it, the range
  // message of check_range (closed bounds only). A choice is tested against
  // the entry's choices with the choice message.
  using OutOfRange = void (*)();
  // Reads with the default but leaves the bounds to a later check(), for a
  // method that tests its values in another order than it reads them.
  struct Unchecked {};
  static constexpr Unchecked unchecked{};

  double number(const ParamSpec& entry, OutOfRange fail = nullptr) const;
  double number(const ParamSpec& entry, Unchecked) const;
  std::int64_t integer(const ParamSpec& entry, OutOfRange fail = nullptr) const;
  std::int64_t integer(const ParamSpec& entry, Unchecked) const;
  std::vector<double> numbers(const ParamSpec& entry, OutOfRange fail = nullptr) const;
  std::vector<double> numbers(const ParamSpec& entry, Unchecked) const;
  std::vector<std::int64_t> integers(const ParamSpec& entry, OutOfRange fail = nullptr) const;
  std::vector<std::int64_t> integers(const ParamSpec& entry, Unchecked) const;
  bool boolean(const ParamSpec& entry) const;
  std::string string(const ParamSpec& entry) const;
  std::vector<std::string> strings(const ParamSpec& entry) const;
  std::string choice(const ParamSpec& entry) const;

  // The bounds test of the getters above, for a value read earlier.
  static void check(const ParamSpec& entry, double value, OutOfRange fail = nullptr);
  // The position of `value` among the entry's choices (numbers compared as
  // numbers); the count of choices when it is none of them.
  static std::size_t choice_index(const ParamSpec& entry, std::string_view value);
  static std::size_t choice_index(const ParamSpec& entry, double value);

  // Fails on the first member, in request order, whose key is not in
  // `allowed`; keys beginning with "_" are set by the host and pass.
  void reject_unknown(Keys allowed) const;
  // That first key, or null when every key passes (for methods whose
  // message differs).
  const std::string* first_unknown(Keys allowed) const;
  void reject_unknown(std::initializer_list<std::string_view> allowed) const;

  // True when the input `name` is listed in "_geographic".
  bool geographic(std::string_view name) const;
  // "map_units" as "degrees", "metres" or "km"; empty when absent or "auto".
  std::string map_units() const;

  [[noreturn]] static void type_error(std::string_view key, std::string_view what_en, std::string_view what_zh);

 private:
  // The member, or the entry's default held in `holder`.
  const Json& value_or_default(const ParamSpec& entry, Json& holder) const;

  Json value_;
};

}  // namespace velmor
