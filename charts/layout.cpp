#include "charts/layout.hpp"

#include <cmath>

namespace velmor::charts {

namespace {

struct Range {
  double lo;
  double hi;
};

// Plain less-than comparisons from the first value: a NaN first value leaves
// both ends NaN.
Range value_range(std::span<const double> v) {
  Range r{v[0], v[0]};
  for (double x : v) {
    if (x < r.lo) r.lo = x;
    if (r.hi < x) r.hi = x;
  }
  return r;
}

}  // namespace

double map_aspect(std::span<const double> x, std::span<const double> y) {
  if (x.empty() || y.empty()) return 0.5;
  const Range rx = value_range(x);
  const Range ry = value_range(y);
  if (!(rx.hi > rx.lo)) return 0.5;
  double r = (ry.hi - ry.lo) / (rx.hi - rx.lo);
  // A NaN first y gives no ratio at all; treated like an unusable x range.
  if (std::isnan(r)) return 0.5;
  if (r > 1.5) r = 1.5;
  if (r < 0.15) r = 0.15;
  return r;
}

std::int32_t panel_columns(std::int32_t n) {
  if (n < 4) return n;
  // Integer search around the floating root, so that perfect squares are exact.
  std::int64_t c = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
  while (c * c < n) ++c;
  while (c > 1 && (c - 1) * (c - 1) >= n) --c;
  return static_cast<std::int32_t>(c);
}

double panel_width(std::int32_t columns, double wanted_mm) {
  const double c = columns < 2 ? 1.0 : static_cast<double>(columns);
  const double w = kPanelMaxWidth / c;
  return w < wanted_mm ? w : wanted_mm;
}

double panel_height(double width_mm, double aspect) {
  const double map = width_mm * aspect;
  return map + 22.0;
}

double panel_height_short(double width_mm, double aspect) {
  const double map = width_mm * aspect;
  return map + 11.0;
}

double text_width_mm(std::string_view text) {
  double w = 0.0;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      w += 1.5522222222222222;  // ASCII
    } else if (b <= 0xBF) {
      continue;  // UTF-8 continuation byte: counted with its lead byte
    } else if (b <= 0xE2) {
      w += 1.6933333333333331;  // two-byte sequences and three-byte ones below U+3000
    } else {
      w += 2.822222222222222;  // CJK and above
    }
  }
  return w;
}

}  // namespace velmor::charts
