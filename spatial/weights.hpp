// Spatial weights on a neighbour list (spdep's nb2listw styles), their
// constants, the spatial lag, global Moran's I and its test, and the local
// complexity statistic behind geocomplexity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "spatial/knn.hpp"

namespace velmor {
class Context;
}

namespace velmor::spatial {

enum class WeightStyle : std::int32_t {
  kRowStandardised = 0,     // W
  kBinary = 1,              // B
  kGlobalStandardised = 2,  // C
  kUnitSum = 3,             // U
  kVarianceStabilising = 4, // S
};

struct ListW {
  std::vector<std::size_t> offsets{0};
  std::vector<std::int32_t> ids;
  std::vector<double> weights;
  WeightStyle style = WeightStyle::kRowStandardised;
  bool zero_policy = false;

  std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

struct WeightConstants {
  double n, n1, n2, n3, nn, S0, S1, S2;
};

struct MoranI {
  double I;
  double K;    // kurtosis of the variable
  double zz2;  // squared sum of squared deviations
};

enum class Alternative : std::int32_t { kGreater = 0, kLess = 1, kTwoSided = 2 };

struct MoranTest {
  double I, EI, VI, ZI, p;
  bool negative_variance;
  bool kurtosis_overflow;
};

// general_weights: one per link, or empty for 1 on every link.
ListW nb2listw(const Neighbours& nb, WeightStyle style, bool zero_policy, std::span<const double> general_weights = {});

WeightConstants spweights_constants(const ListW& lw, bool adjust_n);

std::vector<double> lag_listw(const ListW& lw, std::span<const double> x);

MoranI moran(std::span<const double> x, const ListW& lw, double n, double S0);

// Moran's I of centred values z and their spatial lag, for n locations and
// weights summing to S0, and the kurtosis of z. Σz², Σz·lag and Σz⁴ are each
// summed in index order, so a caller with a lag of its own gets the same bits
// as moran() for the same lag.
MoranI moran_from_lag(std::span<const double> z, std::span<const double> lag, double n, double S0);

MoranTest moran_test(std::span<const double> x, const ListW& lw, bool randomisation, Alternative alternative,
                     bool rank, bool adjust_n, bool drop_EI2);

// The test of a computed I: E[I], its variance (under randomisation or
// normality), the z score and the p value of the alternative.
MoranTest moran_test_of(const MoranI& mi, const WeightConstants& c, bool randomisation, Alternative alternative,
                        bool rank, bool drop_EI2);

// Scratch of the per-location complexity kernels: one per serial loop or
// parallel chunk, reused from location to location.
struct ComplexityScratch {
  std::vector<std::int32_t> row, other, common, sorted;
  std::vector<double> values;
  std::vector<unsigned char> first;
  // One byte per location, 1 while it is a neighbour of the location being
  // computed; all 0 between locations, so any list may use the scratch next.
  std::vector<unsigned char> mark;
};

// Status 2 unless x and the table can be read together: one value per row,
// n·k ids, each a row of the table.
void check_complexity_table(std::span<const double> x, const KnnResult& table);
// Status 2 unless x and the list can be read together: one value per row,
// offsets from 0 to the link count, never decreasing, ids within the rows.
void check_complexity_list(std::span<const double> x, const Neighbours& nb);
// True when every row of the list holds strictly ascending ids, as every
// k-nearest-neighbour list does; the kernel may then skip its checks per row.
bool rows_ascending(const Neighbours& nb);

// The local complexity of location i alone, as geocd_moran_calculator gives
// it; the table must have passed check_complexity_table.
double geocd_moran_calculator_at(std::span<const double> x, const KnnResult& table, std::size_t i,
                                 std::vector<double>& common);
// The local complexity of location i alone with every link weighing 1, as
// geocd_moran gives it on binary weights of the same list; the list must have
// passed check_complexity_list. ascending: what rows_ascending said of the list
// (false is always safe, only slower).
double geocd_moran_at(std::span<const double> x, const Neighbours& nb, std::size_t i, ComplexityScratch& scratch,
                      bool ascending = false);

// Local complexity from a k-nearest-neighbour table; ctx may be null.
std::vector<double> geocd_moran_calculator(std::span<const double> x, const KnnResult& table, Context* ctx = nullptr);

// Local complexity from weights (links of weight 0 are not neighbours); ctx may be null.
std::vector<double> geocd_moran(std::span<const double> x, const ListW& lw, Context* ctx = nullptr);

}  // namespace velmor::spatial
