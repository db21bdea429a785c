#include "methods/sie/engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/huge_pages.hpp"
#include "core/stage_progress.hpp"
#include "core/thread_pool.hpp"
#include "methods/sie/grid.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::sie {

namespace {

[[noreturn]] void throw_lengths() {
  throw_error(VELMOR_E_INVALID_INPUT, "`y`, `y_hat` and `coords` must have the same number of observations.",
              "`y`、`y_hat` 与 `coords` 的观测数必须相同。");
}

[[noreturn]] void throw_missing() {
  throw_error(VELMOR_E_INVALID_INPUT, "Missing values are not allowed.", "不允许有缺失值。");
}

[[noreturn]] void throw_model_error(const Error& e, const std::string& name) {
  throw_error(e.status(), model_prefix_en(name) + ": " + e.en(), model_prefix_zh(name) + ":" + e.zh());
}

[[noreturn]] void throw_fold_error(const Error& e, const std::string& name, const std::string& label) {
  throw_error(e.status(), model_prefix_en(name) + ", fold " + label + ": " + e.en(),
              "模型“" + name + "”第 " + label + " 折:" + e.zh());
}

bool any_nan(std::span<const double> v) {
  return std::any_of(v.begin(), v.end(), [](double a) { return std::isnan(a); });
}

void check_cancel(Context* ctx) {
  if (ctx) ctx->check_cancel();
}

// The level (0, 1, ... in code order) of every code 1..max present, -1
// elsewhere; the present codes go to levels.
std::vector<std::int32_t> level_table(std::span<const std::int32_t> codes, std::int32_t max,
                                      std::vector<std::int32_t>& levels) {
  std::vector<std::int32_t> level(static_cast<std::size_t>(std::max(max, 0)) + 1, -1);
  for (std::int32_t c : codes) {
    if (c == na_integer) continue;
    // A code beyond the stated maximum would be counted outside the table.
    if (c < 1 || c > max) throw_error(VELMOR_E_INTERNAL, "A code lies outside its table.", "有编码超出列联表的范围。");
    level[static_cast<std::size_t>(c)] = 0;
  }
  levels.clear();
  for (std::size_t c = 1; c < level.size(); ++c) {
    if (level[c] == 0) {
      level[c] = static_cast<std::int32_t>(levels.size());
      levels.push_back(static_cast<std::int32_t>(c));
    }
  }
  return level;
}

double scale_sie(double I_Y, double I_e) {
  const double ratio = I_Y < 1e-10 ? 0.0 : 1.0 - I_e / I_Y;
  // fmin and fmax return the number when the other operand is NaN, so a NaN
  // ratio ends as 1.
  return std::fmax(std::fmin(ratio, 1.0), 0.0);
}

std::vector<double> residuals(std::span<const double> y, std::span<const double> y_hat) {
  std::vector<double> e(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) e[i] = y[i] - y_hat[i];
  return e;
}

std::vector<double> gather(std::span<const double> v, const std::vector<std::size_t>& rows) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (std::size_t r : rows) {
    if (r >= v.size()) throw_error(VELMOR_E_INTERNAL, "A fold row lies outside its group.", "有折的行超出其组的范围。");
    out.push_back(v[r]);
  }
  return out;
}

// The cells of scale s of a unit, between two cancellation checks.
void unit_grid(ScaleInfo& info, std::size_t s, std::span<const double> coord_x, std::span<const double> coord_y,
               const SieSettings& settings, Context& ctx) {
  ctx.check_cancel();
  models::GridCells cells = grid_cells(coord_x, coord_y, settings.scales[s], true);
  ctx.check_cancel();
  info.n_cells[s] = cells.n_cells;
  info.cells[s] = std::move(cells.cell);
}

// One model's profile on a unit from the information of its residual bins
// at each scale: the rows, then the weights and E.
ModelProfile profile_from_tables(const ScaleInfo& info, std::span<const double> I_e, const SieSettings& settings) {
  const double n = static_cast<double>(info.n);
  ModelProfile profile;
  for (std::size_t s = 0; s < settings.scales.size(); ++s) {
    ProfileRow row;
    row.scale = static_cast<double>(settings.scales[s]);
    row.I_Y = info.I_Y[s];
    row.I_e = I_e[s];
    row.E_r = scale_sie(row.I_Y, row.I_e);
    row.n_cells = info.n_cells[s];
    row.bias = models::mi_bias(static_cast<double>(settings.nbins), static_cast<double>(row.n_cells), n);
    profile.rows.push_back(row);
  }
  weigh_scales(profile, info.weights);
  return profile;
}

}  // namespace

void throw_scales_error() {
  throw_error(VELMOR_E_INVALID_PARAMS, "`scales` must contain grid sizes of at least 2.",
              "`scales` 中的格网尺度都必须至少为 2。");
}

std::string model_prefix_en(const std::string& name) { return "Model '" + name + "'"; }
std::string model_prefix_zh(const std::string& name) { return "模型“" + name + "”"; }

