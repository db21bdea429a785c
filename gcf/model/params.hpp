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
    {"blockSize", "number", "required", "positive and finite",
     "side of the square spatial blocks (sda: km; gcf, sdo: coordinate units)"},
    {"B", "integer", "80", "1 to 10000", "number of subsamples of the stability selection"},
    {"frac", "number", "0.7", "1e-9 to 1", "share of the spatial blocks in each subsample"},
    {"pi", "number", "0.6", "0 to 1", "selection-frequency threshold"},
    {"ktop", "integer", "20", "1 to 1000000", "variables kept from each subsample's ranking"},
    {"selectTrees", "integer", "200", "1 to 100000", "trees of each subsample's forest"},
    {"seed", "integer", "1", "1 to 2147483647", "seed of the selection"},
});

// Cross-validation; read with gcf::read_cv_params and gcf::read_cv_partitions.
inline constexpr auto cv_setting_params = std::to_array<ParamSpec>({
    {"trees", "integer", "500", "1 to 100000", "trees of each forest"},
    {"folds", "integer", "5", "2 to 100", "number of folds"},
    {"partitions", "strings", "[\"spatial\", \"random\"]", "each spatial or random, none twice, at least one",
     "kinds of cross-validation"},
    {"seedSpatial", "integer", "36", "-2147483647 to 2147483647", "seed of the spatial folds"},
    {"seedRandom", "integer", "1", "-2147483647 to 2147483647", "seed of the random folds"},
    {"learnerSeed", "integer", "1", "-2147483647 to 2147483647", "seed of the forests"},
    kBoundaryParam,
    kMapUnitsParam,
});

}  // namespace velmor::gcf
