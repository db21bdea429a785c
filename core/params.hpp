// The parameters handed to a method: a JSON object with typed getters, the
// shared range and choice tests and the test for keys outside a method's list.
// Every failure is a velmor::Error of status 1 with English and Chinese texts.
#pragma once

#include "core/json.hpp"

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
  Json value_;
};

}  // namespace velmor