void check_inputs(std::span<const double> y, std::span<const double> y_hat, std::span<const double> coord_x,
                  std::span<const double> coord_y, const SieSettings& settings) {
  const std::size_t n = y.size();
  if (y_hat.size() != n || coord_x.size() != n || coord_y.size() != n) throw_lengths();
  if (any_nan(y) || any_nan(y_hat) || any_nan(coord_x) || any_nan(coord_y)) throw_missing();
  if (settings.scales.empty()) throw_scales_error();
  for (std::int32_t g : settings.scales) {
    if (g < 2) throw_scales_error();
  }
}

ModelProfile sie_by_scale(std::span<const double> y, std::span<const double> y_hat, std::span<const double> coord_x,
                          std::span<const double> coord_y, const SieSettings& settings, Context* ctx) {
  check_inputs(y, y_hat, coord_x, coord_y, settings);
  const std::int32_t nbins = settings.nbins;
  const double n = static_cast<double>(y.size());
  ModelProfile profile;
  std::vector<double> I_Y;
  for (std::int32_t g : settings.scales) {
    check_cancel(ctx);
    const std::vector<std::int32_t> y_bins = models::equal_frequency_bins(y, nbins);
    check_cancel(ctx);
    const std::vector<std::int32_t> e_bins = models::equal_frequency_bins(residuals(y, y_hat), nbins);
    check_cancel(ctx);
    const models::GridCells cells = grid_cells(coord_x, coord_y, g, false);
    check_cancel(ctx);
    ProfileRow row;
    row.scale = static_cast<double>(g);
    row.n_cells = cells.n_cells;
    row.I_Y = code_information(y_bins, nbins, cells.cell, cells.n_cells, false);
    check_cancel(ctx);
    row.I_e = code_information(e_bins, nbins, cells.cell, cells.n_cells, false);
    row.E_r = scale_sie(row.I_Y, row.I_e);
    row.bias = models::mi_bias(static_cast<double>(nbins), static_cast<double>(cells.n_cells), n);
    profile.rows.push_back(row);
    I_Y.push_back(row.I_Y);
  }
  weigh_scales(profile, models::softmax_weights(I_Y, settings.tau));
  return profile;
}

void weigh_scales(ModelProfile& profile, std::span<const double> weights) {
  if (weights.size() != profile.rows.size()) {
    throw_error(VELMOR_E_INTERNAL, "The scale weights do not match the profile.", "尺度权重与信息剖面不一致。");
  }
  std::vector<double> terms(weights.size());
  for (std::size_t s = 0; s < weights.size(); ++s) {
    profile.rows[s].weight = weights[s];
    terms[s] = weights[s] * profile.rows[s].E_r;
  }
  profile.E = r::sum(terms, false);
}

models::Contingency cross_tabulate_dense(std::span<const std::int32_t> a, std::int32_t max_a,
                                         std::span<const std::int32_t> b, std::int32_t max_b) {
  if (a.size() != b.size()) return models::r_table(a, b);
  models::Contingency t;
  const std::vector<std::int32_t> la = level_table(a, max_a, t.x_levels);
  const std::vector<std::int32_t> lb = level_table(b, max_b, t.y_levels);
  const std::size_t ny = t.y_levels.size();
  t.counts.assign(t.x_levels.size() * ny, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == na_integer || b[i] == na_integer) continue;
    const auto ia = static_cast<std::size_t>(la[static_cast<std::size_t>(a[i])]);
    const auto ib = static_cast<std::size_t>(lb[static_cast<std::size_t>(b[i])]);
    t.counts[ia * ny + ib]++;
    t.n++;
  }
  return t;
}

models::SparseContingency cross_tabulate_sparse(std::span<const std::int32_t> a, std::int32_t max_a,
                                                std::span<const std::int32_t> b, std::int32_t max_b) {
  if (a.size() != b.size()) {
    (void)models::r_table(a, b);  // raises R's length error
    return {};
  }
  models::SparseContingency t;
  const std::vector<std::int32_t> la = level_table(a, max_a, t.x_levels);
  const std::vector<std::int32_t> lb = level_table(b, max_b, t.y_levels);
  const std::uint64_t ny = t.y_levels.size();
  std::vector<std::uint64_t> keys;
  keys.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == na_integer || b[i] == na_integer) continue;
    keys.push_back(static_cast<std::uint64_t>(la[static_cast<std::size_t>(a[i])]) * ny +
                   static_cast<std::uint64_t>(lb[static_cast<std::size_t>(b[i])]));
  }
  std::sort(keys.begin(), keys.end());
  t.n = keys.size();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k == 0 || keys[k] != keys[k - 1]) {
      t.cells.push_back(keys[k]);
      t.counts.push_back(0);
    }
    t.counts.back()++;
  }
  return t;
}

double code_information(std::span<const std::int32_t> bins, std::int32_t max_bins,
                        std::span<const std::int32_t> cells, std::int32_t max_cells, bool fast) {
  const std::uint64_t size = static_cast<std::uint64_t>(std::max(max_bins, 0)) *
                             static_cast<std::uint64_t>(std::max(max_cells, 0));
  if (size > kDenseTableLimit) {
    return models::mutual_information(cross_tabulate_sparse(bins, max_bins, cells, max_cells));
  }
  if (fast) return models::mutual_information(cross_tabulate_dense(bins, max_bins, cells, max_cells));
  return models::mutual_information(models::r_table(bins, cells));
}

