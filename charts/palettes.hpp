// Palette names of the map pages and the per-request order in which a page
// hands them out: seeded by the names it maps, so the same request always
// gets the same colours and another set of names usually others.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmor::charts {

// The single-hue and multi-hue sequential palettes, in their base order.
inline constexpr std::array<std::string_view, 17> kSequentialPalettes = {
    "YlGn", "Purples", "BuPu",    "YlOrBr", "PuBuGn", "YlGnBu", "OrRd", "GnBu", "PuRd",
    "RdPu", "BuGn",    "Oranges", "Greens", "YlOrRd", "PuBu",   "Reds", "Blues"};

// 64-bit FNV-1a over the names in order, each followed by a line feed.
std::uint64_t palette_seed(std::span<const std::string> names);

// Shuffles the list from its last entry down, drawing each swap partner from
// a 64-bit linear congruential state that advances before every draw. The
// state is left where the shuffle ended, so a second list can go on from it.
void shuffle_palettes(std::span<std::string_view> list, std::uint64_t& state);

}  // namespace velmor::charts
