// Panels documents written as text with their large data arrays filled in
// afterwards: a map panel is built with its number and string arrays empty,
// written, and cut where the arrays go; the arrays are written on their own
// (on the pool, in slices) and put back. The result has the bytes the Json
// writer gives the whole document, without holding every number as a Json
// value.
#pragma once

#include "core/context.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmor::charts {

// One array to write: its length and a writer of the elements [begin, end)
// as the Json writer writes them, each after a comma but the array's first.
struct ArraySource {
  std::size_t size = 0;
  std::function<void(std::size_t begin, std::size_t end, std::string& out)> write;
};

// Numbers, null for NaN and the infinities; the span must outlive the writing.
ArraySource numbers_source(std::span<const double> values);

// The text of one array: its pieces in order, brackets included.
using ArrayText = std::vector<std::string>;

// Elements per slice that keep a slice's text in cache yet give the pool
// enough tasks on a map of a few hundred thousand points.
constexpr std::int64_t kArraySlice = 8192;

// The texts of the arrays, in order, each cut into slices of `grain` elements
// written on the Context's pool.
std::vector<ArrayText> array_texts(Context& ctx, const std::vector<ArraySource>& arrays,
                                   std::int64_t grain = kArraySlice);

// A panel written with its data arrays empty and cut where they go: parts has
// one piece more than arrays; arrays point at texts owned by the caller.
struct CutPanel {
  std::vector<std::string> parts;
  std::vector<const ArrayText*> arrays;
};

// Cuts the text of a panel at each empty "numbers" or "strings" array, in
// order; there must be exactly `count` of them. These bytes stand only where a
// key does: inside a string every quote is escaped.
std::vector<std::string> cut_at_empty_arrays(const std::string& text, std::size_t count);

// The text of `doc`, whose "panels" member is an empty array, with these
// panels in it: the bytes the Json writer gives the document holding them.
std::string dump_with_panels(const Json& doc, const std::vector<CutPanel>& panels);

}  // namespace velmor::charts
