/*
 * Computes the local DSI. Each point gets a window of nearby points; in that window the response's
 * Moran's I, its significance test and its stratified q decide whether each model's residuals get
 * a local η_a and η_h, and their θ_probable becomes the local value. WindowSource builds windows
 * on demand, from a distance search with a nearest-neighbour fallback. local_values runs the
 * points in parallel chunks, where each thread shares a thread_local position map with window_p
 * that must return to all -1 after each window. run_local_phase scatters the values into table
 * columns, adds the map pages and logs the count of missing values.
 */
#include "methods/dsi/local.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "charts/document.hpp"
#include "core/error.hpp"
#include "core/thread_pool.hpp"
#include "gd/detectors.hpp"
#include "methods/dsi/indicators.hpp"
#include "methods/dsi/maps.hpp"
#include "methods/dsi/neighbours.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/rmath.hpp"
#include "spatial/metric.hpp"

namespace velmor::methods::dsi {
namespace {

// Points per parallel task; kProgressSlice is a whole number of chunks, so every slice but the
// last splits into full chunks.
constexpr std::int64_t kChunk = 64;
// Points between two progress reports of the local values: 64 chunks.
constexpr std::int64_t kProgressSlice = 64 * kChunk;
constexpr double kConstantTolerance = 1.4901161193847656e-8;  // 2^-26

// Per worker thread: point index -> position in the current window, -1
// outside it. Every window resets the entries it set, so one map serves all
// chunks a thread runs; a new phase (or a different n) starts afresh.
std::vector<std::int32_t>& position_map(std::uint64_t phase, std::size_t n) {
  thread_local std::uint64_t owner = 0;
  thread_local std::vector<std::int32_t> map;
  if (owner != phase || map.size() != n) {
    map.assign(n, -1);
    owner = phase;
  }
  return map;
}

// Each call of local_dsi or local_values takes a new number, so a thread's map left from another
// call is reset on its first use in this call.
std::uint64_t next_phase() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// The scratch of one window computation.
struct Scratch {
  std::vector<std::int32_t>* position = nullptr;
  std::vector<double> values;
  std::vector<std::int32_t> codes;
  std::vector<double> row_sum, column_sum;  // per window member
};

// Moran's I of x in the window, with each member's lag over all its global
// neighbours; NA when the window's values are constant.
double window_moran(std::span<const double> x, std::span<const std::int32_t> window,
                    const spatial::KnnResult& table) {
  const auto k = static_cast<std::size_t>(table.k);
  const double m = static_cast<double>(window.size());
  double sum = 0.0;
  for (const std::int32_t a : window) sum += x[static_cast<std::size_t>(a)];
  const double mean = sum / m;
  double zz = 0.0, zl = 0.0;
  bool constant = true;
  for (const std::int32_t a : window) {
    const double z = x[static_cast<std::size_t>(a)] - mean;
    double s = 0.0;
    const std::size_t row = static_cast<std::size_t>(a) * k;
    for (std::size_t p = 0; p < k; ++p) s += x[static_cast<std::size_t>(table.ids[row + p])] - mean;
    const double lag = (1.0 / static_cast<double>(k)) * s;
    zz += z * z;
    zl += z * lag;
    // Constancy is judged on the deviations themselves, because rounding can leave zz as a tiny
    // positive number.
    constant = constant && std::fabs(z) < kConstantTolerance;
  }
  if (!(zz > 0.0) || constant) return R_NaReal;
  return zl / zz;
}

// The p value of the autocorrelation of y over the window's own links.
double window_p(std::span<const double> y, std::span<const std::int32_t> window, const spatial::KnnResult& table,
                const spatial::Neighbours& sorted, Scratch& scratch) {
  const std::vector<std::int32_t>& position = *scratch.position;
  const auto k = static_cast<std::size_t>(table.k);
  const double t = 1.0 / static_cast<double>(table.k);
  const double m = static_cast<double>(window.size());
  double sum = 0.0;
  for (const std::int32_t a : window) sum += y[static_cast<std::size_t>(a)];
  const double mean = sum / m;
  std::vector<double>& row_sum = scratch.row_sum;
  std::vector<double>& column_sum = scratch.column_sum;
  row_sum.assign(window.size(), 0.0);
  column_sum.assign(window.size(), 0.0);
  double s0 = 0.0, s1 = 0.0, c = 0.0, zz = 0.0;
  for (std::size_t pa = 0; pa < window.size(); ++pa) {
    const auto a = static_cast<std::size_t>(window[pa]);
    const double za = y[a] - mean;
    zz += za * za;
    for (std::size_t p = 0; p < k; ++p) {
      const auto b = static_cast<std::size_t>(table.ids[a * k + p]);
      const std::int32_t pb = position[b];
      // A position of -1 means b lies outside the window, so this link is left out of s0, s1, the
      // row and column sums and c.
      if (pb < 0) continue;
      s0 += t;
      const auto first = sorted.ids.begin() + static_cast<std::ptrdiff_t>(sorted.offsets[b]);
      const auto last = sorted.ids.begin() + static_cast<std::ptrdiff_t>(sorted.offsets[b + 1]);
      // binary_search needs each row of sorted in ascending order. When the reverse link exists,
      // each direction adds 2t², which totals ½(2t)² per ordered pair as S1 requires; a one-way
      // link adds t².
      const bool mutual = std::binary_search(first, last, static_cast<std::int32_t>(a));
      s1 += t * (mutual ? 2.0 * t : t);
      row_sum[pa] += t;
      column_sum[static_cast<std::size_t>(pb)] += t;
      c += za * (y[b] - mean);
    }
  }
  if (!(s0 > 0.0 && zz > 0.0)) return 1.0;
  double s2 = 0.0;
  for (std::size_t pa = 0; pa < window.size(); ++pa) {
    // For each member, S2 adds the square of its outgoing plus incoming weight inside the window.
    s2 += (row_sum[pa] + column_sum[pa]) * (row_sum[pa] + column_sum[pa]);
  }
  // t·c is the sum of w_ab z_a z_b. The factor m / s0 is needed because dropped links leave rows
  // summing to less than 1.
  const double I = (m / s0) * (t * c) / zz;
  const double E = -1.0 / (m - 1.0);
  // A V that is not positive, from rounding or too few links, gives p = 1 rather than a division
  // by zero.
  const double V = (m * m * s1 - m * s2 + 3.0 * s0 * s0) / ((m * m - 1.0) * (s0 * s0)) - E * E;
  if (!(V > 0.0)) return 1.0;
  // Upper tail: only autocorrelation above E = −1/(m − 1) can come out significant.
  return rmath::pnorm((I - E) / std::sqrt(V), 0.0, 1.0, false, false);
}

// What a window says about the response, shared by every model.
struct ResponseWindow {
  double moran = 0.0;
  double q = 0.0;
  bool significant = false;  // the window's autocorrelation test gave p < 0.05
};

ResponseWindow response_window(std::span<const double> y, std::span<const std::int32_t> window,
                               const spatial::KnnResult& table, const spatial::Neighbours& sorted,
                               const Velmor& velmor, Scratch& scratch) {
  ResponseWindow out;
  out.moran = window_moran(y, window, table);
  out.q = local_q(y, velmor, window, scratch.values, scratch.codes);
  // The test needs four members or more. Smaller windows stay not significant, so their models get
  // no η_a.
  if (window.size() >= 4) {
    std::vector<std::int32_t>& position = *scratch.position;
    // Members take their window positions in the thread's map for window_p and are set back to -1
    // straight after. Without that reset, a later window on this thread would count stale points
    // as in-window links.
    for (std::size_t p = 0; p < window.size(); ++p) position[static_cast<std::size_t>(window[p])] = static_cast<std::int32_t>(p);
    const double p = window_p(y, window, table, sorted, scratch);
    for (const std::int32_t a : window) position[static_cast<std::size_t>(a)] = -1;
    out.significant = p < 0.05;
  }
  return out;
}

// η_a, η_h and the local DSI of one model at one window.
void model_window(const ResponseWindow& resp, std::span<const double> r, std::span<const std::int32_t> window,
                  const spatial::KnnResult& table, const Velmor& velmor, Scratch& scratch, std::size_t i,
                  LocalResult& out) {
  double eta_a = R_NaReal, eta_h = R_NaReal;
  if (resp.significant) {
    const double moran_r = window_moran(r, window, table);
    if (!std::isnan(resp.moran) && resp.moran > 1e-8 && !std::isnan(moran_r)) {
      eta_a = (resp.moran - moran_r) / resp.moran;
    }
  }
  if (resp.q > 0.05) {
    const double q_r = local_q(r, velmor, window, scratch.values, scratch.codes);
    if (!std::isnan(q_r)) eta_h = (resp.q - q_r) / resp.q;
  }
  // theta_bounds fills a throwaway ModelResult, and only its θ_probable is kept as the local DSI.
  ModelResult bounds;
  theta_bounds(bounds, eta_a, eta_h);
  // Each point index belongs to exactly one task, so writing slot i of the shared result needs no
  // lock.
  out.eta_a[i] = eta_a;
  out.eta_h[i] = eta_h;
  out.dsi[i] = bounds.theta_probable;
}

LocalResult empty_result(std::size_t n) {
  return LocalResult{std::vector<double>(n, R_NaReal), std::vector<double>(n, R_NaReal),
                     std::vector<double>(n, R_NaReal)};
}

}  // namespace

// A window holds w = min(n, local_n) points: the point plus w − 1 neighbours, with at least 1
// neighbour. n = 100 with local_n = 50 gives 49; n = 2 gives 1.
std::int32_t window_neighbour_count(std::int64_t n, std::int32_t local_n) {
  const auto w = static_cast<std::int32_t>(std::min<std::int64_t>(n, local_n));
  return w >= 3 ? w - 1 : 1;
}

WindowSource::WindowSource(Context& ctx, std::span<const double> lon, std::span<const double> lat,
                           std::int32_t local_n, double local_kappa_km, Distance distance, bool exact,
                           const spatial::KnnResult* nearest)
    : lon_(lon), lat_(lat), kappa_(local_kappa_km), exact_(exact) {
  const auto n = static_cast<std::int64_t>(lon.size());
  w_ = static_cast<std::int32_t>(std::min<std::int64_t>(n, local_n));
  const std::int32_t k_w = window_neighbour_count(n, local_n);
  // The caller's table is reused only for a fast search over the same n with at least k_w columns.
  // neighbours_ then holds no ids, just n and the k_w a window reads, while nearest_->k stays the
  // row stride.
  if (nearest != nullptr && !exact && nearest->n == n && nearest->k >= k_w) {
    spatial::check_knn_table(*nearest);
    nearest_ = nearest;
    neighbours_.n = n;
    neighbours_.k = k_w;
  } else {
    // A window reads the ids only.
    neighbours_ = knn_neighbors(ctx, lon, lat, k_w, distance, exact, false);
    nearest_ = &neighbours_;
  }
  // In exact mode no index is built, so each distance window scans all n points.
  if (kappa_ > 0.0 && !exact_) {
    index_ = std::make_unique<spatial::SpatialIndex>(lon, lat, spatial::Metric::kGreatCircle, &ctx);
  }
}

void WindowSource::window(std::int64_t i, std::vector<std::int32_t>& window, std::vector<double>& dists) const {
  window.clear();
  const auto ii = static_cast<std::size_t>(i);
  // A distance window is kept only when it has at least w_ points. Otherwise it is thrown away in
  // favour of the nearest-neighbour window.
  if (kappa_ > 0.0) {
    if (index_) {
      index_->within(i, kappa_, window, dists);
    } else {
      for (std::size_t j = 0; j < lon_.size(); ++j) {
        // The scan always includes point i itself, by index, whatever its distance.
        if (j == ii || spatial::gcdist_spdep(lon_[ii], lat_[ii], lon_[j], lat_[j]) <= kappa_) {
          window.push_back(static_cast<std::int32_t>(j));
        }
      }
    }
    if (window.size() >= static_cast<std::size_t>(w_)) return;
    window.clear();
  }
  // The first k of the row: the k nearest (a wider table's rows start with them).
  const auto k = static_cast<std::size_t>(neighbours_.k);
  // Rows are read at the table's own width. With a caller table of k = 60 and k_w = 49, point i's
  // window is i followed by ids[60·i] up to ids[60·i + 48].
  const auto stride = static_cast<std::size_t>(nearest_->k);
  const auto row = nearest_->ids.begin() + static_cast<std::ptrdiff_t>(ii * stride);
  window.push_back(static_cast<std::int32_t>(i));
  window.insert(window.end(), row, row + static_cast<std::ptrdiff_t>(k));
}

std::vector<std::vector<std::int32_t>> local_windows(Context& ctx, std::span<const double> lon,
                                                     std::span<const double> lat, std::int32_t local_n,
                                                     double local_kappa_km, Distance distance, bool exact) {
  // All n windows stay in memory at once, and each task fills only its own points' vectors.
  const WindowSource source(ctx, lon, lat, local_n, local_kappa_km, distance, exact);
  std::vector<std::vector<std::int32_t>> windows(lon.size());
  parallel_for(ctx, static_cast<std::int64_t>(lon.size()), kChunk, [&](std::int64_t begin, std::int64_t end) {
    std::vector<double> dists;
    for (std::int64_t i = begin; i < end; ++i) source.window(i, windows[static_cast<std::size_t>(i)], dists);
    ctx.check_cancel();
  });
  return windows;
}

// Codes are taken at the same positions as the values, and the stratum count is the full number of
// names, whether or not each stratum occurs in the window.
double local_q(std::span<const double> values, const Velmor& velmor, std::span<const std::int32_t> window,
               std::vector<double>& scratch_values, std::vector<std::int32_t>& scratch_codes) {
  scratch_values.clear();
  scratch_codes.clear();
  for (const std::int32_t a : window) {
    scratch_values.push_back(values[static_cast<std::size_t>(a)]);
    scratch_codes.push_back(velmor.codes[static_cast<std::size_t>(a)]);
  }
  return gd::q_statistic_dsi(scratch_values, scratch_codes, static_cast<std::int32_t>(velmor.names.size()));
}

LocalResult local_dsi(Context& ctx, std::span<const double> y, std::span<const double> residuals,
                      const spatial::KnnResult& table, const Velmor& velmor,
                      const std::vector<std::vector<std::int32_t>>& windows) {
  const std::size_t n = y.size();
  // Gives window_p each point's own neighbour list for its mutual-link search.
  const spatial::Neighbours sorted = sorted_neighbours(table, &ctx);
  const std::uint64_t phase = next_phase();
  LocalResult out = empty_result(n);
  parallel_for(ctx, static_cast<std::int64_t>(n), kChunk, [&](std::int64_t begin, std::int64_t end) {
    Scratch scratch;
    scratch.position = &position_map(phase, n);
    for (std::int64_t i = begin; i < end; ++i) {
      const std::vector<std::int32_t>& w = windows[static_cast<std::size_t>(i)];
      const ResponseWindow resp = response_window(y, w, table, sorted, velmor, scratch);
      model_window(resp, residuals, w, table, velmor, scratch, static_cast<std::size_t>(i), out);
    }
    ctx.check_cancel();
  });
  return out;
}

// Windows are rebuilt per point into a per-task vector instead of being stored, so memory grows
// with the chunk rather than with n times the window size.
LocalValues local_values(Context& ctx, std::span<const double> y,
                         const std::vector<std::span<const double>>& residuals, const spatial::KnnResult& table,
                         const Velmor& velmor, const WindowSource& windows, StageProgress* progress) {
  const std::size_t n = y.size();
  const spatial::Neighbours sorted = sorted_neighbours(table, &ctx);
  const std::uint64_t phase = next_phase();
  LocalValues out;
  out.window_n.assign(n, 0);
  for (std::size_t m = 0; m < residuals.size(); ++m) out.models.push_back(empty_result(n));
  // The points go in slices of whole chunks, each slice one parallel loop;
  // the calling thread reports between slices, so the records depend on n
  // only, whatever the thread count.
  for (std::int64_t from = 0; from < static_cast<std::int64_t>(n); from += kProgressSlice) {
    // Example: n = 10000 gives slices [0, 4096), [4096, 8192) and [8192, 10000); progress hears
    // 4096 and 8192, never 10000.
    const std::int64_t to = std::min<std::int64_t>(from + kProgressSlice, static_cast<std::int64_t>(n));
    parallel_for(ctx, to - from, kChunk, [&](std::int64_t begin, std::int64_t end) {
      Scratch scratch;
      scratch.position = &position_map(phase, n);
      std::vector<std::int32_t> window;
      std::vector<double> dists;
      // parallel_for counts from 0 within the slice, hence the offset by from.
      for (std::int64_t i = from + begin; i < from + end; ++i) {
        const auto ii = static_cast<std::size_t>(i);
        windows.window(i, window, dists);
        out.window_n[ii] = static_cast<std::int32_t>(window.size());
        const ResponseWindow resp = response_window(y, window, table, sorted, velmor, scratch);
        for (std::size_t m = 0; m < residuals.size(); ++m) {
          model_window(resp, residuals[m], window, table, velmor, scratch, ii, out.models[m]);
        }
      }
      ctx.check_cancel();
    });
    if (progress != nullptr && static_cast<std::size_t>(to) < n) {
      progress->report(static_cast<double>(to), static_cast<double>(n));
    }
  }
  return out;
}

bool local_maps_wanted(std::int64_t n) { return n <= 100000; }

void run_local_phase(Context& ctx, const LocalPhaseInput& in, Result& out) {
  const std::size_t n = in.lon.size();
  // Serial mode makes the window searches exact. The block below ends before the columns are
  // built, so the window source's table and index are freed first.
  const bool exact = ctx.mode() == Mode::serial;
  LocalValues values;
  {
    const WindowSource windows(ctx, in.lon, in.lat, in.local_n, in.local_kappa_km, in.distance, exact, in.nearest);
    StageProgress progress(ctx, kLocalPhaseFrom, kLocalPhaseTo, kLocalPhaseText);
    values = local_values(ctx, in.y, in.residuals, *in.neighbours, *in.velmor, windows, &progress);
  }

  Output& fields = out.add_fields("local", std::string(in.table->name()));
  // The columns are spread over the table's rows on the pool, each task its own column.
  const std::size_t models = values.models.size();
  // One column holds window sizes, followed by three columns per model. Task t > 0 is model (t −
  // 1) / 3 and field (t − 1) % 3, so t = 5 is model 1's eta_a. scatter puts each value on its row
  // and NA elsewhere.
  fields.columns.resize(1 + 3 * models);
  parallel_for(ctx, static_cast<std::int64_t>(fields.columns.size()), 1, [&](std::int64_t task) {
    const auto t = static_cast<std::size_t>(task);
    if (t == 0) {
      fields.columns[0] = Column::ints("dsi_window_n", in.rows->scatter(values.window_n, na_integer));
      return;
    }
    const std::size_t m = (t - 1) / 3;
    const LocalResult& r = values.models[m];
    const std::string& label = in.labels[m];
    switch ((t - 1) % 3) {
      case 0: fields.columns[t] = Column::doubles("dsi_local_" + label, in.rows->scatter(r.dsi, R_NaReal)); break;
      case 1: fields.columns[t] = Column::doubles("eta_a_local_" + label, in.rows->scatter(r.eta_a, R_NaReal)); break;
      default: fields.columns[t] = Column::doubles("eta_h_local_" + label, in.rows->scatter(r.eta_h, R_NaReal)); break;
    }
  });
  // Counts NA local DSI values over all models, out of models × n, for the closing note.
  std::size_t missing = 0;
  for (const LocalResult& r : values.models) {
    for (const double v : r.dsi) missing += std::isnan(v) ? 1 : 0;
  }

  if (local_maps_wanted(static_cast<std::int64_t>(n))) {
    add_local_map_pages(ctx, in, values.models, out);
  }

  const std::string ln = std::to_string(in.local_n), miss = std::to_string(missing),
                    total = std::to_string(values.models.size() * n);
  ctx.log("Local DSI: windows of " + ln + " points or more; " + miss + " of " + total +
              " local values are missing (nothing to explain in the window).",
          "局部 DSI:窗口不少于 " + ln + " 个点;" + total + " 个局部值中有 " + miss + " 个缺失(窗口内没有可解释的格局)。");
}

}  // namespace velmor::methods::dsi
