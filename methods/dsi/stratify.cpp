/*
 * Gives each point a stratum, either from an rpart regression tree of y on the predictors or from
 * Hartigan–Wong k-means of scaled columns. velmor_tree fits the tree and, when its leaves give
 * fewer than two strata, falls back to kmeans_velmor on the predictors. stratify_coords runs
 * kmeans_velmor on longitude and latitude. Both paths renumber their raw leaf or cluster
 * identifiers through stratum_codes. Each fit seeds its own RRandom stream from seed, and
 * sampler_on wraps that stream as the sample.int callback, so the same seed repeats the same
 * strata.
 */
#include "methods/dsi/stratify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "learners/rpart/rpart.hpp"
#include "rcompat/kmeans.hpp"
#include "rcompat/random.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::methods::dsi {
namespace {

// Raised when the tree reports a different number of rows than y has; without this check the codes
// could not line up with the points.
[[noreturn]] void throw_rows_dropped() {
  throw_error(VELMOR_E_INTERNAL, "DSI: rpart dropped rows.", "DSI:rpart 删除了部分行。");
}

[[noreturn]] void throw_bad_columns() {
  throw_error(VELMOR_E_INVALID_INPUT, "The stratification columns differ in length.", "分层所用字段的长度不同。");
}

// R's sample.int(n, size) on the caller's stream.
r::SampleIntFn sampler_on(r::RRandom& stream) {
  // The stream is captured by reference, so the returned function must not outlive it; each caller
  // keeps both in the same scope.
  return [&stream](long long n, long long size) {
    return stream.sample_int(static_cast<double>(n), size, false);
  };
}

}  // namespace

// Identifiers are sorted and deduplicated, and each one's rank plus one becomes its code. For
// example ids {7, 3, 7, 12} give distinct {3, 7, 12}, codes {2, 1, 2, 3} and names {"3", "7",
// "12"}. Empty ids give empty codes and names.
void stratum_codes(const std::vector<std::int32_t>& ids, Velmor& out) {
  std::vector<std::int32_t> distinct(ids);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  out.codes.resize(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), ids[i]);
    out.codes[i] = static_cast<std::int32_t>(at - distinct.begin()) + 1;
  }
  out.names.clear();
  out.names.reserve(distinct.size());
  for (const std::int32_t id : distinct) out.names.push_back(std::to_string(id));
}

Velmor kmeans_velmor(const std::vector<std::span<const double>>& columns, std::int64_t n, std::int32_t n_velmor,
                     std::int32_t seed, const std::string& method, Context* ctx) {
  for (const auto& c : columns) {
    if (static_cast<std::int64_t>(c.size()) != n) throw_bad_columns();
  }
  // Refused because the k-means call takes the row count as a 32-bit integer.
  if (n > std::numeric_limits<std::int32_t>::max()) throw_bad_columns();
  const r::ScaledColumns scaled = r::scale(columns, true, true);
  const auto rows = static_cast<std::size_t>(n);
  // The matrix is column-major: the value of row i in column j sits at i + rows × j. Scaled values
  // that are not finite are stored as 0.
  std::vector<double> matrix(rows * columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    for (std::size_t i = 0; i < rows; ++i) {
      const double v = scaled.columns[j][i];
      matrix[i + rows * j] = std::isfinite(v) ? v : 0.0;
    }
  }
  // For example n = 250 with n_velmor 12 gives floor 25, capped to 12; n = 35 gives 3; n = 15
  // gives floor 1, raised to 2.
  double k = std::floor(static_cast<double>(n) / 10.0);
  if (k < 2.0) k = 2.0;
  if (static_cast<double>(n_velmor) < k) k = static_cast<double>(n_velmor);
  const auto centres = static_cast<std::int32_t>(k);

  r::RRandom stream(seed);
  const r::SampleIntFn sampler = sampler_on(stream);
  models::KmeansResult fit =
      models::kmeans(matrix.data(), matrix.size(), static_cast<std::int32_t>(n),
                     static_cast<std::int32_t>(columns.size()), centres, sampler, 50, 25,
                     models::KmeansAlgorithm::kHartiganWong, ctx);
  Velmor out;
  stratum_codes(fit.cluster, out);
  out.method = method;
  // The count is the number of centres requested, not names.size().
  out.count = centres;
  out.warnings = std::move(fit.warnings);
  return out;
}

Velmor stratify_coords(std::span<const double> lon, std::span<const double> lat, std::int32_t n_velmor,
                       std::int32_t seed, Context* ctx) {
  return kmeans_velmor({lon, lat}, static_cast<std::int64_t>(lon.size()), n_velmor, seed, "kmeans-coords", ctx);
}

Velmor velmor_tree(std::span<const double> y, const std::vector<std::span<const double>>& predictors,
                   const std::vector<std::string>& names, std::int32_t n_velmor, std::int32_t seed,
                   bool cross_validate, Context* ctx) {
  // Only the counts of names and columns are compared here; column lengths are checked only if the
  // k-means fallback runs.
  if (names.size() != predictors.size()) throw_bad_columns();
  rstats::RpartData data;
  data.y = y;
  for (std::size_t j = 0; j < predictors.size(); ++j) {
    data.predictors.push_back(rstats::RpartPredictor{names[j], predictors[j], 0});
  }
  rstats::RpartControl control;
  // These match the defaults of R's rpart.control, except xval, which is 0 when there is no
  // cross-validation.
  control.cp = 0.01;
  control.maxcompete = 4;
  control.maxsurrogate = 5;
  control.usesurrogate = 2;
  control.xval = cross_validate ? 10 : 0;
  control.surrogatestyle = 0;
  control.maxdepth = 30;

  // Seeded whether or not the folds draw from it.
  r::RRandom stream(seed);
  const r::SampleIntFn sampler = sampler_on(stream);
  // The sampler is passed only when folds are drawn, but the stream is seeded either way.
  rstats::RpartResult fit = rstats::rpart(data, control, cross_validate ? &sampler : nullptr, ctx);
  if (fit.rows.size() != y.size()) throw_rows_dropped();

  Velmor out;
  stratum_codes(fit.where(), out);
  out.warnings = std::move(fit.warnings);
  // Fewer than two distinct leaves means the tree did not split. The k-means fallback then runs on
  // the predictors, and the tree's warnings are placed before its own.
  if (out.names.size() < 2) {
    Velmor fallback =
        kmeans_velmor(predictors, static_cast<std::int64_t>(y.size()), n_velmor, seed, "kmeans-predictors", ctx);
    fallback.warnings.insert(fallback.warnings.begin(), out.warnings.begin(), out.warnings.end());
    return fallback;
  }
  out.method = "tree";
  // For a tree, the count is the number of distinct leaves the rows fell into.
  out.count = static_cast<std::int32_t>(out.names.size());
  return out;
}

}  // namespace velmor::methods::dsi
