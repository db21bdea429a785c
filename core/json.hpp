// JSON values: the method parameters and the chart documents.
//
// Arrays and objects share their storage between copies (copy on write), so a
// document is passed and stored by value at the cost of a reference count.
// Readers test `kind` and read the field of that kind directly.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor {

class Json {
 public:
  enum class Kind : std::int32_t { null = 0, boolean = 1, number = 2, string = 3, array = 4, object = 5 };
  using Member = std::pair<std::string, Json>;

  Json() = default;
  // Only a real bool makes a boolean; integers become numbers (and a literal
  // 0 must not be taken for a null text pointer).
  template <class B>
    requires std::same_as<B, bool>
  Json(B b) : kind(Kind::boolean), boolean(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Json(I i) : kind(Kind::number), number(static_cast<double>(i)) {}
  Json(double x) : kind(Kind::number), number(x) {}
  Json(std::string s) : kind(Kind::string), text(std::move(s)) {}
  Json(std::string_view s) : kind(Kind::string), text(s) {}
  Json(const char* s) : kind(Kind::string), text(s) {}
  Json(std::nullptr_t) = delete;

  // A moved-from value is null, never an array or object without storage.
  Json(const Json&) = default;
  Json& operator=(const Json&) = default;
  Json(Json&& other) noexcept;
  Json& operator=(Json&& other) noexcept;
  ~Json() = default;

  // An empty array or object with storage of its own.
  static Json array();
  static Json object();

  // Parses a whole text strictly; throws velmor::Error status 1 naming the
  // byte offset of the failure.
  static Json parse(std::string_view text);

  std::string dump() const;
  void dump_to(std::string& out) const;

  // The elements of an array, or the members of an object in insertion order;
  // empty for every other kind.
  const std::vector<Json>& elements() const;
  const std::vector<Member>& members() const;

  // The value of the member with exactly this key; nullptr when there is none
  // or this is not an object.
  const Json* find(std::string_view key) const;

  // Objects only: replaces the value of an existing key in place, or appends.
  Json& set(std::string key, Json value);
  // Arrays only: appends an element.
  Json& push(Json value);

  // Gives this value private array and object storage (one level deep).
  void detach();

  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string text;

 private:
  friend struct JsonReader;  // appends parsed members without a key search

  std::shared_ptr<std::vector<Json>> array_;
  std::shared_ptr<std::vector<Member>> object_;
};

// Appends `text` to `out` as a quoted JSON string.
void json_escape(std::string_view text, std::string& out);

}  // namespace velmor
