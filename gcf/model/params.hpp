// The selection and cross-validation settings that the steps of gcf, sda and
// sdo share: the key lists their key tests use and the parameter reference is
// written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::gcf {

// Stability selection; gcf's select and predict steps and the select and cv
// steps of sda and sdo read these with gcf::read_select_params.
inline constexpr auto select_setting_params = std::to_array<ParamSpec>({
    {"blockSize", "number", "required", "", "side of the square spatial blocks (sda: km; gcf, sdo: coordinate units)",
     above_finite(0)},
    {"B", "integer", "80", "", "number of subsamples of the stability selection", between(1, 10000)},
    {"frac", "number", "0.7", "", "share of the spatial blocks in each subsample", between(1e-9, 1)},
    {"pi", "number", "0.6", "", "selection-frequency threshold", between(0, 1)},
    {"ktop", "integer", "20", "", "variables kept from each subsample's ranking", between(1, 1000000)},
    {"selectTrees", "integer", "200", "", "trees of each subsample's forest", between(1, 100000)},
    {"seed", "integer", "1", "", "seed of the selection", between(1, 2147483647)},
});

// The kinds of cross-validation. The steps differ on an empty list, so each
// has its own entry and the reference states each step's rule: gcf's predict
// step then fits and predicts without cross-validating, the cv step of sda
// and sdo refuses it. gcf::read_cv_partitions tests the choices and repeats.
inline constexpr ParamSpec kPartitionsMayBeEmpty{"partitions", "strings", "[\"spatial\", \"random\"]",
                                                 "none twice; may be empty ([] predicts without cross-validation)",
                                                 "kinds of cross-validation", {}, "spatial, random"};
inline constexpr ParamSpec kPartitionsNotEmpty{"partitions", "strings", "[\"spatial\", \"random\"]",
                                               "none twice, at least one", "kinds of cross-validation", {},
                                               "spatial, random"};

// Cross-validation with the partitions entry of the step; read with
// gcf::read_cv_params and gcf::read_cv_partitions.
consteval std::array<ParamSpec, 8> cv_settings(const ParamSpec& partitions) {
  return std::to_array<ParamSpec>({
      {"trees", "integer", "500", "", "trees of each forest", between(1, 100000)},
      {"folds", "integer", "5", "", "number of folds", between(2, 100)},
      partitions,
      {"seedSpatial", "integer", "36", "", "seed of the spatial folds", between(-2147483647, 2147483647)},
      {"seedRandom", "integer", "1", "", "seed of the random folds", between(-2147483647, 2147483647)},
      {"learnerSeed", "integer", "1", "", "seed of the forests", between(-2147483647, 2147483647)},
      kBoundaryParam,
      kMapUnitsParam,
  });
}
// The settings the readers take their bounds and choices from (the same in
// both variants).
inline constexpr auto cv_setting_params = cv_settings(kPartitionsNotEmpty);

}  // namespace velmor::gcf
