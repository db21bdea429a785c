// Fields and tables of the lisp method.
#include "methods/lisp/tables.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/record_columns.hpp"
#include "methods/lisp/variogram_grid.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::methods::lisp {
namespace {

// Number of distances in the "curve" table, which the header gives as 200 points.
constexpr std::int32_t kCurvePoints = 200;

// Moves each string into an engaged optional, so the string columns built from it never hold a
// missing entry.
std::vector<std::optional<std::string>> texts(std::vector<std::string> v) {
  return {std::make_move_iterator(v.begin()), std::make_move_iterator(v.end())};
}

}  // namespace

void throw_too_few_variogram_bins() {
  throw_error(VELMOR_E_INVALID_INPUT, "Too few variogram bins with data — increase the cutoff or the number of bins.",
              "有数据的变异函数分箱太少——请增大截断距离或分箱数。");
}

// Fills dist with m evenly spaced distances from 0 to h_max, then evaluates c0 + c·(1 −
// exp(−h/a_par)) at each one; with c0 = 1, c = 2, a_par = 10, the value is 1 at h = 0 and 1 + 2·(1
// − e⁻¹) ≈ 2.26 at h = 10.
void exponential_curve(const ExponentialFit& fit, std::int32_t m, std::vector<double>& dist,
                       std::vector<double>& gamma, double h_max) {
  dist = r::seq_default_length_out(0.0, h_max, m);
  gamma.resize(dist.size());
  for (std::size_t j = 0; j < dist.size(); ++j) {
    const double h = dist[j];
    // At h = 0 the model is the nugget even when a_par is 0 (0 / 0).
    const double e = h == 0.0 ? 1.0 : guarded_exp(-h / fit.a_par);
    gamma[j] = fit.c0 + fit.c * (1.0 - e);
  }
}

