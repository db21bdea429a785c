/*
 * Seeds and shuffles the palette order of a map page, so one list of mapped names always yields
 * one order. The seed hashes the names in turn, and the shuffle advances the caller's state.
 */
#include "charts/palettes.hpp"

#include <utility>

namespace velmor::charts {

std::uint64_t palette_seed(std::span<const std::string> names) {
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](unsigned char b) { h = (h ^ b) * 1099511628211ull; };
  for (const std::string& name : names) {
    for (const char c : name) mix(static_cast<unsigned char>(c));
    mix('\n');
  }
  return h;
}

void shuffle_palettes(std::span<std::string_view> list, std::uint64_t& state) {
  // A list of zero or one entries makes no draw and leaves the state unchanged.
  for (std::size_t i = list.size(); i >= 2; --i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t j = (state >> 33) % i;
    std::swap(list[i - 1], list[j]);
  }
}

}  // namespace velmor::charts
