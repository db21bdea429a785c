// The working data of one field computation and the stages that build it,
// exposed so that the stages can be checked one by one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/context.hpp"
#include "core/thread_pool.hpp"
#include "methods/gcf/field/engine.hpp"
#include "methods/gcf/field/point_grid.hpp"

namespace velmor::gcf {

// Runs body(begin, end) over the n locations: on the pool in grains of 32,
// or serially in chunks of 256 with a cancellation check before each chunk.
// Bodies check for cancellation before each location themselves.
template <class Body>
void for_locations(Context& ctx, std::int64_t n, bool parallel, Body&& body) {
  if (parallel) {
    parallel_for(ctx, n, 32, [&](std::int64_t begin, std::int64_t end) { body(begin, end); });
    return;
  }
  for (std::int64_t begin = 0; begin < n; begin += 256) {
    ctx.check_cancel();
    body(begin, std::min(begin + 256, n));
  }
}

// Start of each block of a covariate's operator columns; offset[11] is the
// block's width.
using SweepOffsets = std::array<std::int64_t, 12>;
SweepOffsets sweep_offsets(std::int64_t nb, std::int64_t nvb);

struct FieldWork {
  FieldResult result;  // n and the cleaning lists so far
  FieldParams params;  // normalised
  std::vector<double> vb;
  std::int64_t n = 0, p = 0, nb = 0, nq = 0, nvb = 0;
  SweepOffsets offsets{};
  double largest_radius = 0.0;
  std::optional<PointGrid> grid;
  std::vector<std::vector<double>> cleaned;
  std::vector<std::vector<double>> raw;
  std::vector<double> variances;
  std::vector<double> tolerances;
  std::vector<std::vector<std::uint8_t>> rank_classes;
  std::vector<std::vector<double>> geocomplexity;
  std::vector<std::vector<double>> scale_variance;
  std::vector<double> local_norm;  // covariate c at location i: c * n + i
};

// Steps up to the local normalisation of compute_field: checks, cleaning,
// grid, column statistics and rank classes, geocomplexity, scale variance,
// local z-scores; reports their progress.
template <class P>
FieldWork prepare_field(const std::vector<double>& x, const std::vector<double>& y,
                        const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names,
                        FieldParams params, bool sweep, bool parallel, Context& ctx);

}  // namespace velmor::gcf
