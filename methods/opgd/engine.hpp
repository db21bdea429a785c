// The opgd engine: discretises every continuous factor by the best candidate
// of the optimal-discretisation search, then runs the factor, risk,
// interaction and ecological detectors on all factors and factor pairs.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "gd/breaks.hpp"
#include "methods/opgd/records.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::opgd {

// What the per-factor and per-pair work reads and fills.
struct EngineWork {
  CoreResult& result;
  const std::vector<FactorInput>& factors;
  std::span<const double> y;
  Context& ctx;
};

// q values, factor-detector p, stratum statistics and risk pairs of factor i;
// writes only entry i of the per-factor vectors.
void detect_factor(EngineWork& work, std::size_t i);

// The joint stratification of a and b: one stratum per distinct label
// "<label of a>_<label of b>" ("NA" for a missing code), numbered in
// label_less order. Status 2 when a and b differ in length.
gd::Velmor intersect_stratifications(const gd::Velmor& a, const gd::Velmor& b);

// q12, the interaction type and the GD ecological rule of pair p; writes
// only entry p of the per-pair vectors.
void detect_pair(EngineWork& work, std::size_t p);

// y: the response on the complete rows (no missing value). The engine sets
// the stratification of every continuous factor.
CoreResult run_core(std::span<const double> y, std::vector<FactorInput>& factors,
                    const std::vector<std::size_t>& continuous, const Settings& settings, Context& ctx);

}  // namespace velmor::methods::opgd
