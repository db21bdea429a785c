// The GCF field engine's entry point: for every usable covariate and every
// location, the GCF variables (and optionally the full per-radius sweep), with
// their names and catalogue rows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gcf/model/arith.hpp"
#include "methods/gcf/field/catalog.hpp"

namespace velmor {
class Context;
}

namespace velmor::gcf {

struct FieldParams {
  std::vector<double> buffers;       // radii; normalised ascending and unique
  std::vector<double> probs;         // quantile levels in [0, 1]; normalised ascending and unique
  double d_norm = 0.0;                // radius of the local normalisation
  double theta = 2.0;                // outlier threshold
  std::int32_t bins = 10;            // rank classes of the entropy
  bool vario_exp = true;              // whether the variogram exponent is computed
  std::vector<double> vario_buffers;  // variogram radii; empty: `buffers` serve
  std::vector<double> fine_band;
  std::vector<double> broad_band;
  std::int32_t gc_k = 23;  // geocomplexity neighbour count
};

struct FieldResult {
  std::int64_t n = 0;
  std::vector<std::string> covariates;  // kept, input order
  std::vector<std::string> dropped;     // constant, input order
  // (name, values replaced) of every covariate that had non-finite values.
  std::vector<std::pair<std::string, std::int64_t>> missing;
  std::vector<std::string> names;
  std::vector<CatalogEntry> catalog;
  std::vector<double> values;  // variable v at location l: v * n + l
  std::vector<std::string> sweep_names;
  std::vector<double> sweep_values;  // sweep column j at location l: j * n + l
  FieldParams params;               // as used (normalised)
};

// Throws status 1 on the first failing parameter rule.
void check_field_params(const FieldParams& params);
// Sorts and de-duplicates `buffers` and `probs` in place.
void normalize_field_params(FieldParams& params);
// The variogram radii: none without the exponent, else `varioBuffers` (or
// `buffers` when empty), ascending and unique.
std::vector<double> variogram_buffers(const FieldParams& params);
// Throws status 1 when the sweep of p covariates with o11 operator columns,
// nb buffers and nq levels over n locations would exceed 6e9 bytes.
void check_sweep_size(std::int64_t p, std::int64_t o11, std::int64_t nb, std::int64_t nq, std::int64_t n);

template <class P>
FieldResult compute_field(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names,
                          FieldParams params, bool sweep, bool parallel, Context& ctx);

extern template FieldResult compute_field<SwiftArith>(const std::vector<double>&, const std::vector<double>&,
                                                      const std::vector<std::vector<double>>&,
                                                      const std::vector<std::string>&, FieldParams, bool, bool,
                                                      Context&);
extern template FieldResult compute_field<RLinuxArith>(const std::vector<double>&, const std::vector<double>&,
                                                       const std::vector<std::vector<double>>&,
                                                       const std::vector<std::string>&, FieldParams, bool, bool,
                                                       Context&);
extern template FieldResult compute_field<RArm64Arith>(const std::vector<double>&, const std::vector<double>&,
                                                       const std::vector<std::vector<double>>&,
                                                       const std::vector<std::string>&, FieldParams, bool, bool,
                                                       Context&);

}  // namespace velmor::gcf
