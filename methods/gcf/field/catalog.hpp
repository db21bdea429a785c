// The GCF variable catalogue: which variables exist for a field computation,
// their names and bilingual descriptions, and the plan by which the variable
// loop derives each one from the operator and quantile blocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor::gcf {

struct FieldParams;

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

// A band of buffer radii: its code, Chinese name and parameter list.
struct Band {
  const char* code;
  const char* zh;
  std::vector<double> FieldParams::*list;
};

struct DistributionStat {
  const char* code;
  std::int32_t number;
  const char* en;
  const char* zh;
};

struct OperatorText {
  const char* code;
  const char* en;
  const char* zh;
};

extern const std::array<Band, 2> kBands;
extern const std::array<DistributionStat, 5> kDistributionStats;
// Operator codes in catalogue order; operator k's first column is sweep offset k.
extern const std::array<const char*, 11> kOperators;
// Texts of the nine band operators (all but gc and scalevar).
extern const std::array<OperatorText, 9> kOperatorTexts;
// The outlier operators in sweep order.
extern const std::array<const char*, 4> kOutlierCodes;

// Shortest text of a radius or level: whole numbers as integers, else "%.7g"
// ("%.10f" where that has an exponent) without trailing zeros.
std::string format_whole_or_g7(double x);
// First value, and "–" and the last value when there are two or more.
std::string range_text(const std::vector<double>& values);
// Every level printed with the largest number of decimals any of them needs.
std::vector<std::string> format_levels(const std::vector<double>& levels);

// Appends the names, catalogue rows and plans of every variable of the kept
// covariates under the normalised parameters.
void build_catalog(const std::vector<std::string>& covariates, const FieldParams& params,
                   std::vector<std::string>& names, std::vector<CatalogEntry>& catalog,
                   std::vector<VariablePlan>& plans);

// Names of the sweep columns, in column order.
std::vector<std::string> sweep_column_names(const std::vector<std::string>& covariates, const FieldParams& params);
// With the sweep on, two radii or two levels that print alike would give
// repeated column names: status 1.
void check_sweep_names_distinct(const FieldParams& params);

}  // namespace velmor::gcf
