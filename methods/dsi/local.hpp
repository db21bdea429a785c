// The local DSI: a window around every point (its nearest points, or the
// points within a distance), and in each window the local η of the
// autocorrelation and of the stratified heterogeneity of every model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/input_rows.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/stage_progress.hpp"
#include "methods/dsi/records.hpp"
#include "spatial/index.hpp"
#include "spatial/knn.hpp"

namespace velmor::methods::dsi {

// Builds the window of any point: w = min(n, local_n) points at least, from
// the distance local_kappa_km when it is above 0, else (or when the distance
// holds fewer) the point and its w - 1 nearest.
// The number of nearest points a window of n points with local_n takes.
std::int32_t window_neighbour_count(std::int64_t n, std::int32_t local_n);

class WindowSource {
 public:
  // nearest: a fast search (not run mode 1) of at least the window's
  // neighbour count over the same points and distance, which the windows read
  // instead of searching again; or null.
  WindowSource(Context& ctx, std::span<const double> lon, std::span<const double> lat, std::int32_t local_n,
               double local_kappa_km, Distance distance, bool exact, const spatial::KnnResult* nearest = nullptr);
  // It may point into itself.
  WindowSource(const WindowSource&) = delete;
  WindowSource& operator=(const WindowSource&) = delete;
  // Clears `window` and fills it with the window of point i (i first or in
  // index order).
  void window(std::int64_t i, std::vector<std::int32_t>& window, std::vector<double>& dists) const;
  std::int32_t size() const { return w_; }

 private:
  std::span<const double> lon_, lat_;
  std::int32_t w_ = 0;
  double kappa_ = 0.0;
  bool exact_ = false;
  spatial::KnnResult neighbours_;  // ids; dists filled in run mode 1 only
  const spatial::KnnResult* nearest_ = nullptr;  // neighbours_ or the caller's wider table
  std::unique_ptr<spatial::SpatialIndex> index_;  // distance windows outside run mode 1
};

// Every window at once, in chunks of 64 points.
std::vector<std::vector<std::int32_t>> local_windows(Context& ctx, std::span<const double> lon,
                                                     std::span<const double> lat, std::int32_t local_n,
                                                     double local_kappa_km, Distance distance, bool exact);

// q over the window's points; the scratch vectors are reused between calls.
double local_q(std::span<const double> values, const Velmor& velmor, std::span<const std::int32_t> window,
               std::vector<double>& scratch_values, std::vector<std::int32_t>& scratch_codes);

// One model's local values over stored windows.
LocalResult local_dsi(Context& ctx, std::span<const double> y, std::span<const double> residuals,
                      const spatial::KnnResult& table, const Velmor& velmor,
                      const std::vector<std::vector<std::int32_t>>& windows);

// Every model's local values with each 64-point chunk building its own
// windows; only the window sizes are kept. `progress`, when given, hears the
// count of points done after every 4096 points but the last (the caller
// reports the end).
struct LocalValues {
  std::vector<LocalResult> models;
  std::vector<std::int32_t> window_n;
};
LocalValues local_values(Context& ctx, std::span<const double> y,
                         const std::vector<std::span<const double>>& residuals, const spatial::KnnResult& table,
                         const Velmor& velmor, const WindowSource& windows, StageProgress* progress = nullptr);

// What the local phase reads of the run.
struct LocalPhaseInput {
  const Params* params = nullptr;
  const Inputs* inputs = nullptr;
  const TableView* table = nullptr;
  std::span<const double> lon, lat, y;
  std::vector<std::span<const double>> residuals;
  std::vector<std::string> labels;
  const spatial::KnnResult* neighbours = nullptr;
  const Velmor* velmor = nullptr;
  Distance distance = Distance::kGreatCircleSpdep;
  std::int32_t local_n = 50;
  double local_kappa_km = 0.0;
  const RowMap* rows = nullptr;  // the complete rows among the table's
  const spatial::KnnResult* nearest = nullptr;  // see WindowSource; may be null
};

// The map pages are made for at most 100000 points.
bool local_maps_wanted(std::int64_t n);

// The progress of the phase: "local DSI" from its first record to just short
// of the run's end; the local values move the records in between.
inline constexpr double kLocalPhaseFrom = 0.96;
inline constexpr double kLocalPhaseTo = 0.99;
inline constexpr const char* kLocalPhaseText = "local DSI";

// Fields "local", the pages "localmaps" and "localbivariate", the closing note.
void run_local_phase(Context& ctx, const LocalPhaseInput& in, Result& out);

}  // namespace velmor::methods::dsi
