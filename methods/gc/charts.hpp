// The chart documents of the gc method: one curve chart per variable (bin
// means with their intervals, the curve through them and its band) and the
// panels document of the GC maps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "methods/gc/records.hpp"

namespace velmor::methods::gc {

// The compact JSON text of the curve chart of one variable. V is the number
// of variables; the two flags choose the caption shared by all charts.
std::string build_curve_chart(const char* variable, const BinMeans& bins, const BinCurve& curve, int V,
                              bool some_curve, bool all_curves);

// Above this many complete rows no maps are drawn.
inline constexpr std::size_t kMaxMapPoints = 100000;

// What the maps read of the run; the spans refer to the run's own data.
struct MapInputs {
  const std::vector<std::string>* names = nullptr;  // the variables, in request order
  std::span<const double> lon, lat;                 // the complete rows
  const std::vector<std::vector<double>>* gc = nullptr;  // one GC vector per variable
  const std::vector<std::size_t>* rows = nullptr;   // input row of each complete row
  const TableView* layer = nullptr;
};

// The "gcmaps" document, or nothing (with its information message) above
// kMaxMapPoints, where "boundary" and "map_units" are not read at all.
std::optional<std::string> build_gc_maps(const MapInputs& in, const Params& params, const Inputs& inputs,
                                         Context& ctx);

}  // namespace velmor::methods::gc
