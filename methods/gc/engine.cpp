// Neighbours, standardisation, the local geocomplexity on both paths and its
// scaling. The per-location kernels live with the spatial weights, so the
// exact and indexed paths share one arithmetic.
#include "methods/gc/engine.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/thread_pool.hpp"
#include "rcompat/summary.hpp"
#include "spatial/weights.hpp"

namespace velmor::methods::gc {
namespace {

constexpr std::int64_t kChunk = 2048;  // locations per parallel task
constexpr std::int64_t kPollEvery = 256;

// Scratch handed from chunk to chunk of one loop, so that a scratch sized by
// the location count is made once per thread rather than once per chunk. A
// scratch carries nothing from one location to the next, so which chunk
// gets which does not change a bit.
template <class Scratch>
class ScratchShelf {
 public:
  std::unique_ptr<Scratch> take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return std::make_unique<Scratch>();
    std::unique_ptr<Scratch> s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void give(std::unique_ptr<Scratch> s) {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Scratch>> free_;
};

// The parallel form of the statistic: each chunk holds a scratch of its own
// while it runs and writes only its own entries of out.
template <class Kernel>
void indexed_loop(Context& ctx, std::vector<double>& out, Kernel&& kernel) {
  using Scratch = typename std::remove_reference_t<Kernel>::Scratch;
  const auto n = static_cast<std::int64_t>(out.size());
  ScratchShelf<Scratch> shelf;
  parallel_for(ctx, n, kChunk, [&](std::int64_t begin, std::int64_t end) {
    std::unique_ptr<Scratch> scratch = shelf.take();
    for (std::int64_t i = begin; i < end; ++i) {
      if ((i - begin) % kPollEvery == kPollEvery - 1) ctx.check_cancel();
      out[static_cast<std::size_t>(i)] = kernel(static_cast<std::size_t>(i), *scratch);
    }
    shelf.give(std::move(scratch));
  });
}

}  // namespace

void throw_not_numeric(const TableView&, const ColumnView& column) {
  const std::string f(column.name());
  throw_error(VELMOR_E_INVALID_INPUT, "Field '" + f + "' is not numeric.", "字段“" + f + "”不是数值型。");
}

std::vector<double> require_numeric(const TableView& table, std::string_view name) {
  const ColumnView column = table.column(name);
  if (!is_numeric(column)) throw_not_numeric(table, column);
  return column.to_doubles();
}

Neighbourhood build_neighbourhood(Context& ctx, std::span<const double> lon, std::span<const double> lat, int k,
                                  bool calculator, bool exact) {
  const spatial::Metric metric = calculator ? spatial::Metric::kGreatCircleGuarded : spatial::Metric::kGreatCircle;
  Neighbourhood hood;
  hood.calculator = calculator ? 1 : 0;
  // The exhaustive search answers where spdep's tie list runs out of room
  // (k of 999 or more, many ties), so both run modes give one table.
  hood.knn = exact ? spatial::knn_exact(lon, lat, k, metric, &ctx) : spatial::knn(ctx, lon, lat, k, metric, false);
  if (!calculator) hood.neighbours = exact ? spatial::knn2nb(hood.knn) : spatial::knn2nb(ctx, hood.knn);
  return hood;
}

std::vector<double> standardise(std::span<const double> x, bool calculator) {
  const double m = r::mean(x, !calculator);
  const double s = r::sd(x, !calculator);
  std::vector<double> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = (x[i] - m) / s;
  return z;
}

std::vector<double> local_moran(Context& ctx, std::span<const double> z, const Neighbourhood& hood, bool exact) {
  if (hood.calculator != 0) {
    if (exact) return spatial::geocd_moran_calculator(z, hood.knn, &ctx);
    spatial::check_complexity_table(z, hood.knn);
    struct Kernel {
      using Scratch = std::vector<double>;
      std::span<const double> z;
      const spatial::KnnResult& table;
      double operator()(std::size_t i, Scratch& s) const { return spatial::geocd_moran_calculator_at(z, table, i, s); }
    };
    std::vector<double> out(z.size(), 0.0);
    indexed_loop(ctx, out, Kernel{z, hood.knn});
    return out;
  }
  if (exact) {
    return spatial::geocd_moran(z, spatial::nb2listw(hood.neighbours, spatial::WeightStyle::kBinary, true), &ctx);
  }
  spatial::check_complexity_list(z, hood.neighbours);
  struct Kernel {
    using Scratch = spatial::ComplexityScratch;
    std::span<const double> z;
    const spatial::Neighbours& nb;
    bool ascending;
    double operator()(std::size_t i, Scratch& s) const { return spatial::geocd_moran_at(z, nb, i, s, ascending); }
  };
  std::vector<double> out(z.size(), 0.0);
  // The rows are checked once here, not at every visit of a row.
  indexed_loop(ctx, out, Kernel{z, hood.neighbours, spatial::rows_ascending(hood.neighbours)});
  return out;
}

std::vector<double> scale_to_unit(std::span<const double> v, bool calculator) {
  std::vector<double> out(v.begin(), v.end());
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  bool any_nan = false;
  for (double x : v) {
    if (std::isnan(x)) {
      any_nan = true;
      continue;
    }
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  if (calculator) {
    if (any_nan || !(hi > lo)) return out;
    for (double& x : out) x = (x - lo) / (hi - lo);
    return out;
  }
  // With hi = lo every value is 0 / 0, NaN, as wanted. + 0.0 turns -0 into +0.
  for (double& x : out) x = (x - lo) / (hi - lo) + 0.0;
  return out;
}

}  // namespace velmor::methods::gc
