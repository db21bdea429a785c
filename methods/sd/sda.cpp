// The sda method: type-7 quantiles of each covariate over the grid cells
// within great-circle radii of a location, its field step and its entry.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>

#include "core/error.hpp"
#include "core/registry.hpp"
#include "core/stage_progress.hpp"
#include "core/thread_pool.hpp"
#include "gcf/model/readers.hpp"
#include "methods/sd/params.hpp"
#include "methods/sd/sd.hpp"
#include "methods/sd/steps.hpp"

namespace velmor::methods::sd {

namespace {

// π/180.
constexpr double kDegToRad = 0.017453292519943295;
// Used as the radius of a sphere; distances are returned in kilometres by dividing the metre
// result by 1000.
constexpr double kEarthRadiusM = 6378137.0;
constexpr const char* kProgressText = "SDA variables";
constexpr auto kFieldKeys = param_keys(sd::sda_field_params);

[[noreturn]] void throw_no_values(const std::string& nv) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "None of the " + nv +
                  " SDA variables has a value at any sample: no sample has a grid cell with a value within the buffer "
                  "radii. Check that samples and grid overlap and that the radii are in km.",
              nv + " 个 SDA 变量在所有样本上都没有值:没有样本的缓冲半径内有有值的格元。请检查样本与格网是否重叠、缓冲半径是否以 km "
                   "为单位。");
}

struct FieldParams {
  std::vector<double> buffers;
  std::vector<double> quantiles;
};

// Per covariate, per (radius r, level t) at r * nq + t, one value per location.
using Values = std::vector<std::vector<std::vector<double>>>;

// Ascending, with -0 before +0 so that the lowest level keeps the sign.
bool value_before(double a, double b) {
  // A strict weak order for sorting. Example: {0, -0, 1} sorts to {-0, 0, 1}, so the tau-0 level
  // returns -0 rather than whichever zero came first. NaN never reaches it because callers filter
  // NaN out.
  return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}

// R's type-7 quantile of a sorted, non-empty list.
double quantile7(const double* x, std::size_t n, double tau) {
  // 1-based position. Precondition: n > 0 and tau in [0, 1], otherwise the index leaves the array.
  // Example: x = {1, 2, 4, 8}, tau 0.5 → i = 2.5, lo 2, hi 3, a = 2, c = 4, h = 0.5 → 3. tau 1
  // gives i = n and returns the last value.
  const double i = tau * static_cast<double>(n - 1) + 1.0;
  const double lo = std::floor(i);
  const double hi = std::ceil(i);
  const double a = x[static_cast<std::size_t>(lo) - 1];
  const double c = x[static_cast<std::size_t>(hi) - 1];
  // Equal neighbours return a unchanged, skipping the arithmetic. This keeps a -0 (since -0 == 0)
  // and avoids rounding the blend.
  if (i > lo && c != a) {
    const double h = i - lo;
    return c * h + a * (1.0 - h);
  }
  return a;
}

void write_levels(Values& out, std::size_t c, std::size_t r, std::size_t i, const FieldParams& p,
                  const std::vector<double>& sorted) {
  if (sorted.empty()) return;  // stays NA
  const std::size_t nq = p.quantiles.size();
  for (std::size_t t = 0; t < nq; ++t)
    out[c][r * nq + t][i] = quantile7(sorted.data(), sorted.size(), p.quantiles[t]);
}