ScaleInfo scale_info(std::span<const double> y, std::span<const double> coord_x, std::span<const double> coord_y,
                     const SieSettings& settings, Context& ctx) {
  ScaleInfo info;
  info.n = y.size();
  info.y_bins = models::equal_frequency_bins(y, settings.nbins);
  const std::size_t S = settings.scales.size();
  info.I_Y.assign(S, 0.0);
  info.n_cells.assign(S, 0);
  info.cells.assign(S, {});
  for (std::size_t s = 0; s < S; ++s) {
    unit_grid(info, s, coord_x, coord_y, settings, ctx);
    info.I_Y[s] = code_information(info.y_bins, settings.nbins, info.cells[s], info.n_cells[s], true);
  }
  info.weights = models::softmax_weights(info.I_Y, settings.tau);
  return info;
}

ModelProfile sie_from_info(const ScaleInfo& info, std::span<const double> y, std::span<const double> y_hat,
                           const SieSettings& settings, Context& ctx) {
  ctx.check_cancel();
  if (y.size() != info.n || y_hat.size() != info.n || info.cells.size() != settings.scales.size()) {
    throw_error(VELMOR_E_INTERNAL, "A model does not match its data unit.", "模型与其数据单元不一致。");
  }
  const std::vector<std::int32_t> e_bins = models::equal_frequency_bins(residuals(y, y_hat), settings.nbins);
  std::vector<double> I_e(settings.scales.size());
  for (std::size_t s = 0; s < settings.scales.size(); ++s) {
    ctx.check_cancel();
    I_e[s] = code_information(e_bins, settings.nbins, info.cells[s], info.n_cells[s], true);
  }
  return profile_from_tables(info, I_e, settings);
}

double r_squared(std::span<const double> y, std::span<const double> y_hat) {
  if (y.size() != y_hat.size()) throw_lengths();
  const double mean = r::mean(y, false);
  std::vector<double> sse(y.size()), sst(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double e = y[i] - y_hat[i];
    const double d = y[i] - mean;
    sse[i] = e * e;
    sst[i] = d * d;
  }
  return 1.0 - r::sum(sse, false) / r::sum(sst, false);
}

void store_results(std::vector<ModelResult>& results, const Data& group, std::vector<ModelResult>& group_results) {
  if (group_results.size() != group.models.size() || group.model_index.size() != group.models.size()) {
    throw_error(VELMOR_E_INTERNAL, "The results do not match the group's models.", "结果与组内模型不一致。");
  }
  for (std::size_t k = 0; k < group_results.size(); ++k) {
    ModelResult& r = group_results[k];
    for (const Fold& fold : group.folds) {
      r.fold_labels.push_back(fold.label);
      r.fold_sizes.push_back(static_cast<std::int32_t>(fold.rows.size()));
    }
    results.at(group.model_index[k]) = std::move(r);
  }
}

std::vector<ModelResult> compute_results(const SieInput& input, const std::vector<Data>& groups,
                                         const SieSettings& settings, Context& ctx) {
  const std::size_t M = input.models.size();
  std::vector<ModelResult> results(M);
  if (ctx.mode() == Mode::serial) {
    run_exact(input, groups, settings, ctx, results);
  } else {
    try {
      double lo = 0.0;
      for (const Data& group : groups) {
        const double hi = lo + static_cast<double>(group.models.size()) / static_cast<double>(M);
        std::vector<ModelResult> group_results = run_fast(group, settings, ctx, lo, hi);
        store_results(results, group, group_results);
        lo = hi;
      }
    } catch (const Cancelled&) {
      throw;
    } catch (const Error&) {
      // The fast path fails at the lowest failing task, not at the first
      // failing model: the exact path names that one, or the held error
      // stands if it somehow completes.
      const std::exception_ptr held = std::current_exception();
      std::vector<ModelResult> discarded(M);
      run_exact(input, groups, settings, ctx, discarded);
      std::rethrow_exception(held);
    }
  }
  ctx.progress(1.0);
  return results;
}

ModelStats model_stats(const ModelResult& result) {
  ModelStats s;
  s.E = result.E;
  s.R2_pooled = result.R2;
  const std::size_t k = result.fold_E.size();
  if (k == 0) {
    s.E_se = R_NaReal;
    s.R2 = result.R2;
    s.R2_se = R_NaReal;
    return s;
  }
  const double root = std::sqrt(static_cast<double>(k));
  s.E_se = r::sd(result.fold_E, false) / root;
  s.R2 = r::mean(result.fold_R2, false);
  s.R2_se = r::sd(result.fold_R2, false) / root;
  return s;
}

std::size_t nearest_scale(const std::vector<ProfileRow>& profile, double E) {
  std::size_t best = 0;
  for (std::size_t s = 1; s < profile.size(); ++s) {
    if (std::fabs(profile[s].E_r - E) < std::fabs(profile[best].E_r - E)) best = s;
  }
  return best;
}

std::int32_t window_bins(std::size_t N, std::int32_t nbins) {
  const double b = std::floor(std::sqrt(static_cast<double>(N) / 5.0));
  return static_cast<std::int32_t>(std::min(std::max(b, 2.0), static_cast<double>(nbins)));
}

