// The plain records the opgd method passes between its parts: the factors
// and search grid going into the engine, and everything the engine found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gd/breaks.hpp"
#include "gd/detectors.hpp"
#include "gd/optidisc.hpp"

namespace velmor::methods::opgd {

// One factor, on the complete rows of the layer.
struct FactorInput {
  std::string name;
  bool continuous = false;
  // Continuous factors only: the values on the complete rows.
  std::vector<double> values;
  // Categorical factors: set by the run function; continuous factors: set by
  // the engine to the best discretisation.
  gd::Velmor stratification;
  // Categorical factors held in a double column only: codes of the values
  // truncated toward zero (the gdverse q groups by them); empty otherwise.
  std::vector<std::int32_t> integer_codes;
  std::int32_t integer_count = 0;
};

// The candidate grid of the discretisation search.
struct Settings {
  std::vector<gd::DiscMethod> methods;
  std::vector<std::int32_t> intervals;
};

struct StratumStats {
  std::int32_t n = 0;
  double mean = 0.0;  // NA for an empty stratum
  double sd = 0.0;    // NA when n < 2
};

// What the engine found. Per-factor vectors follow the factor order, per-pair
// vectors the order of `pairs`.
struct CoreResult {
  std::vector<std::size_t> discretised;  // factor index of each continuous factor
  std::vector<gd::OptidiscResult> optidisc;  // parallel to `discretised`
  std::vector<gd::Velmor> stratifications;
  std::vector<gd::FactorQ> factor;
  std::vector<std::vector<StratumStats>> stratum_stats;
  std::vector<std::vector<gd::RiskPair>> risk;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (i, k), i < k
  std::vector<gd::InteractionResult> interaction;
  std::vector<std::int8_t> gd_eco;  // 1, 0, or -1 when not defined
  std::vector<double> q_gdverse;
  std::vector<gd::EcologicalResult> gdverse;
};

}  // namespace velmor::methods::opgd
