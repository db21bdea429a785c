// How opgd names and orders categories: a collation that imitates R's sort of
// texts in a common locale (punctuation, then digits, then letters with lower
// case first on ties), and the label R prints for a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::methods::opgd {

// One (weight, case flag) element per decoded character.
using LabelSortKey = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Fills the ASCII rank table; runs at most once (thread-safe).
void init_collation_ranks();

LabelSortKey make_label_sort_key(std::string_view text);

// True when a sorts before b: weights first, then fewer characters, then
// case (lower first), then raw bytes. A strict total order.
bool label_less(std::string_view a, std::string_view b);

// The text R prints for the finite double x with 15 significant digits,
// fixed or scientific, whichever is not wider.
std::string format_number_label(double x);

}  // namespace velmor::methods::opgd