// The serial and parallel paths must give the same values: both keep cells with distance strictly
// below each radius and a non-NaN value, sort with value_before, and take type-7 quantiles. Only
// the parallel path prunes cells by latitude first.
Values generate(const sd::FieldInput& in, const FieldParams& p, bool parallel, Context& ctx, double from,
                double to) {
  const GeoPoints loc(in.sample_x, in.sample_y);
  const GeoPoints grid(in.grid_x, in.grid_y);
  const std::size_t n = in.sample_x.size();
  const std::size_t m = in.grid_x.size();
  const std::size_t nc = in.covariates.size();
  const std::size_t nb = p.buffers.size();
  const std::size_t nq = p.quantiles.size();
  Values out(nc, std::vector<std::vector<double>>(nb * nq, std::vector<double>(n, velmor_na_real())));

  if (!parallel) {
    std::vector<double> d(m);
    std::vector<double> vals;
    for (std::size_t i = 0; i < n; ++i) {
      ctx.check_cancel();
      for (std::size_t k = 0; k < m; ++k)
        d[k] = great_circle_km(loc, static_cast<std::int64_t>(i), grid, static_cast<std::int64_t>(k));
      for (std::size_t c = 0; c < nc; ++c) {
        const std::vector<double>& v = in.grid_values[c];
        for (std::size_t r = 0; r < nb; ++r) {
          vals.clear();
          for (std::size_t k = 0; k < m; ++k)
            if (d[k] < p.buffers[r] && !std::isnan(v[k])) vals.push_back(v[k]);
          std::sort(vals.begin(), vals.end(), value_before);
          write_levels(out, c, r, i, p, vals);
        }
      }
      ctx.progress(from + (to - from) * static_cast<double>(i + 1) / static_cast<double>(n), kProgressText);
    }
    return out;
  }

  // Cells with coordinates, by latitude (then cell index).
  std::vector<std::size_t> index;
  // Cells without coordinates could never be within a radius, so they are left out of the index.
  index.reserve(m);
  for (std::size_t k = 0; k < m; ++k)
    if (!std::isnan(grid.lat[k]) && !std::isnan(grid.lon[k])) index.push_back(k);
  std::sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
    return grid.lat[a] < grid.lat[b] || (grid.lat[a] == grid.lat[b] && a < b);
  });
  std::vector<double> lats(index.size());
  for (std::size_t j = 0; j < index.size(); ++j) lats[j] = grid.lat[index[j]];
  // p.buffers must be non-empty; both callers ensure this before calling.
  const double big_b = *std::max_element(p.buffers.begin(), p.buffers.end());
  // The largest radius as an angle in radians, slightly enlarged so rounding cannot drop a cell at
  // the edge. A cell whose latitude differs by more than this angle is farther than big_b, because
  // great-circle distance is never less than the latitude difference.
  const double w = ((big_b * 1000.0) / kEarthRadiusM) * 1.000000001 + 1e-12;

  // Chunks finish in any order: the samples done move the records.
  StageProgress samples_done(ctx, from, to, kProgressText);
  std::atomic<std::int64_t> done{0};
  parallel_for(ctx, static_cast<std::int64_t>(n), 16, [&](std::int64_t first, std::int64_t last) {
    // Scratch vectors per chunk call, so threads never share them.
    std::vector<std::pair<std::size_t, double>> kept;
    std::vector<std::pair<double, double>> pairs;
    std::vector<double> vals;
    for (std::int64_t ii = first; ii < last; ++ii) {
      ctx.check_cancel();
      const auto i = static_cast<std::size_t>(ii);
      // A sample without coordinates keeps NA in every slot, as in the serial path.
      if (std::isnan(loc.lat[i]) || std::isnan(loc.lon[i])) continue;
      // lats is sorted ascending, so these two searches bound the latitude band of candidate
      // cells.
      const auto lo_it = std::lower_bound(lats.begin(), lats.end(), loc.lat[i] - w);
      const auto hi_it = std::upper_bound(lo_it, lats.end(), loc.lat[i] + w);
      kept.clear();
      for (auto it = lo_it; it != hi_it; ++it) {
        const std::size_t cell = index[static_cast<std::size_t>(it - lats.begin())];
        const double d = great_circle_km(loc, ii, grid, static_cast<std::int64_t>(cell));
        if (d < big_b) kept.emplace_back(cell, d);
      }
      for (std::size_t c = 0; c < nc; ++c) {
        const std::vector<double>& v = in.grid_values[c];
        pairs.clear();
        for (const auto& [cell, d] : kept)
          if (!std::isnan(v[cell])) pairs.emplace_back(v[cell], d);
        // Sorting by value once per covariate lets every radius filter by distance below while
        // keeping the order, with no sort per radius.
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return value_before(a.first, b.first); });
        for (std::size_t r = 0; r < nb; ++r) {
          vals.clear();
          for (const auto& [val, d] : pairs)
            if (d < p.buffers[r]) vals.push_back(val);
          write_levels(out, c, r, i, p, vals);
        }
      }
    }
    // Chunks finish in any order, so progress comes from the running total. The final chunk skips
    // the report, and the closing call below sets `to`.
    const std::int64_t d = done += last - first;
    if (d < static_cast<std::int64_t>(n)) samples_done.report(static_cast<double>(d), static_cast<double>(n));
  });
  ctx.progress(to, kProgressText);
  return out;
}

