// The feature table of the select and predict steps: every model variable
// (raw covariates and GCF variables) with its group, its category and its
// column over all model rows. Built once per step and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmor::gcf {

// P is the arithmetic policy; it only selects which instantiation of the
// model functions a step runs, the layout is the same in every policy.
template <class P>
struct ModelData {
  std::vector<std::string> names;
  std::vector<std::string> groups;      // the covariate a variable derives from
  std::vector<std::string> categories;  // "X" marks a raw covariate
  std::vector<std::vector<double>> columns;  // one per variable, indexed by model row

  ModelData(std::vector<std::string> names_in, std::vector<std::string> groups_in,
            std::vector<std::string> categories_in, std::vector<std::vector<double>> columns_in)
      : names(std::move(names_in)),
        groups(std::move(groups_in)),
        categories(std::move(categories_in)),
        columns(std::move(columns_in)) {}

  // Position of the first variable named exactly `name`, or -1.
  std::int64_t index(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<std::int64_t>(i);
    }
    return -1;
  }
};

}  // namespace velmor::gcf
