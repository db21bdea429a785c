// A method's parameter keys as data: each key with its type, default, range or
// choices and a one-line meaning. The key test of a method takes its list of
// names from the same table (param_keys), the getters that take an entry
// (Params::number(entry) and the others) read the default, the bounds and the
// choices from it, and the parameter reference (docs/parameters.md,
// `velmor-run METHOD --help`) is written from it, so none of them can drift.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Where a numeric value (or each element of a numeric list) must lie. An end
// is included unless it is open; an open infinite end asks for a finite
// value. NaN never lies inside. The default bounds admit every number.
struct Bounds {
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  bool min_open = false;
  bool max_open = false;

  constexpr bool admits(double x) const {
    return (min_open ? x > min : x >= min) && (max_open ? x < max : x <= max);
  }
  constexpr bool any() const {
    return min == -std::numeric_limits<double>::infinity() && max == std::numeric_limits<double>::infinity() &&
           !min_open && !max_open;
  }
};

// lo <= x <= hi.
constexpr Bounds between(double lo, double hi) { return {lo, hi, false, false}; }
// lo <= x (no upper end).
constexpr Bounds at_least(double lo) { return {lo, std::numeric_limits<double>::infinity(), false, false}; }
// lo <= x, x finite.
constexpr Bounds at_least_finite(double lo) { return {lo, std::numeric_limits<double>::infinity(), false, true}; }
// lo < x, x finite.
constexpr Bounds above_finite(double lo) { return {lo, std::numeric_limits<double>::infinity(), true, true}; }
// lo < x <= hi.
constexpr Bounds above_to(double lo, double hi) { return {lo, hi, true, false}; }

struct ParamSpec {
  std::string_view key;
  std::string_view type;     // "string", "strings", "number", "numbers", "integer", "integers", "boolean", "choice"
  // The default: a JSON value of the type, which the getters return for an
  // absent key; "required"; or words when the method works it out itself
  // ("none", "the first input table").
  std::string_view fallback;
  std::string_view range;    // what the bounds and choices do not say (data-dependent rules); may be empty
  std::string_view meaning;  // one line
  Bounds bounds{};           // of a number, an integer or each element of a list of them
  std::string_view choices{}; // the allowed values joined by ", ": of a choice, of each element of strings, or of a number
};

// The choices of an entry, in their order.
std::vector<std::string_view> choice_list(const ParamSpec& entry);
// The choices joined by `separator` (messages that list them).
std::string join_choices(const ParamSpec& entry, std::string_view separator);
// The range column of the reference: the bounds or choices, then the note.
std::string range_text(const ParamSpec& entry);

// The two keys of every method that draws maps.
inline constexpr ParamSpec kBoundaryParam{"boundary", "string", "none", "an input table with polygons",
                                          "study-area boundary drawn on the maps"};
inline constexpr ParamSpec kMapUnitsParam{"map_units", "choice", "\"auto\"", "", "units written on the maps",
                                          {}, "auto, degrees, metres, km"};

// The keys of a table, in its order, for Params::reject_unknown.
template <std::size_t N>
constexpr std::array<std::string_view, N> param_keys(const std::array<ParamSpec, N>& entries) {
  std::array<std::string_view, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = entries[i].key;
  return keys;
}

// The entry of `key` in a table, found while compiling: a key that is not in
// the table does not compile.
template <std::size_t N>
consteval const ParamSpec& param_spec(const std::array<ParamSpec, N>& entries, std::string_view key) {
  for (const ParamSpec& p : entries) {
    if (p.key == key) return p;
  }
  throw "no such key in the parameter table";
}

// Two tables one after the other (a step that accepts another step's keys).
template <std::size_t N, std::size_t M>
constexpr std::array<ParamSpec, N + M> join_params(const std::array<ParamSpec, N>& a,
                                                   const std::array<ParamSpec, M>& b) {
  std::array<ParamSpec, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}

// One method or one step of a method.
struct ParamTable {
  std::string_view method;
  std::string_view step;    // the value of "step"; empty for a method without steps
  std::string_view summary; // what the method or step computes, one line
  std::string_view inputs;  // the input tables, and where the coordinates come from
  std::span<const ParamSpec> params;
};

// Every table, in the order of the method table (defined with the methods,
// methods/parameters.cpp).
std::span<const ParamTable> parameter_tables();

// The reference in Markdown: a contents list, then one section per table.
std::string parameter_reference();
// The sections of one method (all its steps); empty when no table has that name.
std::string parameter_reference(std::string_view method);

}  // namespace velmor
