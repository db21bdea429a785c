// A method's parameter keys as data: each key with its type, default, range or
// choices and a one-line meaning. The key test of a method takes its list of
// names from the same table (param_keys), and the parameter reference
// (docs/parameters.md, `velmor-run METHOD --help`) is written from it, so the
// two cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

struct ParamSpec {
  std::string_view key;
  std::string_view type;     // "string", "strings", "number", "numbers", "integer", "integers", "boolean", "choice"
  std::string_view fallback; // the default: a JSON value, or words ("required", "none", "the first input table")
  std::string_view range;    // the range or the choices; empty when every value of the type passes here
  std::string_view meaning;  // one line
};

// The two keys of every method that draws maps.
inline constexpr ParamSpec kBoundaryParam{"boundary", "string", "none", "an input table with polygons",
                                          "study-area boundary drawn on the maps"};
inline constexpr ParamSpec kMapUnitsParam{"map_units", "choice", "\"auto\"", "auto, degrees, metres, km",
                                          "units written on the maps"};

// The keys of a table, in its order, for Params::reject_unknown.
template <std::size_t N>
constexpr std::array<std::string_view, N> param_keys(const std::array<ParamSpec, N>& specs) {
  std::array<std::string_view, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = specs[i].key;
  return keys;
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
