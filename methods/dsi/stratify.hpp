// The stratification of the points that q is measured over: a regression
// tree of the response on the predictors (k-means of the predictors when the
// tree does not split), or k-means of the coordinates without predictors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "methods/dsi/records.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::dsi {

// rpart of y on the predictors; cross_validate gives it 10 folds drawn from
// the seed's stream.
Velmor velmor_tree(std::span<const double> y, const std::vector<std::span<const double>>& predictors,
                   const std::vector<std::string>& names, std::int32_t n_velmor, std::int32_t seed,
                   bool cross_validate, Context* ctx);

// k-means of the coordinates, labelled "kmeans-coords".
Velmor stratify_coords(std::span<const double> lon, std::span<const double> lat, std::int32_t n_velmor,
                       std::int32_t seed, Context* ctx);

// k-means of the scaled columns with k = min(max(floor(n / 10), 2), n_velmor).
Velmor kmeans_velmor(const std::vector<std::span<const double>>& columns, std::int64_t n, std::int32_t n_velmor,
                     std::int32_t seed, const std::string& method, Context* ctx);

// Codes 1..S by the ascending order of the distinct identifiers, whose
// decimal texts become the names.
void stratum_codes(const std::vector<std::int32_t>& ids, Velmor& out);

}  // namespace velmor::methods::dsi
