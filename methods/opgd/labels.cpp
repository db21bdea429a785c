#include "methods/opgd/labels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/number_text.hpp"
#include "rcompat/rinterface.hpp"

namespace velmor::methods::opgd {

namespace {

std::array<std::int32_t, 128> g_ranks;
std::once_flag g_ranks_once;

// The ranked ASCII characters in collation order; rank = position + 1.
constexpr char kCollation[] =
    "\t\n\v\f\r "
    "_-,;:!?.'\""
    "()[]{}"
    "@*/\\&#%`^+<=>|~$"
    "0123456789"
    "abcdefghijklmnopqrstuvwxyz";

}  // namespace

void init_collation_ranks() {
  std::call_once(g_ranks_once, [] {
    g_ranks.fill(-1);
    constexpr std::size_t count = sizeof(kCollation) - 1;
    static_assert(count == 74);
    for (std::size_t i = 0; i < count; ++i) {
      g_ranks[static_cast<unsigned char>(kCollation[i])] = static_cast<std::int32_t>(i + 1);
    }
    for (char c = 'A'; c <= 'Z'; ++c) g_ranks[static_cast<unsigned char>(c)] = g_ranks[c - 'A' + 'a'];
  });
}

LabelSortKey make_label_sort_key(std::string_view text) {
  init_collation_ranks();
  LabelSortKey key;
  key.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t code = lead;
    std::size_t len = 1;
    std::size_t extra = 0;
    std::uint32_t bits = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      bits = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      bits = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      bits = lead & 0x07;
    }
    // A sequence cut off by the end of the text leaves its lead byte alone.
    if (extra > 0 && i + extra < n) {
      code = bits;
      for (std::size_t k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      len = 1 + extra;
    }
    if (code < 128 && g_ranks[code] != -1) {
      key.emplace_back(g_ranks[code], (code >= 'A' && code <= 'Z') ? 1 : 0);
    } else {
      key.emplace_back(static_cast<std::int32_t>(code) + 1000, 0);
    }
    i += len;
  }
  return key;
}

bool label_less(std::string_view a, std::string_view b) {
  if (a == b) return false;
  const LabelSortKey ka = make_label_sort_key(a);
  const LabelSortKey kb = make_label_sort_key(b);
  const std::size_t m = std::min(ka.size(), kb.size());
  for (std::size_t i = 0; i < m; ++i) {
    if (ka[i].first != kb[i].first) return ka[i].first < kb[i].first;
  }
  if (ka.size() != kb.size()) return ka.size() < kb.size();
  for (std::size_t i = 0; i < m; ++i) {
    if (ka[i].second != kb[i].second) return ka[i].second < kb[i].second;
  }
  // Byte order last; string_view compares as unsigned char, shorter prefix first.
  return a < b;
}

std::string format_number_label(double x) {
  // Callers pass finite numbers; anything else gets R's text instead of a
  // parse of "nan" or "inf", which has no exponent to read.
  if (std::isnan(x)) return R_IsNA(x) ? "NA" : "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  if (x == 0.0) return "0";
  return format_significant15(x);
}

}  // namespace velmor::methods::opgd