namespace {

// One model's grid at its local scale: the layer rows of each cell (grid row
// major), ascending, and the occupied cells in the order the values are
// counted.
struct LocalGrid {
  std::size_t G = 0;
  std::vector<std::size_t> start;    // G * G + 1 offsets into members
  std::vector<std::size_t> members;  // layer rows
  std::vector<std::size_t> occupied; // cell ids, ascending

  std::span<const std::size_t> cell(std::size_t id) const {
    return {members.data() + start[id], start[id + 1] - start[id]};
  }
};

// Steps 1 to 3 of a model's local SIE: the scale and the model's rows with
// their coordinates; local gets g and n NA values. False without a profile.
struct LocalRows {
  bool all = false;                   // every layer row: rows stays empty, x and yc view the input
  std::vector<std::size_t> rows;      // layer rows, ascending
  std::vector<double> own_x, own_yc;  // the coordinates of rows, unless all
  std::span<const double> x, yc;

  std::size_t size() const { return x.size(); }
  std::size_t row(std::size_t k) const { return all ? k : rows[k]; }
};

bool local_rows(const SieInput& input, std::size_t m, const ModelResult& result, LocalSie& local, LocalRows& out,
                Context& ctx) {
  ctx.check_cancel();
  const std::size_t n = input.y.size();
  local.values.assign(n, R_NaReal);
  if (result.profile.empty()) return false;
  const double scale = result.profile[nearest_scale(result.profile, result.E)].scale;
  local.g = static_cast<std::int32_t>(std::trunc(scale));
  const std::vector<double>& pred = input.predictions.at(m);
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += std::isnan(pred[i]) ? 0 : 1;
  // A model with every prediction reads the coordinates in place.
  out.all = count == n && input.coord_x.size() == n && input.coord_y.size() == n;
  if (out.all) {
    out.x = input.coord_x;
    out.yc = input.coord_y;
    return true;
  }
  out.rows.reserve(count);
  out.own_x.reserve(count);
  out.own_yc.reserve(count);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(pred[i])) continue;
    out.rows.push_back(i);
    out.own_x.push_back(input.coord_x[i]);
    out.own_yc.push_back(input.coord_y[i]);
  }
  out.x = out.own_x;
  out.yc = out.own_yc;
  return true;
}

// Step 4: the rows of each cell from their codes on both axes, ascending:
// counted, then placed.
LocalGrid bucket_rows(const LocalRows& rows, std::span<const std::int32_t> x_bin,
                      std::span<const std::int32_t> y_bin, std::int32_t g) {
  LocalGrid grid;
  const auto G = static_cast<std::size_t>(g);
  grid.G = G;
  grid.start.assign(G * G + 1, 0);
  std::vector<std::int64_t> cell_of(rows.size(), -1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::int32_t cx = x_bin[k], cy = y_bin[k];
    if (cx < 1 || cx > g || cy < 1 || cy > g) continue;
    cell_of[k] = static_cast<std::int64_t>(cy - 1) * g + (cx - 1);
    ++grid.start[static_cast<std::size_t>(cell_of[k]) + 1];
  }
  for (std::size_t c = 0; c < G * G; ++c) {
    if (grid.start[c + 1] > 0) grid.occupied.push_back(c);
    grid.start[c + 1] += grid.start[c];
  }
  grid.members.resize(grid.start.back());
  std::vector<std::size_t> next(grid.start.begin(), grid.start.end() - 1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (cell_of[k] >= 0) grid.members[next[static_cast<std::size_t>(cell_of[k])]++] = rows.row(k);
  }
  return grid;
}

// Steps 1 to 4 of a model's local SIE, one after another.
LocalGrid local_grid(const SieInput& input, std::size_t m, const ModelResult& result, LocalSie& local, Context& ctx) {
  LocalRows r;
  if (!local_rows(input, m, result, local, r, ctx)) return {};
  const models::GridCells cells = grid_cells_fast(r.x, r.yc, local.g);
  return bucket_rows(r, cells.x_bin, cells.y_bin, local.g);
}

struct WindowScratch {
  std::vector<double> y;
  std::vector<std::int32_t> labels;
};

// The pooled rows N and the occupied cells K of a cell's window.
void window_size(const LocalGrid& grid, std::size_t id, std::size_t& N, std::int32_t& K) {
  const std::size_t G = grid.G, r = id / G, c = id % G;
  N = 0;
  K = 0;
  for (std::size_t wr = r == 0 ? 0 : r - 1; wr <= std::min(r + 1, G - 1); ++wr) {
    for (std::size_t wc = c == 0 ? 0 : c - 1; wc <= std::min(c + 1, G - 1); ++wc) {
      const std::size_t size = grid.cell(wr * G + wc).size();
      N += size;
      K += size > 0 ? 1 : 0;
    }
  }
}

// One half of window_value: the information of the window's cells about the
// bins of the responses, or of the residuals. failed is set where
// window_value would give the cell no value for an error.
struct WindowHalf {
  double I = 0.0;
  unsigned char failed = 0;
};

// The responses or the residuals of a cell's rows, in row order.
struct RowValues {
  const SieInput& input;
  const std::vector<double>& pred;
  const LocalGrid& grid;
  bool residual;

  void operator()(std::size_t cell, std::vector<double>& v) const {
    for (std::size_t i : grid.cell(cell)) v.push_back(residual ? input.y[i] - pred[i] : input.y[i]);
  }
};

