/*
 * Writes the large arrays of map panels as text in parallel slices, then splices them into panel
 * texts that were written with those arrays empty. Each array is split into slices, and every
 * slice of every array becomes one pool task that writes its own preallocated string. A panel's
 * text is cut at its empty arrays in order. The cut parts and the array pieces are then
 * interleaved while the rest of the document is written member by member. How many parts and
 * arrays there are must agree, or the internal layout error is thrown.
 */
#include "charts/panel_text.hpp"

#include <cmath>
#include <string_view>

#include "core/error.hpp"
#include "core/number_text.hpp"
#include "core/thread_pool.hpp"

namespace velmor::charts {
namespace {

// Thrown whenever a cut panel text and the arrays to be joined with it do not line up.
[[noreturn]] void throw_panel_layout() {
  throw_error(VELMOR_E_INTERNAL, "A map panel does not have the data arrays it was built with.",
              "地图面板缺少其构建时的数据数组。");
}

}  // namespace

ArraySource numbers_source(std::span<const double> values) {
  // The lambda holds the span, not the values. Every element but index 0 is preceded by a comma,
  // so separately written slices join into one list: a slice starting at 8192 begins with ",".
  return ArraySource{values.size(), [values](std::size_t begin, std::size_t end, std::string& out) {
                       for (std::size_t i = begin; i < end; ++i) {
                         if (i > 0) out.push_back(',');
                         if (std::isfinite(values[i])) {
                           out += format_double(values[i]);
                         } else {
                           out += "null";
                         }
                       }
                     }};
}

std::vector<ArrayText> array_texts(Context& ctx, const std::vector<ArraySource>& arrays, std::int64_t grain) {
  // A grain below 1 is treated as 1.
  if (grain < 1) grain = 1;
  // Slice s of array a is task first[a] + s, its text piece s + 1 (after "[").
  std::vector<std::int64_t> first(arrays.size() + 1, 0);
  std::vector<ArrayText> texts(arrays.size());
  for (std::size_t a = 0; a < arrays.size(); ++a) {
    // first is a running sum of slice counts. With 3 and 2 slices it is {0,3,5}, and task 4 is
    // array 1, slice 1. Each array text holds slices + 2 pieces, with "[" and "]" at the ends.
    const std::int64_t slices = chunk_count(static_cast<std::int64_t>(arrays[a].size), grain);
    first[a + 1] = first[a] + slices;
    texts[a].resize(static_cast<std::size_t>(slices) + 2);
    texts[a].front() = "[";
    texts[a].back() = "]";
  }
  // All strings are sized before the loop and never resized, so tasks share no output.
  parallel_for(ctx, first.back(), 1, [&](std::int64_t task) {
    std::size_t a = 0;
    while (first[a + 1] <= task) ++a;
    const std::int64_t s = task - first[a];
    const ChunkRange r = chunk_range(static_cast<std::int64_t>(arrays[a].size), grain, s);
    std::string& out = texts[a][static_cast<std::size_t>(s) + 1];
    // About 20 bytes per number is a guess; the string still grows if needed.
    out.reserve(static_cast<std::size_t>(r.end - r.begin) * 20);
    arrays[a].write(static_cast<std::size_t>(r.begin), static_cast<std::size_t>(r.end), out);
  });
  return texts;
}

std::vector<std::string> cut_at_empty_arrays(const std::string& text, std::size_t count) {
  static constexpr std::string_view kNumbers = "\"numbers\":[]", kStrings = "\"strings\":[]";
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // The earlier of the two keys is taken. When neither is left, the min is npos and the layout
    // error is thrown.
    const std::size_t at_n = text.find(kNumbers, from), at_s = text.find(kStrings, from);
    const std::size_t at = std::min(at_n, at_s);
    if (at == std::string::npos) throw_panel_layout();
    // The part keeps the key and colon but drops "[]". With count 1, {"a":1,"numbers":[],"b":2}
    // gives {"a":1,"numbers": and ,"b":2}.
    const std::size_t key = at == at_n ? kNumbers.size() - 2 : kStrings.size() - 2;
    parts.push_back(text.substr(from, at + key - from));
    from = at + key + 2;
  }
  // More empty arrays than count is a mismatch too.
  if (std::min(text.find(kNumbers, from), text.find(kStrings, from)) != std::string::npos) throw_panel_layout();
  parts.push_back(text.substr(from));
  return parts;
}

std::string dump_with_panels(const Json& doc, const std::vector<CutPanel>& panels) {
  // 4096 bytes leave room for the other members. Each panel adds its parts, its array pieces and
  // one comma.
  std::size_t size = 4096;
  for (const CutPanel& p : panels) {
    for (const std::string& part : p.parts) size += part.size();
    for (const ArrayText* a : p.arrays) {
      for (const std::string& piece : *a) size += piece.size();
    }
    size += 1;
  }
  std::string out;
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  for (const Json::Member& member : doc.members()) {
    if (!first) out.push_back(',');
    first = false;
    json_escape(member.first, out);
    out.push_back(':');
    // Members keep the document's order. Each one but "panels" uses its own writer, and whatever
    // "panels" holds is replaced by these panels.
    if (member.first != "panels") {
      member.second.dump_to(out);
      continue;
    }
    out.push_back('[');
    for (std::size_t m = 0; m < panels.size(); ++m) {
      if (m > 0) out.push_back(',');
      const CutPanel& p = panels[m];
      if (p.parts.size() != p.arrays.size() + 1) throw_panel_layout();
      for (std::size_t k = 0; k < p.arrays.size(); ++k) {
        // Array k goes between parts k and k + 1, putting its brackets back where the cut removed
        // "[]".
        out += p.parts[k];
        for (const std::string& piece : *p.arrays[k]) out += piece;
      }
      out += p.parts.back();
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

}  // namespace velmor::charts