void check_lonlat(const std::vector<double>& x, const std::vector<double>& y, const std::string& layer) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Comparisons with NaN are false, so missing coordinates pass. E.g. (500, 10) fails because
    // |500| > 360.
    if (std::fabs(x[i]) > 360 || std::fabs(y[i]) > 90) {
      const std::string xy = sd::format_r15_printf_specials(x[i]) + ", " + sd::format_r15_printf_specials(y[i]);
      throw_error(VELMOR_E_INVALID_INPUT,
                  "Layer " + layer + " has coordinates that are not longitude/latitude in degrees (" + xy + ").",
                  "图层 " + layer + " 的坐标不是以度为单位的经纬度(" + xy + ")。");
    }
  }
}

// Position of v among the distinct values, or the end when it is new.
std::size_t position(const std::vector<double>& list, double v) {
  // Exact ==, so -0 and +0 share an entry. Example: list {1, 5}, v = 5 → 1; v = 3 → 2, the list
  // size, meaning new.
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), v) - list.begin());
}

// A recipe the field step could have written: a positive finite radius and a
// level in [0, 1]. Any other (a NaN from an edited catalogue) gets no values.
bool followable(const sd::VariableSpec& s) {
  // NaN fails every comparison, and an infinite radius fails isfinite, so these recipes are
  // skipped and their result stays an empty vector.
  return s.buffer > 0 && std::isfinite(s.buffer) && s.tau >= 0 && s.tau <= 1;
}

std::vector<std::vector<double>> generate_grid_variables(const std::vector<sd::VariableSpec>& recipes,
                                                         const sd::FieldInput& in, Context& ctx, double from,
                                                         double to) {
  check_lonlat(in.sample_x, in.sample_y, in.grid);
  std::vector<std::vector<double>> result(recipes.size());
  const std::size_t mcov = in.covariates.size();
  // The progress range is split equally among covariates; e.g. 0..1 with 3 covariates gives
  // covariate 1 the range 1/3..2/3.
  const double step = (to - from) / static_cast<double>(mcov);
  for (std::size_t ci = 0; ci < mcov; ++ci) {
    const std::string& cov = in.covariates[ci];
    FieldParams p;
    for (const sd::VariableSpec& s : recipes) {
      if (s.group != cov || !followable(s)) continue;
      // Distinct radii and levels are collected in first-seen order. generate computes their full
      // cross product, which may include pairs that no recipe asked for.
      if (position(p.buffers, s.buffer) == p.buffers.size()) p.buffers.push_back(s.buffer);
      if (position(p.quantiles, s.tau) == p.quantiles.size()) p.quantiles.push_back(s.tau);
    }
    // A covariate with no followable recipe is not computed at all.
    if (p.buffers.empty()) continue;
    const sd::FieldInput one = sd::single_covariate(in, ci);
    Values v = generate(one, p, ctx.mode() != Mode::serial, ctx, from + step * static_cast<double>(ci),
                        from + step * static_cast<double>(ci + 1));
    for (std::size_t j = 0; j < recipes.size(); ++j) {
      if (recipes[j].group != cov || !followable(recipes[j])) continue;
      const std::size_t r = position(p.buffers, recipes[j].buffer);
      const std::size_t t = position(p.quantiles, recipes[j].tau);
      // Index 0 because single_covariate leaves exactly one covariate.
      result[j] = v[0][r * p.quantiles.size() + t];
    }
  }
  return result;
}

[[noreturn]] void throw_quantile_range() {
  throw_error(VELMOR_E_INVALID_PARAMS, "Quantiles must lie between 0 and 1.", "分位数必须在 0 到 1 之间。");
}

