// The sdo method: positive and negative outlier strengths of each covariate
// among the grid cells within planar radii of a location, its field step
// and its entry.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "core/thread_pool.hpp"
#include "gcf/model/readers.hpp"
#include "methods/sd/outlier_maps.hpp"
#include "methods/sd/params.hpp"
#include "methods/sd/sd.hpp"
#include "methods/sd/steps.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::sd {

namespace {

constexpr const char* kProgressText = "SDO variables";
// The keys the field step accepts; run_field checks the given parameters against them before it
// reads any input.
constexpr auto kFieldKeys = param_keys(sd::sdo_field_params);

// The settings for one generate call: the radii, the threshold s in standard deviations, the
// statistic code, and the fewest finite cells a radius needs before it gets a value.
struct FieldParams {
  std::vector<double> buffers;
  double s = 2;
  std::int32_t statistic = 0;  // 0 zsum, 1 rawsum, 2 count
  std::int64_t min_cells = 10;
};

// Per covariate, per radius, one value per location.
using Strengths = std::vector<std::vector<std::vector<double>>>;

// The uniform square bins of the indexed path.
struct CellBins {
  // These point to the grid coordinates of the input passed to make_bins, so the bins are only
  // valid while that input lives.
  const std::vector<double>* x = nullptr;
  const std::vector<double>* y = nullptr;
  // Stays 0 with nx = ny = 0 when no grid cell has finite coordinates, and the indexed search
  // checks nx > 0 for that case.
  double cell = 0;
  double min_x = 0, min_y = 0;
  std::int64_t nx = 0, ny = 0;
  // Counting-sort offsets with nx*ny + 1 entries: the cells of bin j are order[starts[j]] up to
  // order[starts[j+1]]. Within one bin they appear in ascending grid index.
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> order;
};

// Euclidean distance from the offsets, so (3, 4) gives 5.
double planar_distance(double dx, double dy) {
  const double xx = dx * dx;
  const double yy = dy * dy;
  return std::sqrt(xx + yy);
}

// For location i and covariate c, it writes one positive and one negative strength per radius.
// `cells` and `dist` must be index-aligned candidate lists: a grid index and its distance. hood,
// pos and neg are scratch buffers that the caller reuses between calls.
void outlier_strength(std::size_t i, std::size_t c, const std::vector<std::int64_t>& cells,
                      const std::vector<double>& dist, const std::vector<double>& values, const FieldParams& p,
                      Strengths& positive, Strengths& negative, std::vector<double>& hood, std::vector<double>& pos,
                      std::vector<double>& neg) {
  for (std::size_t r = 0; r < p.buffers.size(); ++r) {
    const double b = p.buffers[r];
    hood.clear();
    for (std::size_t j = 0; j < cells.size(); ++j) {
      const double v = values[static_cast<std::size_t>(cells[j])];
      // The radius test is strict, so a cell at exactly distance b is left out, and NaN or
      // infinite covariate values never count.
      if (dist[j] < b && std::isfinite(v)) hood.push_back(v);
    }
    const auto n = static_cast<std::int64_t>(hood.size());
    // With fewer than min_cells usable cells, the slot keeps the 0 that generate filled in.
    if (n < p.min_cells) continue;
    positive[c][r][i] = 0;
    negative[c][r][i] = 0;
    // A spread needs at least two values, so with min_cells at 0 or 1 a single-cell hood gives 0.
    if (n < 2) continue;
    const double m = r::mean(hood, false);
    const double sigma = r::sd(hood, false);
    // A constant hood has sigma 0 and gives no z-scores, so both strengths stay 0.
    if (sigma == 0 || !std::isfinite(sigma)) continue;
    pos.clear();
    neg.clear();
    for (double v : hood) {
      const double e = v - m;
      const double z = e / sigma;
      // The test is strict: with m = 4 and sigma = 3, a value of 10 has z = 2 and is not counted
      // when s = 2.
      if (z > p.s) {
        // The rawsum statistic (code 1) collects the raw deviation e. The zsum and count
        // statistics collect z, and count then uses only how many there are.
        pos.push_back(p.statistic == 1 ? e : z);
      } else if (z < -p.s) {
        neg.push_back(p.statistic == 1 ? e : z);
      }
    }
    if (p.statistic == 2) {
      // Count gives the positive strength as a count and the negative strength as minus its count,
      // so both signs keep their direction.
      positive[c][r][i] = static_cast<double>(static_cast<std::int64_t>(pos.size()));
      negative[c][r][i] = static_cast<double>(-static_cast<std::int64_t>(neg.size()));  // +0 when none
    } else {
      // Every collected negative entry is below zero, so the negative strength is at most 0.
      positive[c][r][i] = r::sum(pos, false);
      negative[c][r][i] = r::sum(neg, false);
    }
  }
}

// floor(v) as a bin number, limited to [lo, hi] in double first so that a far
// location or a tiny bin cannot overflow the conversion; NaN takes `nan_as`.
std::int64_t bin_number(double v, double lo, double hi, double nan_as) {
  double f = std::floor(v);
  if (std::isnan(f)) f = nan_as;
  // Example: v = 3.7 with hi = 2 floors to 3 and is clamped to bin 2.
  return static_cast<std::int64_t>(std::clamp(f, lo, hi));
}

// Sorts the finite grid cells into square bins. The side is just above the largest radius and at
// least extent/a, so each axis has at most a + 1 bins. For m = 10000, a = 200, so there are at
// most 201 bins per axis.
CellBins make_bins(const sd::FieldInput& in, double big_b) {
  CellBins bins;
  bins.x = &in.grid_x;
  bins.y = &in.grid_y;
  const std::size_t m = in.grid_x.size();
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool any = false;
  for (std::size_t k = 0; k < m; ++k) {
    const double x = in.grid_x[k], y = in.grid_y[k];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    if (!any) {
      min_x = max_x = x;
      min_y = max_y = y;
      any = true;
    }
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  if (!any) return bins;  // no bins: no location has neighbours
  const double a = std::max(2.0 * std::sqrt(static_cast<double>(m)), 16.0);
  bins.cell = std::max({big_b * 1.000000001, (max_x - min_x) / a, (max_y - min_y) / a});
  bins.min_x = min_x;
  bins.min_y = min_y;
  const double ex = (max_x - min_x) / bins.cell, ey = (max_y - min_y) / bins.cell;
  if (!std::isfinite(bins.cell) || !std::isfinite(ex) || !std::isfinite(ey)) {
    bins.nx = bins.ny = 1;  // a non-finite bin size or extent gives one bin
  } else {
    bins.nx = static_cast<std::int64_t>(std::floor(ex)) + 1;
    bins.ny = static_cast<std::int64_t>(std::floor(ey)) + 1;
  }
  // bin_of clamps to these top bin numbers, so a cell whose rounding lands one past the last bin
  // still falls in the last one.
  const double hx = static_cast<double>(bins.nx - 1), hy = static_cast<double>(bins.ny - 1);
  auto bin_of = [&](std::size_t k) {
    const std::int64_t bx = bin_number((in.grid_x[k] - min_x) / bins.cell, 0, hx, 0);
    const std::int64_t by = bin_number((in.grid_y[k] - min_y) / bins.cell, 0, hy, 0);
    return bx + bins.nx * by;
  };
  // Counts go in at j + 1 and are then prefix-summed. Bin counts [2, 0, 1] give starts [0, 2, 2,
  // 3].
  bins.starts.assign(static_cast<std::size_t>(bins.nx * bins.ny + 1), 0);
  for (std::size_t k = 0; k < m; ++k)
    if (std::isfinite(in.grid_x[k]) && std::isfinite(in.grid_y[k])) ++bins.starts[static_cast<std::size_t>(bin_of(k) + 1)];
  for (std::size_t j = 1; j < bins.starts.size(); ++j) bins.starts[j] += bins.starts[j - 1];
  bins.order.resize(static_cast<std::size_t>(bins.starts.back()));
  // These are per-bin write cursors. Cells are placed in k order, which keeps each bin in
  // ascending grid index.
  std::vector<std::int64_t> next(bins.starts.begin(), bins.starts.end() - 1);
  for (std::size_t k = 0; k < m; ++k)
    if (std::isfinite(in.grid_x[k]) && std::isfinite(in.grid_y[k]))
      bins.order[static_cast<std::size_t>(next[static_cast<std::size_t>(bin_of(k))]++)] = static_cast<std::int64_t>(k);
  return bins;
}

// Fills positive and negative as [covariate][radius][location], zeroed first, and moves progress
// from `from` to `to`. The serial path scans all m cells for each covariate and location. The
// parallel path finds candidates once per location through the bins and reuses them for every
// covariate. p.buffers must not be empty, because its max_element is dereferenced.
void generate(const sd::FieldInput& in, const FieldParams& p, bool parallel, Context& ctx, Strengths& positive,
              Strengths& negative, double from, double to) {
  const std::size_t n = in.sample_x.size();
  const std::size_t m = in.grid_x.size();
  const std::size_t nc = in.covariates.size();
  const std::size_t nb = p.buffers.size();
  positive.assign(nc, std::vector<std::vector<double>>(nb, std::vector<double>(n, 0.0)));
  negative.assign(nc, std::vector<std::vector<double>>(nb, std::vector<double>(n, 0.0)));
  // big_b is the half-width of the square candidate box; the exact per-radius distance test
  // happens in outlier_strength.
  const double big_b = *std::max_element(p.buffers.begin(), p.buffers.end());

  if (!parallel) {
    std::vector<std::int64_t> cells;
    std::vector<double> dist, hood, pos, neg;
    for (std::size_t c = 0; c < nc; ++c) {
      for (std::size_t i = 0; i < n; ++i) {
        ctx.check_cancel();
        const double sx = in.sample_x[i], sy = in.sample_y[i];
        cells.clear();
        dist.clear();
        for (std::size_t k = 0; k < m; ++k) {
          const double dx = in.grid_x[k] - sx, dy = in.grid_y[k] - sy;
          // The box keeps the candidate list short, and a NaN coordinate fails both comparisons,
          // so such a cell is never a candidate.
          if (std::fabs(dx) <= big_b && std::fabs(dy) <= big_b) {
            cells.push_back(static_cast<std::int64_t>(k));
            dist.push_back(planar_distance(dx, dy));
          }
        }
        outlier_strength(i, c, cells, dist, in.grid_values[c], p, positive, negative, hood, pos, neg);
        // Progress is (c + (i+1)/n) / nc of the span, so with nc = 2, c = 1 and half the locations
        // done, it reads 0.75.
        ctx.progress(from + ((static_cast<double>(i + 1) / static_cast<double>(n) + static_cast<double>(c)) *
                             (to - from)) / static_cast<double>(nc),
                     kProgressText);
      }
    }
    return;
  }

  // The bins are built once and then only read by all chunks.
  const CellBins bins = make_bins(in, big_b);
  // Chunks finish in any order: the samples done move the records.
  StageProgress samples_done(ctx, from, to, kProgressText);
  std::atomic<std::int64_t> done{0};
  // Each chunk has its own scratch buffers and writes only the [c][r][i] slots of its own
  // locations.
  parallel_for(ctx, static_cast<std::int64_t>(n), 16, [&](std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> cells;
    std::vector<double> dist, hood, pos, neg;
    for (std::int64_t ii = first; ii < last; ++ii) {
      ctx.check_cancel();
      const auto i = static_cast<std::size_t>(ii);
      const double sx = in.sample_x[i], sy = in.sample_y[i];
      cells.clear();
      dist.clear();
      // A non-finite location, or a grid with no finite cell, keeps an empty candidate list, so
      // its strengths stay 0.
      if (std::isfinite(sx) && std::isfinite(sy) && bins.nx > 0) {
        const double lx = -2, ux = static_cast<double>(bins.nx), ly = -2, uy = static_cast<double>(bins.ny);
        // The top bin is widened by one. NaN counts as the top, and a result below 0 means the box
        // lies wholly below the grid. Example: cell = 10, min_x = 0, sx + big_b = -25 gives -2.5,
        // which floors to -3, clamps to -2, and yields xh = -1, so the location is skipped.
        const std::int64_t xh = bin_number((sx + big_b - bins.min_x) / bins.cell, lx, ux, ux) + 1;
        const std::int64_t yh = bin_number((sy + big_b - bins.min_y) / bins.cell, ly, uy, uy) + 1;
        if (xh >= 0 && yh >= 0) {
          // The bottom bins are widened by one and floored at bin 0. The tops are capped at the
          // last bin.
          const std::int64_t yl = std::max<std::int64_t>(0, bin_number((sy - big_b - bins.min_y) / bins.cell, ly, uy, ly) - 1);
          const std::int64_t xl = std::max<std::int64_t>(0, bin_number((sx - big_b - bins.min_x) / bins.cell, lx, ux, lx) - 1);
          const std::int64_t yt = std::min(bins.ny - 1, yh), xt = std::min(bins.nx - 1, xh);
          for (std::int64_t by = yl; by <= yt; ++by) {
            for (std::int64_t bx = xl; bx <= xt; ++bx) {
              const auto j = static_cast<std::size_t>(bx + bins.nx * by);
              for (std::int64_t o = bins.starts[j]; o < bins.starts[j + 1]; ++o) {
                const std::int64_t k = bins.order[static_cast<std::size_t>(o)];
                const auto u = static_cast<std::size_t>(k);
                // Neighbouring bins also hold cells outside the box, so the box test is repeated
                // here.
                if (std::fabs(in.grid_x[u] - sx) <= big_b && std::fabs(in.grid_y[u] - sy) <= big_b) cells.push_back(k);
              }
            }
          }
          // Sorting to ascending grid index gives the same candidate order as the serial scan, so
          // both paths feed the mean, spread and sums the same sequence.
          std::sort(cells.begin(), cells.end());
          for (std::int64_t k : cells) {
            const auto u = static_cast<std::size_t>(k);
            dist.push_back(planar_distance(in.grid_x[u] - sx, in.grid_y[u] - sy));
          }
        }
      }
      for (std::size_t c = 0; c < nc; ++c)
        outlier_strength(i, c, cells, dist, in.grid_values[c], p, positive, negative, hood, pos, neg);
    }
    // d is the total number of locations done after this chunk. The final report is left to the
    // progress call after the loop.
    const std::int64_t d = done += last - first;
    if (d < static_cast<std::int64_t>(n)) samples_done.report(static_cast<double>(d), static_cast<double>(n));
  });
  ctx.progress(to, kProgressText);
}

// A recipe the field step could have written: a positive finite radius and a
// threshold that is a number. Any other (a NaN from an edited catalogue) gets
// no values.
bool followable(const sd::VariableSpec& s) { return s.buffer > 0 && std::isfinite(s.buffer) && !std::isnan(s.s); }

// "count" maps to 2 and "rawsum" to 1; any other text maps to 0, the zsum code.
std::int32_t statistic_code(const std::string& text) {
  if (text == "count") return 2;
  if (text == "rawsum") return 1;
  return 0;
}

// Rebuilds catalogue variables from recipes. Recipes that share a covariate, s, operation and
// min_cells form one group, and each group gets a single generate run over its distinct radii.
// Each recipe then takes the slice for its sign and radius. The result is indexed like the
// recipes, and a recipe that cannot be followed, or whose covariate is missing from the input,
// gets an empty vector. Each group uses the progress slot of its first recipe.
std::vector<std::vector<double>> generate_grid_variables(const std::vector<sd::VariableSpec>& recipes,
                                                         const sd::FieldInput& in, Context& ctx, double from,
                                                         double to) {
  std::vector<std::vector<double>> result(recipes.size());
  std::vector<char> done(recipes.size(), 0);
  const double step = (to - from) / static_cast<double>(recipes.size());
  // Sign is not compared, so the "p" and "n" recipes of a group share one run.
  auto same_group = [&](const sd::VariableSpec& a, const sd::VariableSpec& b) {
    return followable(b) && a.group == b.group && a.s == b.s && a.operation == b.operation &&
           a.min_cells == b.min_cells;
  };
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    if (done[i]) continue;
    if (!followable(recipes[i])) {
      done[i] = 1;  // left empty, like a covariate the input lacks
      continue;
    }
    const auto cov = std::find(in.covariates.begin(), in.covariates.end(), recipes[i].group);
    if (cov == in.covariates.end()) {
      done[i] = 1;  // a covariate the input lacks gets an empty vector
      continue;
    }
    FieldParams p;
    // Each radius is added only once, in first-seen order, so two recipes with the same radius
    // read the same slice.
    for (std::size_t j = i; j < recipes.size(); ++j)
      if (!done[j] && same_group(recipes[i], recipes[j]) &&
          std::find(p.buffers.begin(), p.buffers.end(), recipes[j].buffer) == p.buffers.end())
        p.buffers.push_back(recipes[j].buffer);
    p.s = recipes[i].s;
    p.min_cells = recipes[i].min_cells;
    p.statistic = statistic_code(recipes[i].operation);
    // The input is cut to this one covariate, which is why the results are read at covariate index
    // 0.
    const sd::FieldInput one = sd::single_covariate(in, static_cast<std::size_t>(cov - in.covariates.begin()));
    Strengths positive, negative;
    generate(one, p, ctx.mode() != Mode::serial, ctx, positive, negative, from + step * static_cast<double>(i),
             from + step * static_cast<double>(i + 1));
    for (std::size_t j = i; j < recipes.size(); ++j) {
      if (done[j] || !same_group(recipes[i], recipes[j])) continue;
      const auto r = static_cast<std::size_t>(std::find(p.buffers.begin(), p.buffers.end(), recipes[j].buffer) -
                                              p.buffers.begin());
      // Only "p" selects the positive strengths; any other sign reads the negative ones. Example:
      // elev p 500, elev n 500 and elev p 1000 give buffers [500, 1000] and take pos[0][0],
      // neg[0][0] and pos[0][1].
      result[j] = (recipes[j].sign == "p" ? positive : negative)[0][r];
      done[j] = 1;
    }
  }
  return result;
}

// Handed to params.number when s is read; it raises VELMOR_E_INVALID_PARAMS with an English and a
// Chinese message.
[[noreturn]] void throw_threshold() {
  throw_error(VELMOR_E_INVALID_PARAMS, "The threshold s must be zero or a positive number.", "阈值 s 必须是零或正数。");
}

// Runs the field step in order: check the keys, read the input and settings, check the names and
// covariates before any computing, generate over progress 0 to 1, and build the baseline. It then
// adds the SDO columns, writes the catalogue, and logs and warns.
Result run_field(const Params& params, const Inputs& inputs, Context& ctx, const sd::Method&) {
  velmor::gcf::check_unknown_params(params, kFieldKeys);
  sd::FieldInput in = sd::read_field_input(params, inputs);
  FieldParams p;
  p.buffers = in.buffers;
  p.s = params.number(param_spec(sd::sdo_field_params, "s"), throw_threshold);
  const std::string statistic = params.choice(param_spec(sd::sdo_field_params, "statistic"));
  p.statistic = statistic_code(statistic);
  p.min_cells = params.integer(param_spec(sd::sdo_field_params, "min_cells"));

  std::vector<std::string> names = in.covariates;
  for (const std::string& c : in.covariates) {
    // Names take the form covariate + "_p_b" or "_n_b" + the formatted radius. The raw covariate
    // names are in the list too, so a generated name equal to a covariate name is caught.
    for (double b : p.buffers) names.push_back(c + "_p_b" + sd::format_r15_printf_specials(b));
    for (double b : p.buffers) names.push_back(c + "_n_b" + sd::format_r15_printf_specials(b));
  }
  sd::check_name_clash(names);
  for (std::size_t c = 0; c < in.covariates.size(); ++c) sd::check_outlier_covariate(in.grid_values[c], in.covariates[c]);

  const bool parallel = ctx.mode() != Mode::serial;
  Strengths positive, negative;
  generate(in, p, parallel, ctx, positive, negative, 0.0, 1.0);
  // The first argument is a sample index and the second a grid index; the lambda reads `in` by
  // reference.
  const sd::DistanceFn distance = [&](std::int64_t a, std::int64_t j) {
    const auto u = static_cast<std::size_t>(a), v = static_cast<std::size_t>(j);
    return planar_distance(in.grid_x[v] - in.sample_x[u], in.grid_y[v] - in.sample_y[u]);
  };
  sd::Baseline base = sd::make_baseline(in, inputs, parallel, distance, ctx);

  Result out;
  std::vector<sd::CatalogEntry> catalog = std::move(base.entries);
  Output& vars = out.add_fields("variables", in.samples);
  for (Column& col : base.columns) vars.columns.push_back(std::move(col));
  // This is the number of baseline columns, which come before the SDO columns added below.
  const std::size_t baseline_columns = vars.columns.size();
  // Each describe_sdo_variable call adds to the zero and same tallies in this state, and they feed
  // the warnings after the loop. The pointers target vars and catalog, which outlive the loop.
  SdoDescribeState state;
  state.buffers = p.buffers;
  state.s = p.s;
  state.min_cells = p.min_cells;
  state.statistic = statistic;
  state.variables = &vars;
  state.catalog = &catalog;
  for (std::size_t c = 0; c < in.covariates.size(); ++c) {
    for (std::size_t r = 0; r < p.buffers.size(); ++r)
      describe_sdo_variable(state, in.covariates[c], "p", r, std::move(positive[c][r]));
    for (std::size_t r = 0; r < p.buffers.size(); ++r)
      describe_sdo_variable(state, in.covariates[c], "n", r, std::move(negative[c][r]));
  }
  const std::string n = std::to_string(in.sample_x.size());
  const std::string m = std::to_string(in.grid_x.size());
  const std::string nc = std::to_string(in.covariates.size());
  // nv is 2 × covariates × radii, so 3 covariates and 2 radii give 12.
  const std::string nv = std::to_string(2 * in.covariates.size() * p.buffers.size());
  ctx.log(n + " samples, " + m + " grid cells, " + nc + " covariates → " + nv + " SDO variables.",
          n + " 个样本," + m + " 个格元," + nc + " 个协变量 → " + nv + " 个 SDO 变量。");
  if (state.zero.count > 0) {
    const std::string k = std::to_string(state.zero.count);
    const bool more = state.zero.count > 8;
    ctx.warn(k + " of " + nv + " SDO variables are zero at every sample (" + state.zero.names + (more ? ", …" : "") +
                 "). Check that the buffer radii are in the coordinates' unit and that samples and grid overlap; "
                 "otherwise the radius holds fewer than min_cells cells, or the threshold s is too strict.",
             "共 " + nv + " 个 SDO 变量中,有 " + k + " 个在所有样本上都为 0(" + state.zero.names + (more ? ",…" : "") +
                 ")。请检查缓冲半径与坐标单位是否一致、样本与格网是否重叠;否则是半径内的格元少于 min_cells,或阈值 s 太严。");
  }
  sd::warn_same_at_every_sample(state.same, "SDO", static_cast<std::int64_t>(2 * in.covariates.size() * p.buffers.size()),
                                ctx);
  sd::warn_non_finite(vars, baseline_columns, in, "SDO", ctx);
  sd::write_catalog(out, catalog, false);
  ctx.progress(1.0);
  return out;
}

}  // namespace

// A function-local static, built once on first call and then shared. Its generator is
// generate_grid_variables and its map builder is build_outlier_maps.
const sd::Method& sdo_method() {
  static const sd::Method method{
      "SDO", "sdo", velmor::gcf::sdo_chart_labels(), false, generate_grid_variables, build_outlier_maps, "outliermaps"};
  return method;
}

Result run_sdo(const Params& params, const Inputs& inputs, Context& ctx) {
  // dispatch_step picks the step, and run_field is the one it runs for the field step.
  return sd::dispatch_step(params, inputs, ctx, sdo_method(), run_field);
}

}  // namespace velmor::methods::sd
