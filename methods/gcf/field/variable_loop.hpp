// The last stage of the field computation: per location, the neighbourhoods
// of every buffer from one radius query, the local operators, the local
// quantiles, the variogram exponent, the sweep values and the GCF variables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "methods/gcf/field/catalog.hpp"
#include "methods/gcf/field/field_work.hpp"
#include "methods/gcf/field/point_grid.hpp"

namespace velmor::gcf {

// The lag classes of one variogram radius on the indexed path.
struct LagClasses {
  std::vector<std::int32_t> pairs;  // positions in the location's pair list
  std::vector<std::uint8_t> bins;   // lag bin 1..4 of each entry
  std::array<double, 5> lag_mean{};  // entries 1..4
  std::array<std::int64_t, 5> count{};
  bool ready = false;
};

// Scratch of one range of locations: reused for each location, only grows.
struct OperatorWorkspace {
  std::vector<double> block;      // p * N operator values
  std::vector<double> quantiles;  // p * nb * nq local quantiles
  std::vector<std::int32_t> ids;
  std::vector<double> dists;
  std::vector<IdDistance> query;
  std::vector<std::vector<std::int32_t>> all, near;  // per buffer: positions into ids
  std::vector<double> values, sorted, deviations;     // gathered, sorted, MAD scratch
  std::vector<double> all_sorted;
  std::vector<std::int32_t> counters;  // bins + 1 entropy counters
  std::vector<std::pair<double, double>> value_distance;
  // Variogram: members of C (ids, distances), pairs (first, second,
  // separation, outer distance), lag bins and semivariances.
  std::vector<std::int32_t> members;
  std::vector<double> member_dist;
  struct Pair {
    std::int32_t a, c;
    double h, outer;
  };
  std::vector<Pair> pair_list;
  std::vector<double> separations, gamma;
  std::vector<std::uint8_t> fit_bins;
  std::vector<std::int32_t> fit_index;
  std::vector<LagClasses> lags;
};

// Per-bin means (two-pass) of the entries' values: entry e reads
// values[index[e]] (or values[e] without an index); bins 1..4.
void bin_means(const double* values, const std::int32_t* index, const std::uint8_t* bins, std::int64_t m,
               double* mean, std::int64_t* count);
// Lag bin 1..4 of a separation h between the edges e0..e4: bin q holds
// (e_{q-1}, e_q], bin 1 also e0.
std::uint8_t lag_bin(const std::vector<double>& edges, double h);
// The absolute deviations |w - M| of values w sorted by value_less, in
// ascending order, by merging outwards from the first w >= M. The merge ends
// by position, so infinite or NaN deviations cannot keep it going.
void merge_deviations(const std::vector<double>& w, double M, std::vector<double>& dev);
// Weighted least-squares slope of log(gamma + 1e-9) on log(lag) over the
// usable bins; 0 when fewer than two or no spread.
double loglog_slope(const double* gamma_mean, const double* lag_mean, const std::int64_t* count);

// The progress the loop moves through: "Computing GCF variables" from the
// driver's record at the start to just short of the step's end.
inline constexpr double kVariableLoopFrom = 0.08;
inline constexpr double kVariableLoopTo = 0.98;

// Fills result.values (and with the sweep result.sweep_values) for every
// location; both must hold NaN already. Reports the share of locations done.
template <class P>
void run_variable_loop(const FieldWork& work, const std::vector<VariablePlan>& plans, bool sweep, bool parallel,
                       FieldResult& result, Context& ctx);

}  // namespace velmor::gcf