// The same values sorted within each cell, laid out as the grid's members.
// A window's information counts bins by cells, so it does not depend on the
// order of the rows within a cell; the bins sort the pooled values, which is
// quicker when they come in sorted runs.
struct SortedValues {
  const LocalGrid& grid;
  const std::vector<double>& sorted;

  void operator()(std::size_t cell, std::vector<double>& v) const {
    v.insert(v.end(), sorted.begin() + static_cast<std::ptrdiff_t>(grid.start[cell]),
             sorted.begin() + static_cast<std::ptrdiff_t>(grid.start[cell + 1]));
  }
};

template <class CellValues>
WindowHalf window_half(const LocalGrid& grid, std::size_t id, std::int32_t nbins, const CellValues& values,
                       WindowScratch& s) {
  const std::size_t G = grid.G, r = id / G, c = id % G;
  std::vector<double>& v = s.y;
  v.clear();
  s.labels.clear();
  std::int32_t K = 0;
  for (std::size_t wr = r == 0 ? 0 : r - 1; wr <= std::min(r + 1, G - 1); ++wr) {
    for (std::size_t wc = c == 0 ? 0 : c - 1; wc <= std::min(c + 1, G - 1); ++wc) {
      const std::size_t cell = wr * G + wc, size = grid.cell(cell).size();
      if (size == 0) continue;
      ++K;
      values(cell, v);
      s.labels.insert(s.labels.end(), size, K);
    }
  }
  const std::int32_t b = window_bins(v.size(), nbins);
  WindowHalf half;
  try {
    half.I = code_information(models::equal_frequency_bins(v, b), b, s.labels, K, true);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error&) {
    half.failed = 1;
  }
  return half;
}

// The value of a window from its two halves, NA when either failed or the
// cells carry no information about the response bins.
double window_result(const WindowHalf& y, const WindowHalf& e) {
  if (y.failed || e.failed || y.I < 1e-10) return R_NaReal;
  return std::fmax(std::fmin(1.0 - e.I / y.I, 1.0), 0.0);
}

// The local value of one occupied cell from its window, NA when it has none.
double window_value(const SieInput& input, const std::vector<double>& pred, const LocalGrid& grid, std::size_t id,
                    std::int32_t nbins, WindowScratch& s) {
  std::size_t N = 0;
  std::int32_t K = 0;
  window_size(grid, id, N, K);
  if (N < kMinWindowRows || K <= 1) return R_NaReal;
  const WindowHalf y = window_half(grid, id, nbins, RowValues{input, pred, grid, false}, s);
  if (y.failed) return R_NaReal;
  return window_result(y, window_half(grid, id, nbins, RowValues{input, pred, grid, true}, s));
}

// A piece of the work on the models' grids: the codes of rows [begin, end)
// on one axis, or (whole) the cells of a model that the fast grid hands to
// the sorting one, in one go.
struct GridPiece {
  std::size_t m = 0;
  int axis = 0;  // 0: x, 1: y
  std::size_t begin = 0, end = 0;
  bool whole = false;
};

// Rows of an axis cut in one task; enough for the pieces to spread.
constexpr std::size_t kAxisPiece = 32768;

}  // namespace

