// The GCF variable catalogue: which variables exist for a field computation,
// their names and bilingual descriptions, and the plan by which the variable
// loop derives each one from the operator and quantile blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::gcf {

// One catalogue row; every member becomes the output column of its name
// ("op" the column "operator").
struct CatalogEntry {
  std::string feature;
  std::string group;
  std::string category;  // "X" raw, "D" distribution statistic, "P" operator
  std::string op;
  std::string scale;  // "fine", "broad", "single" or empty
  std::string description;
  std::string description_zh;
};

enum VariableKind : std::int32_t { kRaw = 0, kSingle = 1, kBand = 2, kDistribution = 3 };

// How the variable loop obtains one variable at a location.
struct VariablePlan {
  std::int32_t kind = kRaw;
  std::int32_t covariate = 0;  // position among the kept covariates
  std::int32_t column = 0;     // kind 1: operator-block column
  // Kind 2: operator-block columns of the band; kind 3: positions in
  // `buffers` of the band's radii.
  std::vector<std::int32_t> columns;
  std::int32_t statistic = 0;  // kind 3: 0 med, 1 iqr, 2 lotail, 3 hitail, 4 skew
  std::int32_t q10 = 0, q25 = 0, q50 = 0, q75 = 0, q90 = 0;  // kind 3: positions in `probs`
};

}  // namespace velmor::gcf
