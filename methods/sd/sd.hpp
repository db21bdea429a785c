// The sda and sdo methods share one pipeline: the field inputs and the
// baseline, the vocabulary of generated variables with their catalogue, and
// one constant record per method for what differs outside the field steps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "gcf/model/model_records.hpp"

namespace velmor::charts {
struct MapOutline;
}

namespace velmor::methods::sd {

// Numbers in variable names, descriptions and messages: R's 15-significant-
// digit text, with the C texts for zero, -0 and non-finite values.
std::string format_r15_printf_specials(double x);

// Fails (status 1) at the first value whose number text occurred before.
void check_duplicate_numbers(const std::vector<double>& values, const std::string& what_en,
                             const std::string& what_zh);
// Fails (status 1) at the first name that occurred before.
void check_name_clash(const std::vector<std::string>& names);

// One row of the variable catalogue.
struct CatalogEntry {
  std::string feature;
  std::string group;
  std::string category;
  std::string operation;
  std::string scale;
  double buffer = 0;
  double tau = 0;
  std::string sign;
  std::string description;
  std::string description_zh;
  double s = 0;
  double min_cells = 0;
};

// One generated variable as the grid generators see it.
struct VariableSpec {
  std::string name;
  std::string group;
  double buffer = 0;
  double tau = 0;
  std::string sign;
  std::string operation;
  double s = 0;
  std::int64_t min_cells = 0;
};

// Adds the table "catalog": 9 columns for sda, 11 for sdo.
void write_catalog(Result& out, const std::vector<CatalogEntry>& catalog, bool sda);

// The samples, the grid cells with the covariates' values, and the radii.
struct FieldInput {
  std::string samples;
  std::string grid;
  std::vector<double> sample_x;
  std::vector<double> sample_y;
  std::vector<double> grid_x;
  std::vector<double> grid_y;
  std::vector<std::string> covariates;
  std::vector<std::vector<double>> grid_values;
  std::vector<double> buffers;
};

FieldInput read_field_input(const Params& params, const Inputs& inputs);

// Refuses (status 2) a covariate whose finite grid values have a standard
// deviation that overflows: no z-score could be formed, and its strengths
// would read as "no outlier". A constant covariate, or one with a single
// value, passes: it has no outliers, so its zero strengths are true.
void check_outlier_covariate(const std::vector<double>& grid_values, const std::string& name);

// The names a warning lists: the first eight, separated by ", ", and how many
// there are in all.
struct NameListing {
  std::int64_t count = 0;
  std::string names;
  void add(const std::string& name);
};

// Whether a variable holds one value at every sample: at least two samples,
// none missing, all equal (-0 equal to +0).
bool same_at_every_sample(const std::vector<double>& values);

// The warning of the variables in `same` (method "SDA" or "SDO", `total` the
// number of its variables): a radius that reaches across the whole grid gives
// every sample the same cells. Nothing when the listing is empty.
void warn_same_at_every_sample(const NameListing& same, const std::string& method, std::int64_t total,
                               Context& ctx);

// Warns of the values that infinite grid values (or an overflow) made infinite
// or NaN: the result keeps them as they are. The first `baseline_columns`
// columns of `variables` are the baseline's, counted apart from the method's
// variables ("SDA" or "SDO").
void warn_non_finite(const Output& variables, std::size_t baseline_columns, const FieldInput& in,
                     const std::string& method, Context& ctx);

// The same locations and cells with only covariate c (samples and radii left
// empty): what the grid generators hand their field generator.
FieldInput single_covariate(const FieldInput& in, std::size_t c);

// The covariates at the samples: catalogue rows of category "X" and the
// nearest-cell columns of the covariates the samples lack.
struct Baseline {
  std::vector<CatalogEntry> entries;
  std::vector<Column> columns;
};

using DistanceFn = std::function<double(std::int64_t sample, std::int64_t cell)>;

// What one range of samples needs to find its nearest cells with values.
struct BaselineJob {
  std::int64_t cells = 0;
  Context* ctx = nullptr;
  const DistanceFn* distance = nullptr;
  const std::vector<std::size_t>* lacking = nullptr;  // covariate indices
  const FieldInput* input = nullptr;
  std::vector<std::vector<double>>* values = nullptr;  // one per lacking covariate
};

void fill_baseline_range(const BaselineJob& job, std::int64_t first, std::int64_t last);
Baseline make_baseline(const FieldInput& input, const Inputs& inputs, bool parallel, const DistanceFn& distance,
                       Context& ctx);

using GridGenerator = std::function<std::vector<std::vector<double>>(
    const std::vector<VariableSpec>&, const FieldInput&, Context&, double, double)>;
using MapWriter = std::function<std::string(const std::vector<VariableSpec>&, const std::vector<std::vector<double>>&,
                                            const FieldInput&, const charts::MapOutline*, const std::string&, Context&)>;

// What differs between sda and sdo outside their field steps; one instance
// per method, built on first use and only read afterwards.
struct Method {
  std::string name;
  std::string id;
  velmor::gcf::ChartLabels labels;
  bool km = false;
  GridGenerator generator;
  MapWriter map_writer;
  std::string map_key;
};

// The zero bookkeeping and the outputs that describe_sdo_variable fills.
struct SdoDescribeState {
  std::vector<double> buffers;
  double s = 2;
  std::int64_t min_cells = 10;
  std::string statistic;
  NameListing zero;  // zero at every sample
  NameListing same;  // equal at every sample, not zero
  Output* variables = nullptr;
  std::vector<sd::CatalogEntry>* catalog = nullptr;
};

void describe_sdo_variable(SdoDescribeState& state, const std::string& covariate, const std::string& sign,
                           std::size_t radius, std::vector<double> values);

// Points on the sphere in radians, with the cosines of their latitudes.
struct GeoPoints {
  GeoPoints(const std::vector<double>& x, const std::vector<double>& y);
  std::vector<double> lon;
  std::vector<double> lat;
  std::vector<double> cos_lat;
};

// Great-circle kilometres from point i of `a` to point k of `b`.
double great_circle_km(const GeoPoints& a, std::int64_t i, const GeoPoints& b, std::int64_t k);

const sd::Method& sda_method();
const sd::Method& sdo_method();

Result run_sda(const Params& params, const Inputs& inputs, Context& ctx);
Result run_sdo(const Params& params, const Inputs& inputs, Context& ctx);

}  // namespace velmor::methods::sd