Result run_field(const Params& params, const Inputs& inputs, Context& ctx, const sd::Method&) {
  velmor::gcf::check_unknown_params(params, kFieldKeys);
  sd::FieldInput in = sd::read_field_input(params, inputs);
  FieldParams p;
  p.buffers = in.buffers;
  // Without a quantiles parameter, 11 levels are used: 0, 0.1, …, 1. k * 0.1 is not always the
  // nearest double to the decimal (3 * 0.1 exceeds 0.3 slightly); the 15-digit text gives "0.3".
  if (params.has("quantiles")) {
    p.quantiles = params.numbers(param_spec(sd::sda_field_params, "quantiles"), throw_quantile_range);
  } else {
    for (int k = 0; k <= 10; ++k) p.quantiles.push_back(static_cast<double>(k) * 0.1);
  }
  if (p.quantiles.empty())
    throw_error(VELMOR_E_INVALID_PARAMS, "Give at least one quantile.", "请至少给出一个分位数。");
  sd::check_duplicate_numbers(p.quantiles, "quantile", "分位数");
  check_lonlat(in.sample_x, in.sample_y, in.samples);
  check_lonlat(in.grid_x, in.grid_y, in.grid);

  // Covariate names come first, then each generated name such as "elev_b10t0.5", so a covariate
  // that matches a generated name is reported.
  std::vector<std::string> names = in.covariates;
  for (const std::string& c : in.covariates)
    for (double b : p.buffers)
      for (double t : p.quantiles)
        names.push_back(c + "_b" + sd::format_r15_printf_specials(b) + "t" + sd::format_r15_printf_specials(t));
  sd::check_name_clash(names);

  const GeoPoints sample_points(in.sample_x, in.sample_y);
  const GeoPoints grid_points(in.grid_x, in.grid_y);
  const bool parallel = ctx.mode() != Mode::serial;
  // generate takes the whole progress range 0..1; the baseline that follows reports no progress.
  Values values = generate(in, p, parallel, ctx, 0.0, 1.0);
  // Captures the two point sets by reference; they live until the end of run_field, past
  // make_baseline.
  const sd::DistanceFn distance = [&](std::int64_t a, std::int64_t j) {
    return great_circle_km(sample_points, a, grid_points, j);
  };
  sd::Baseline base = sd::make_baseline(in, inputs, parallel, distance, ctx);

  Result out;
  // Baseline rows and columns come first, and baseline_columns records where they end, as
  // warn_non_finite requires.
  std::vector<sd::CatalogEntry> catalog = std::move(base.entries);
  Output& vars = out.add_fields("variables", in.samples);
  for (Column& col : base.columns) vars.columns.push_back(std::move(col));
  const std::size_t baseline_columns = vars.columns.size();
  std::int64_t with_missing = 0, without_values = 0;
  sd::NameListing same;
  const std::size_t nq = p.quantiles.size();
  // The loop order c, r, t matches the slot layout r * nq + t. Each vector is moved into its
  // column, leaving `values` empty afterwards.
  for (std::size_t c = 0; c < in.covariates.size(); ++c) {
    const std::string& cov = in.covariates[c];
    for (std::size_t r = 0; r < p.buffers.size(); ++r) {
      const std::string bt = sd::format_r15_printf_specials(p.buffers[r]);
      for (std::size_t t = 0; t < nq; ++t) {
        const std::string tt = sd::format_r15_printf_specials(p.quantiles[t]);
        sd::CatalogEntry e;
        e.feature = cov + "_b" + bt + "t" + tt;
        e.group = cov;
        e.category = "SDA";
        e.operation = "quantile";
        e.scale = "b" + bt;
        e.buffer = p.buffers[r];
        e.tau = p.quantiles[t];
        e.s = e.min_cells = velmor_na_real();
        e.description = "Quantile " + tt + " of " + cov + " in the grid cells within " + bt + " km of the sample.";
        e.description_zh = "样本 " + bt + " km 内格元上 " + cov + " 的 " + tt + " 分位数。";
        std::vector<double>& v = values[c][r * nq + t];
        // Any NaN, NA included, counts as missing. Only all-NA counts as having no values, so a
        // column of NaN made from infinite values is not treated as empty.
        if (std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) ++with_missing;
        if (std::all_of(v.begin(), v.end(), [](double x) { return velmor_is_na_real(x); })) ++without_values;
        if (sd::same_at_every_sample(v)) same.add(e.feature);
        vars.columns.push_back(Column::doubles(e.feature, std::move(v)));
        catalog.push_back(std::move(e));
      }
    }
  }
  const std::string n = std::to_string(in.sample_x.size());
  const std::string m = std::to_string(in.grid_x.size());
  const std::string nc = std::to_string(in.covariates.size());
  const std::string nv = std::to_string(in.covariates.size() * p.buffers.size() * nq);
  // Logged before the check below, so the counts are shown even when the step fails.
  ctx.log(n + " samples, " + m + " grid cells, " + nc + " covariates → " + nv + " SDA variables.",
          n + " 个样本," + m + " 个格元," + nc + " 个协变量 → " + nv + " 个 SDA 变量。");
  // Not one value anywhere is no result to hand on.
  if (without_values == static_cast<std::int64_t>(in.covariates.size() * p.buffers.size() * nq)) throw_no_values(nv);
  if (with_missing > 0) {
    const std::string k = std::to_string(with_missing);
    ctx.warn(k + " of " + nv +
                 " SDA variables have missing values: some samples have no grid cell with a value inside the buffer. "
                 "The Variable selection and Prediction and cross-validation steps leave those variables out.",
             "共 " + nv + " 个 SDA 变量中,有 " + k +
                 " 个含缺失值:部分样本的缓冲半径内没有有值的格元。“变量选择”和“预测与交叉验证”两步会去掉这些变量。");
  }
  sd::warn_same_at_every_sample(same, "SDA", static_cast<std::int64_t>(in.covariates.size() * p.buffers.size() * nq),
                                ctx);
  sd::warn_non_finite(vars, baseline_columns, in, "SDA", ctx);
  sd::write_catalog(out, catalog, true);
  ctx.progress(1.0);
  return out;
}

}  // namespace