VariogramCurve add_lisp_tables(Result& out, const PipelineResult& r, const TableInputs& in) {
  const std::vector<std::size_t>& kept = in.rows.kept;
  // scatter and the window summary below rely on these checks: one window count per kept row, one
  // q column per name, and every kept index inside the layer table.
  if (kept.size() != r.n_window.size() || r.q.size() != in.names.size() ||
      std::any_of(kept.begin(), kept.end(),
                  [&](std::size_t k) { return k >= static_cast<std::size_t>(in.rows.table_rows); })) {
    throw_invalid_result("the lisp rows do not match the layer");
  }
  // Because of the check above, n also equals r.n_window.size(), so the median below indexes sizes
  // within range.
  const std::size_t n = kept.size();
  const std::size_t nx = in.names.size();
  const std::size_t np = r.pairs.size();

  Output& local = out.add_fields("local", in.layer_name);
  // scatter puts each kept row's value at its layer position; the other rows of n_window get
  // na_integer, and the double columns get scatter's default.
  local.columns.push_back(Column::ints("n_window", in.rows.scatter(r.n_window, na_integer)));
  for (std::size_t k = 0; k < nx; ++k) local.columns.push_back(Column::doubles("q_" + in.names[k], in.rows.scatter(r.q[k])));
  for (std::size_t k = 0; k < nx; ++k) local.columns.push_back(Column::doubles("sig_" + in.names[k], in.rows.scatter(r.p[k])));
  local.columns.push_back(Column::doubles("omega0", in.rows.scatter(r.omega0)));
  local.columns.push_back(Column::doubles("sig_omega0", in.rows.scatter(r.omega0_p)));
  // Pair columns are numbered from 1, matching the "pair" column of the "pairs" table.
  for (std::size_t j = 0; j < np; ++j) {
    local.columns.push_back(Column::doubles("omega" + std::to_string(j + 1), in.rows.scatter(r.pair_q[j])));
  }
  for (std::size_t j = 0; j < np; ++j) {
    local.columns.push_back(Column::doubles("sig_omega" + std::to_string(j + 1), in.rows.scatter(r.pair_p[j])));
  }

  Output& vario = out.add_table("variogram");
  vario.columns.push_back(Column::doubles("dist", r.vario_dist));
  vario.columns.push_back(Column::doubles("gamma", r.vario_gamma));
  vario.columns.push_back(Column::ints("np", r.vario_np));

  // The curve needs the largest bin distance: an empty variogram stops here.
  if (r.vario_dist.empty()) throw_too_few_variogram_bins();
  // The maximum is searched rather than taking the last bin, so the curve's h_max does not depend
  // on the order of the bins.
  double h_max = r.vario_dist[0];
  for (double d : r.vario_dist) {
    if (d > h_max) h_max = d;
  }
  VariogramCurve curve;
  exponential_curve(r.fit, kCurvePoints, curve.dist, curve.gamma, h_max);
  Output& curve_table = out.add_table("curve");
  curve_table.columns.push_back(Column::doubles("dist", curve.dist));
  curve_table.columns.push_back(Column::doubles("gamma", curve.gamma));

  // Sorted copy for the window summary; with sizes {3, 5, 8, 9}, n = 4 and mid = 2, so the median
  // is (5 + 8) / 2 = 6.5.
  std::vector<std::int32_t> sizes = r.n_window;
  std::sort(sizes.begin(), sizes.end());
  std::int32_t w_min = na_integer, w_max = na_integer;
  double w_median = velmor_na_real();
  // With no kept rows, all three summaries stay NA.
  if (!sizes.empty()) {
    w_min = sizes.front();
    w_max = sizes.back();
    const std::size_t mid = n / 2;
    w_median = n % 2 == 1 ? static_cast<double>(sizes[mid])
                          : (static_cast<double>(sizes[mid - 1]) + static_cast<double>(sizes[mid])) * 0.5;
  }
  Output& fit = out.add_table("fit");
  // n_used counts the kept rows and n_dropped the layer rows the row map left out.
  fit.columns.push_back(Column::ints("n_used", {static_cast<std::int32_t>(n)}));
  fit.columns.push_back(Column::ints("n_dropped", {static_cast<std::int32_t>(in.rows.dropped())}));
  fit.columns.push_back(Column::strings("variogram_fit", {std::string(in.automap ? "automap" : "calculator")}));
  fit.columns.push_back(Column::strings("crs", {r.crs}));
  fit.columns.push_back(Column::doubles("max_dist", {r.max_dist}));
  fit.columns.push_back(Column::doubles("max_dist_projected", {r.max_dist_projected}));
  fit.columns.push_back(Column::doubles("diagonal", {r.diagonal}));
  fit.columns.push_back(Column::doubles("cutoff", {r.cutoff}));
  fit.columns.push_back(Column::doubles("c0", {r.fit.c0}));
  fit.columns.push_back(Column::doubles("c", {r.fit.c}));
  fit.columns.push_back(Column::doubles("sill", {r.fit.sill}));
  fit.columns.push_back(Column::doubles("a_par", {r.fit.a_par}));
  fit.columns.push_back(Column::doubles("range", {r.fit.range}));
  fit.columns.push_back(Column::doubles("rss", {r.fit.rss}));
  fit.columns.push_back(Column::doubles("kappa", {r.kappa}));
  fit.columns.push_back(Column::ints("window_min", {w_min}));
  fit.columns.push_back(Column::doubles("window_median", {w_median}));
  fit.columns.push_back(Column::ints("window_max", {w_max}));

  // The "pairs" table exists only when there are pairs; names.at throws if a pair refers to a
  // variable index outside names.
  if (np > 0) {
    std::vector<std::int32_t> number;
    std::vector<std::string> var1, var2, label;
    for (std::size_t j = 0; j < np; ++j) {
      number.push_back(static_cast<std::int32_t>(j + 1));
      var1.push_back(in.names.at(static_cast<std::size_t>(r.pairs[j].a)));
      var2.push_back(in.names.at(static_cast<std::size_t>(r.pairs[j].b)));
      label.push_back(r.pairs[j].label);
    }
    Output& pairs = out.add_table("pairs");
    pairs.columns.push_back(Column::ints("pair", std::move(number)));
    pairs.columns.push_back(Column::strings("var1", texts(std::move(var1))));
    pairs.columns.push_back(Column::strings("var2", texts(std::move(var2))));
    pairs.columns.push_back(Column::strings("label", texts(std::move(label))));
  }

  // One row per ComparisonRow; the member global_p is written under the column name "global_sig".
  Output& cmp = out.add_table("comparison");
  using C = ComparisonRow;
  add_member_columns<std::string>(cmp, r.comparison, {{"group", &C::group}, {"variable", &C::variable}});
  add_member_columns<double>(cmp, r.comparison,
                             {{"local_mean", &C::local_mean}, {"local_min", &C::local_min},
                              {"local_max", &C::local_max}, {"sig_percent", &C::sig_percent},
                              {"global_q", &C::global_q}, {"global_sig", &C::global_p}});
  // The same points just written to "curve", returned for the chart.
  return curve;
}

}  // namespace velmor::methods::lisp
