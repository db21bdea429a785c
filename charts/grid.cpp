/*
 * Detects whether map coordinates lie on evenly spaced lines. grid_axis finds the step of one axis
 * from its sorted distinct values and maps each value to an integer line index. is_regular_grid
 * runs it on x and on y, then rejects duplicate cells and grids that are less than a quarter
 * filled.
 */
#include "charts/grid.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmor::charts {

bool grid_axis(std::span<const double> values, std::vector<std::int64_t>& positions, double& lines) {
  positions.clear();
  // A missing coordinate is on no grid line.
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) return false;

  std::vector<double> distinct(values.begin(), values.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::size_t k = distinct.size();
  if (k < 2) return false;

  std::vector<double> gaps(k - 1);
  for (std::size_t i = 0; i + 1 < k; ++i) gaps[i] = distinct[i + 1] - distinct[i];
  std::sort(gaps.begin(), gaps.end());

  // Gaps far below the typical one are jitter of one grid line, not a step.
  const double range = distinct.back() - distinct.front();
  // Example: lines at 0, 10 and 20 plus a value at 10.000001 give sorted gaps 0.000001, 9.999999
  // and 10. The threshold is max(2e-5, 9.999999 * 0.001) ≈ 0.01, so the step is 9.999999.
  const double threshold = std::max(range * 1e-06, gaps[(k - 1) / 2] * 0.001);
  const auto step_it = std::find_if(gaps.begin(), gaps.end(), [&](double g) { return g > threshold; });
  if (step_it == gaps.end()) return false;
  const double step = *step_it;

  const double origin = distinct.front();
  positions.reserve(values.size());
  for (double v : values) {
    const double c = (v - origin) / step;
    const double r = std::round(c);
    // A value more than a hundredth of a step away from its nearest line rejects the axis; for
    // example, 15 on a step of 10 gives c = 1.5.
    if (std::fabs(c - r) > 0.01) return false;
    // |r| < range / step + 1 < 1e6 + 1 because the step exceeds range * 1e-6.
    positions.push_back(static_cast<std::int64_t>(r));
  }
  lines = std::round(range / step) + 1.0;
  return true;
}

bool is_regular_grid(std::span<const double> x, std::span<const double> y) {
  if (x.size() != y.size()) return false;
  std::vector<std::int64_t> px;
  std::vector<std::int64_t> py;
  double nx = 0.0;
  double ny = 0.0;
  if (!grid_axis(x, px, nx)) return false;
  if (!grid_axis(y, py, ny)) return false;

  std::vector<std::pair<std::int64_t, std::int64_t>> cells(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) cells[i] = {px[i], py[i]};
  std::sort(cells.begin(), cells.end());
  if (std::adjacent_find(cells.begin(), cells.end()) != cells.end()) return false;

  // Example: 10 by 10 lines need at least 25 points.
  return (nx * 0.25) * ny <= static_cast<double>(x.size());
}

}  // namespace velmor::charts