std::vector<LocalSie> local_sies(const SieInput& input, const std::vector<ModelResult>& results,
                                 const SieSettings& settings, Context& ctx, std::exception_ptr& failure) {
  failure = nullptr;
  const std::size_t M = input.models.size();
  if (results.size() != M) throw_error(VELMOR_E_INTERNAL, "The results do not match the models.", "结果与模型不一致。");
  // The same steps as local_sie, each spread over the pool in tasks that
  // write only their own slots. A model whose grid fails keeps its error
  // until the models before it are done, as when they run one after another.
  std::vector<LocalSie> locals(M);
  std::vector<LocalRows> rows(M);
  std::vector<std::vector<double>> breaks(2 * M);  // x then y of each model
  // The grid codes of both axes and the sorted responses and residuals of
  // each model's rows. They are sized inside the model's own task: their
  // first touch costs more than their filling on some machines, and on the
  // calling thread it was a serial stage of its own.
  std::vector<std::vector<std::int32_t>> codes(2 * M);
  std::vector<std::vector<double>> sorted(2 * M);
  const auto sized_here = [](auto& v, std::size_t n) {
    reserve_huge(v, n);
    v.resize(n);
  };
  // Codes in pieces, unless grid_cells_fast would hand the points to the
  // sorting grid: then the model's cells come from it in one piece.
  const auto in_pieces = [&](std::size_t m) {
    return rows[m].size() > 0 && locals[m].g >= 1 && !breaks[2 * m].empty() && !breaks[2 * m + 1].empty();
  };
  std::vector<unsigned char> has_rows(M, 0);
  std::vector<std::exception_ptr> failed(M);
  const auto hold = [](std::exception_ptr& slot) {
    try {
      throw;
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      slot = std::current_exception();
    }
  };
  parallel_for(ctx, static_cast<std::int64_t>(M), 1, [&](std::int64_t task) {
    const auto m = static_cast<std::size_t>(task);
    try {
      if (!local_rows(input, m, results[m], locals[m], rows[m], ctx)) return;
      has_rows[m] = 1;
      breaks[2 * m] = axis_breaks(locals[m].g, rows[m].x);
      breaks[2 * m + 1] = axis_breaks(locals[m].g, rows[m].yc);
      if (in_pieces(m)) {
        for (std::size_t a = 2 * m; a < 2 * m + 2; ++a) sized_here(codes[a], rows[m].size());
      }
    } catch (...) {
      hold(failed[m]);
    }
  });

  // The codes of every model's rows on both axes, in pieces: a code depends
  // only on the axis's breaks. Where grid_cells_fast would hand the points to
  // the sorting grid, the model's cells come from it in one piece.
  std::vector<GridPiece> pieces;
  std::vector<models::GridCells> whole(M);
  for (std::size_t m = 0; m < M; ++m) {
    if (!has_rows[m] || failed[m]) continue;
    const std::size_t n = rows[m].size();
    if (!in_pieces(m)) {
      pieces.push_back(GridPiece{m, 0, 0, 0, true});
      continue;
    }
    for (int axis = 0; axis < 2; ++axis) {
      for (std::size_t b = 0; b < n; b += kAxisPiece) pieces.push_back(GridPiece{m, axis, b, std::min(n, b + kAxisPiece)});
    }
  }
  std::vector<std::exception_ptr> piece_failed(pieces.size());
  parallel_for(ctx, static_cast<std::int64_t>(pieces.size()), 1, [&](std::int64_t task) {
    const GridPiece& p = pieces[static_cast<std::size_t>(task)];
    try {
      if (p.whole) {
        whole[p.m] = grid_cells_fast(rows[p.m].x, rows[p.m].yc, locals[p.m].g);
        return;
      }
      const std::span<const double> v = p.axis == 0 ? rows[p.m].x : rows[p.m].yc;
      const std::size_t slot = 2 * p.m + static_cast<std::size_t>(p.axis);
      const std::vector<std::int32_t> c =
          axis_codes(v.subspan(p.begin, p.end - p.begin), breaks[slot]);
      std::copy(c.begin(), c.end(), codes[slot].begin() + static_cast<std::ptrdiff_t>(p.begin));
    } catch (...) {
      hold(piece_failed[static_cast<std::size_t>(task)]);
    }
  });
  // The x codes come before the y codes, so a model's first failing piece is
  // the failure of its grid.
  for (std::size_t t = 0; t < pieces.size(); ++t) {
    if (piece_failed[t] && !failed[pieces[t].m]) failed[pieces[t].m] = piece_failed[t];
  }

  std::vector<LocalGrid> grids(M);
  parallel_for(ctx, static_cast<std::int64_t>(M), 1, [&](std::int64_t task) {
    const auto m = static_cast<std::size_t>(task);
    if (!has_rows[m] || failed[m]) return;
    ctx.check_cancel();
    const bool pieced = !codes[2 * m].empty();
    const std::span<const std::int32_t> x_bin = pieced ? std::span<const std::int32_t>(codes[2 * m]) : whole[m].x_bin;
    const std::span<const std::int32_t> y_bin = pieced ? std::span<const std::int32_t>(codes[2 * m + 1]) : whole[m].y_bin;
    grids[m] = bucket_rows(rows[m], x_bin, y_bin, locals[m].g);
    for (std::size_t h = 2 * m; h < 2 * m + 2; ++h) sized_here(sorted[h], grids[m].members.size());
  });

  // Every occupied cell of every model is one window; a window large enough
  // for a value is two tasks, the response bins and the residual bins, and
  // the largest windows go first. Each task writes only its own half.
  std::vector<std::size_t> first(M + 1, 0);
  for (std::size_t m = 0; m < M; ++m) first[m + 1] = first[m] + grids[m].occupied.size();
  const std::size_t W = first[M];
  std::vector<std::size_t> model_of(W), rows_of(W);
  std::vector<unsigned char> valued(W, 0), alone(W, 0);
  std::vector<std::size_t> order;
  for (std::size_t m = 0; m < M; ++m) {
    for (std::size_t w = first[m]; w < first[m + 1]; ++w) {
      std::int32_t K = 0;
      window_size(grids[m], grids[m].occupied[w - first[m]], rows_of[w], K);
      model_of[w] = m;
      valued[w] = rows_of[w] >= kMinWindowRows && K > 1 ? 1 : 0;
      alone[w] = rows_of[w] >= kMinWindowRows && K <= 1 ? 1 : 0;
      if (valued[w]) {
        order.push_back(2 * w);
        order.push_back(2 * w + 1);
      }
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows_of[a / 2] > rows_of[b / 2]; });

  // The responses and the residuals of every cell, sorted once per cell
  // (NaN last) rather than once per window that pools them.
  parallel_for(ctx, static_cast<std::int64_t>(2 * W), 1, [&](std::int64_t task) {
    const std::size_t w = static_cast<std::size_t>(task) / 2, m = model_of[w];
    const bool residual = task % 2 == 1;
    const LocalGrid& grid = grids[m];
    const std::size_t cell = grid.occupied[w - first[m]];
    std::vector<double>& out = sorted[2 * m + (residual ? 1 : 0)];
    const auto begin = out.begin() + static_cast<std::ptrdiff_t>(grid.start[cell]);
    auto at = begin;
    const std::vector<double>& pred = input.predictions[m];
    for (std::size_t i : grid.cell(cell)) *at++ = residual ? input.y[i] - pred[i] : input.y[i];
    std::sort(begin, at, [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  });
  std::vector<WindowHalf> halves(2 * W);
  parallel_for(ctx, static_cast<std::int64_t>(order.size()), 1, [&](std::int64_t task) {
    const std::size_t h = order[static_cast<std::size_t>(task)], w = h / 2, m = model_of[w];
    ctx.check_cancel();
    WindowScratch scratch;
    halves[h] = window_half(grids[m], grids[m].occupied[w - first[m]], settings.nbins,
                            SortedValues{grids[m], sorted[2 * m + h % 2]}, scratch);
  });

  for (std::size_t m = 0; m < M; ++m) {
    if (failed[m]) {
      failure = failed[m];
      locals.resize(m);
      break;
    }
    const LocalGrid& grid = grids[m];
    locals[m].n_cells = static_cast<std::int32_t>(grid.occupied.size());
    for (std::size_t w = first[m]; w < first[m + 1]; ++w) {
      const double value = valued[w] ? window_result(halves[2 * w], halves[2 * w + 1]) : R_NaReal;
      if (std::isnan(value)) {
        ++locals[m].n_empty;
        locals[m].n_few += rows_of[w] < kMinWindowRows ? 1 : 0;
        locals[m].n_alone += alone[w];
        continue;
      }
      for (std::size_t i : grid.cell(grid.occupied[w - first[m]])) locals[m].values[i] = value;
    }
  }
  return locals;
}

LocalSie local_sie(const SieInput& input, std::size_t m, const ModelResult& result, const SieSettings& settings,
                   Context& ctx) {
  LocalSie local;
  const LocalGrid grid = local_grid(input, m, result, local, ctx);
  const std::vector<double>& pred = input.predictions.at(m);
  WindowScratch scratch;
  for (std::size_t id : grid.occupied) {
    ctx.check_cancel();
    ++local.n_cells;
    const double value = window_value(input, pred, grid, id, settings.nbins, scratch);
    if (std::isnan(value)) {
      ++local.n_empty;
      std::size_t N = 0;
      std::int32_t K = 0;
      window_size(grid, id, N, K);
      local.n_few += N < kMinWindowRows ? 1 : 0;
      local.n_alone += N >= kMinWindowRows && K <= 1 ? 1 : 0;
      continue;
    }
    for (std::size_t i : grid.cell(id)) local.values[i] = value;
  }
  return local;
}

void run_exact(const SieInput& input, const std::vector<Data>& groups, const SieSettings& settings, Context& ctx,
               std::vector<ModelResult>& results) {
  const std::size_t M = input.models.size();
  if (results.size() != M) results.assign(M, ModelResult{});
  for (std::size_t m = 0; m < M; ++m) {
    const Data* group = nullptr;
    std::size_t j = 0;
    for (const Data& g : groups) {
      const auto it = std::find(g.model_index.begin(), g.model_index.end(), m);
      if (it != g.model_index.end() && static_cast<std::size_t>(it - g.model_index.begin()) < g.predictions.size()) {
        group = &g;
        j = static_cast<std::size_t>(it - g.model_index.begin());
        break;
      }
    }
    if (group == nullptr) throw_error(VELMOR_E_INTERNAL, "A model belongs to no group.", "有模型不属于任何组。");
    const std::string& name = group->models.at(j);
    const std::vector<double>& pred = group->predictions[j];

    // The group reduced to this model: what store_results reads.
    Data one;
    one.models = {name};
    one.folds = group->folds;
    one.model_index = {m};

    const double F = static_cast<double>(group->folds.size());
    const double base = static_cast<double>(m) / static_cast<double>(M);
    const double span = static_cast<double>(m + 1) / static_cast<double>(M) - base;
    std::vector<ModelResult> r(1);
    try {
      const ModelProfile p = sie_by_scale(group->y, pred, group->coord_x, group->coord_y, settings, &ctx);
      r[0].E = p.E;
      r[0].profile = p.rows;
      r[0].R2 = r_squared(group->y, pred);
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      throw_model_error(e, name);
    }
    double steps = 1.0;
    ctx.progress(base + span * (steps / (F + 1.0)), name);
    for (const Fold& fold : group->folds) {
      const std::vector<double> fy = gather(group->y, fold.rows);
      const std::vector<double> fp = gather(pred, fold.rows);
      try {
        const ModelProfile p =
            sie_by_scale(fy, fp, gather(group->coord_x, fold.rows), gather(group->coord_y, fold.rows), settings, &ctx);
        r[0].fold_E.push_back(p.E);
        r[0].fold_R2.push_back(r_squared(fy, fp));
      } catch (const Cancelled&) {
        throw;
      } catch (const Error& e) {
        throw_fold_error(e, name, fold.label);
      }
      steps += 1.0;
      ctx.progress(base + span * (steps / (F + 1.0)), name);
    }
    store_results(results, one, r);
  }
}

std::vector<ModelResult> run_fast(const Data& group, const SieSettings& settings, Context& ctx, double lo,
                                  double hi) {
  const std::size_t K = group.models.size();
  const std::size_t F = group.folds.size();
  if (group.predictions.size() != K) {
    throw_error(VELMOR_E_INTERNAL, "A group's predictions do not match its models.", "组的预测值与其模型不一致。");
  }
  for (std::size_t i = 0; i < K; ++i) {
    try {
      check_inputs(group.y, group.predictions[i], group.coord_x, group.coord_y, settings);
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      throw_model_error(e, group.models[i]);
    }
  }
  const std::size_t S = settings.scales.size(), U = F + 1;
  std::vector<DataUnit> units(U);
  for (DataUnit& unit : units) {
    unit.info.I_Y.assign(S, 0.0);
    unit.info.n_cells.assign(S, 0);
    unit.info.cells.assign(S, {});
  }
  // The scales of every unit first, then each model reports under its name.
  ctx.progress(lo, "Preparing grid scales");
  StageProgress model_progress(ctx, lo, hi, "");
  std::vector<ModelResult> results(K);
  for (ModelResult& r : results) {
    r.fold_E.assign(F, 0.0);
    r.fold_R2.assign(F, 0.0);
  }

  // First round: everything that needs only the rows, in independent tasks
  // so that the work on the whole group (the largest) does not wait behind
  // one another. Each task writes its own slots, the largest come first:
  // the residual bins of each model on the group, the response bins and the
  // grids of the group, each fold's unit, then each model on each fold. The
  // calls are those of scale_info and sie_from_info.
  std::vector<std::vector<std::int32_t>> e_bins(K * U);  // model major
  const std::size_t whole = K + 1 + S;
  const auto first = static_cast<std::int64_t>(whole + F + K * F);
  parallel_for(ctx, first, 1, [&](std::int64_t task) {
    const auto t = static_cast<std::size_t>(task);
    if (t < K) {
      e_bins[t * U] = models::equal_frequency_bins(residuals(group.y, group.predictions[t]), settings.nbins);
      results[t].R2 = r_squared(group.y, group.predictions[t]);
    } else if (t == K) {
      units[0].info.n = group.y.size();
      units[0].info.y_bins = models::equal_frequency_bins(group.y, settings.nbins);
    } else if (t < whole) {
      unit_grid(units[0].info, t - K - 1, group.coord_x, group.coord_y, settings, ctx);
    } else if (t < whole + F) {
      const std::size_t f = t - whole + 1;
      DataUnit& unit = units[f];
      const Fold& fold = group.folds[f - 1];
      unit.y = gather(group.y, fold.rows);
      unit.coord_x = gather(group.coord_x, fold.rows);
      unit.coord_y = gather(group.coord_y, fold.rows);
      unit.info.n = unit.y.size();
      unit.info.y_bins = models::equal_frequency_bins(unit.y, settings.nbins);
      for (std::size_t sc = 0; sc < S; ++sc) unit_grid(unit.info, sc, unit.coord_x, unit.coord_y, settings, ctx);
    } else {
      const std::size_t i = (t - whole - F) / F, f = (t - whole - F) % F + 1;
      const Fold& fold = group.folds[f - 1];
      const std::vector<double> fy = gather(group.y, fold.rows), fp = gather(group.predictions[i], fold.rows);
      e_bins[i * U + f] = models::equal_frequency_bins(residuals(fy, fp), settings.nbins);
      results[i].fold_R2[f - 1] = r_squared(fy, fp);
    }
  });

  // Second round: one table per unit and scale for I_Y, and per model, unit
  // and scale for I_e. A model is done when its last table is, in any order:
  // the count of models done only moves forward.
  std::vector<double> I_e(K * U * S, 0.0);
  std::vector<std::atomic<std::size_t>> tasks_left(K);
  for (auto& left : tasks_left) left = U * S;
  std::atomic<std::size_t> models_done{0};
  parallel_for(ctx, static_cast<std::int64_t>((K + 1) * U * S), 1, [&](std::int64_t task) {
    const auto t = static_cast<std::size_t>(task);
    // Unit major, so the tables of the whole group come first.
    const std::size_t u = t / ((K + 1) * S), rest = t % ((K + 1) * S), sc = rest % S;
    const ScaleInfo& info = units[u].info;
    ctx.check_cancel();
    if (rest < S) {
      units[u].info.I_Y[sc] = code_information(info.y_bins, settings.nbins, info.cells[sc], info.n_cells[sc], true);
      return;
    }
    const std::size_t i = rest / S - 1;
    I_e[(i * U + u) * S + sc] =
        code_information(e_bins[i * U + u], settings.nbins, info.cells[sc], info.n_cells[sc], true);
    if (tasks_left[i].fetch_sub(1) == 1) {
      const auto done = models_done.fetch_add(1) + 1;
      model_progress.report(static_cast<double>(done) / static_cast<double>(K), group.models[i]);
    }
  });
  for (DataUnit& unit : units) unit.info.weights = models::softmax_weights(unit.info.I_Y, settings.tau);
  for (std::size_t i = 0; i < K; ++i) {
    for (std::size_t u = 0; u < U; ++u) {
      const ModelProfile p =
          profile_from_tables(units[u].info, std::span<const double>(I_e).subspan((i * U + u) * S, S), settings);
      if (u == 0) {
        results[i].E = p.E;
        results[i].profile = p.rows;
      } else {
        results[i].fold_E[u - 1] = p.E;
      }
    }
  }
  return results;
}

}  // namespace velmor::methods::sie