GeoPoints::GeoPoints(const std::vector<double>& x, const std::vector<double>& y)
    : lon(x.size()), lat(x.size()), cos_lat(x.size()) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    // x is taken as longitude and y as latitude in degrees; y must be at least as long as x.
    // Cosines are computed once here so each distance call does not repeat them.
    lon[i] = x[i] * kDegToRad;
    lat[i] = y[i] * kDegToRad;
    cos_lat[i] = std::cos(lat[i]);
  }
}

double great_circle_km(const GeoPoints& a, std::int64_t i, const GeoPoints& b, std::int64_t k) {
  const auto u = static_cast<std::size_t>(i);
  const auto v = static_cast<std::size_t>(k);
  const double s1 = std::sin((b.lat[v] - a.lat[u]) * 0.5);
  const double s2 = std::sin((b.lon[v] - a.lon[u]) * 0.5);
  // Haversine term. E.g. two equator points 1° apart: s1 = 0, s2 = sin(0.5°) ≈ 0.0087265, h ≈
  // 7.615e-5, d ≈ 0.0174533 rad ≈ 111.32 km.
  double h = s1 * s1 + (s2 * s2) * (a.cos_lat[u] * b.cos_lat[v]);
  // Rounding can push h slightly above 1 for nearly antipodal points, which would make sqrt(1 - h)
  // NaN.
  if (h > 1) h = 1;
  // The atan2 form stays accurate for both tiny and near-antipodal distances.
  const double d = 2.0 * std::atan2(std::sqrt(h), std::sqrt(1.0 - h));
  return d * kEarthRadiusM / 1000.0;
}

const sd::Method& sda_method() {
  // Built once on first call (C++ initialises a function-local static only once, even across
  // threads): km units, the sda generator, no map writer and an empty map key.
  static const sd::Method method{"SDA", "sda", velmor::gcf::sda_chart_labels(), true, generate_grid_variables, {}, ""};
  return method;
}

Result run_sda(const Params& params, const Inputs& inputs, Context& ctx) {
  // run_field is used only when the step is "field"; the other steps receive the method record.
  return sd::dispatch_step(params, inputs, ctx, sda_method(), run_field);
}

}  // namespace velmor::methods::sd
