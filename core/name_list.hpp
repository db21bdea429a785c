// Checks on lists of names taken from a request (columns, variables, models):
// repeats and membership in O(n log n) of the list length, so a long list
// answers as quickly as a short one. Positions are in list order.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Position of the first name equal to an earlier one; names.size() for none.
std::size_t first_repeat(std::span<const std::string> names);
std::size_t first_repeat(std::span<const std::string_view> names);

// Position of the first name that occurs again later; names.size() for none.
std::size_t first_repeated(std::span<const std::string> names);

// The names without repeats, each kept at its first position.
std::vector<std::string> without_repeats(std::span<const std::string> names);

// A fixed set of names for membership tests; views into names that must
// outlive it.
class NameSet {
 public:
  NameSet() = default;
  explicit NameSet(std::span<const std::string> names);
  bool contains(std::string_view name) const;

 private:
  std::vector<std::string_view> sorted_;
};

}  // namespace velmor
