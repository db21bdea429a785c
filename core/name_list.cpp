/*
 * Answers repeat and membership questions about name lists by sorting rather than hashing. Each
 * repeat query takes string views of the names, stably sorts their positions by name, and marks in
 * each run of equal names which positions have an equal name before them and which have one after.
 * The three queries then read those marks in list order. NameSet keeps its own sorted views for
 * binary search.
 */
#include "core/name_list.hpp"

#include <algorithm>
#include <cstdint>

namespace velmor {
namespace {

// The views point into the caller's strings and are used only within the call that makes them.
std::vector<std::string_view> views_of(std::span<const std::string> names) {
  return std::vector<std::string_view>(names.begin(), names.end());
}

// The positions of the names ordered by name, equal names by position.
std::vector<std::size_t> positions_by_name(std::span<const std::string_view> names) {
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort leaves equal names in ascending position, so the first entry of each run is
  // that name's first occurrence.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

// For each position, whether an equal name comes before it (first) or after
// it (later) in the list.
struct Occurrence {
  std::vector<std::uint8_t> earlier, later;
};

Occurrence occurrences(std::span<const std::string_view> names) {
  const std::vector<std::size_t> order = positions_by_name(names);
  Occurrence o{std::vector<std::uint8_t>(names.size(), 0), std::vector<std::uint8_t>(names.size(), 0)};
  // Example: [b, a, b, a] sorts to positions 1, 3, 0, 2; equal neighbours mark earlier at 3 and 2
  // and later at 1 and 0, so first_repeat gives 2, first_repeated gives 0 and without_repeats
  // keeps b, a.
  for (std::size_t t = 1; t < order.size(); ++t) {
    if (names[order[t]] == names[order[t - 1]]) {
      o.earlier[order[t]] = 1;
      o.later[order[t - 1]] = 1;
    }
  }
  return o;
}

}  // namespace

std::size_t first_repeat(std::span<const std::string> names) { return first_repeat(views_of(names)); }

std::size_t first_repeat(std::span<const std::string_view> names) {
  const Occurrence o = occurrences(names);
  // When nothing is marked, find returns the end, which becomes names.size(); an empty list gives
  // 0.
  const auto it = std::find(o.earlier.begin(), o.earlier.end(), 1);
  return static_cast<std::size_t>(it - o.earlier.begin());
}

std::size_t first_repeated(std::span<const std::string> names) {
  const Occurrence o = occurrences(views_of(names));
  const auto it = std::find(o.later.begin(), o.later.end(), 1);
  return static_cast<std::size_t>(it - o.later.begin());
}

std::vector<std::string> without_repeats(std::span<const std::string> names) {
  const Occurrence o = occurrences(views_of(names));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!o.earlier[i]) out.push_back(names[i]);
  return out;
}

NameSet::NameSet(std::span<const std::string> names) : sorted_(names.begin(), names.end()) {
  // Duplicates stay in the sorted copy, and binary_search still finds them.
  std::sort(sorted_.begin(), sorted_.end());
}

bool NameSet::contains(std::string_view name) const {
  return std::binary_search(sorted_.begin(), sorted_.end(), name);
}

}  // namespace velmor
