/*
 * Builds the opgd result tables from a RunView once the engine has finished. Each helper walks the
 * run's factors or factor pairs and fills one vector per column in lockstep, so every column of a
 * table has the same length. It then adds a named table to the Result. add_tables calls the
 * helpers in a fixed order, and the "velmor" fields come last, only when some factor was
 * discretised. Undefined types and flags become NA cells (nullopt), and confidence bounds that
 * cannot be formed become R's NA real.
 */
#include "methods/opgd/tables.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "gd/breaks.hpp"
#include "gd/detectors.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/rmath.hpp"

namespace velmor::methods::opgd {

namespace {

using Texts = std::vector<std::optional<std::string>>;

// A yes/no cell: NA when undefined.
std::optional<std::string> flag_cell(bool defined, bool yes, const char* y, const char* n) {
  // Returning nullopt rather than the "no" text keeps an undefined test apart from a negative one
  // in the output column.
  if (!defined) return std::nullopt;
  return std::string(yes ? y : n);
}

// core.discretised[j] indexes run.factors, and core.optidisc[j] holds that factor's search. "best"
// gets one row per discretised factor, "qsurface" one row per method and interval count tried, and
// "intervals" one row per stratum of the chosen discretisation.
void add_best_qsurface_intervals(Result& out, const RunView& run) {
  const CoreResult& core = run.core;
  Texts b_var, b_method, s_var, s_method, i_var, i_label;
  std::vector<std::int32_t> b_count, s_count, i_n;
  std::vector<double> b_q, s_q, i_lower, i_upper;
  for (std::size_t j = 0; j < core.discretised.size(); ++j) {
    const std::string& name = run.factors[core.discretised[j]].name;
    const gd::OptidiscResult& o = core.optidisc[j];
    b_var.emplace_back(name);
    b_method.emplace_back(gd::disc_method_name(o.best_method));
    b_count.push_back(o.best_count);
    // best_index is a flat index into q. It is read with at(), so an index out of range throws.
    b_q.push_back(o.q.at(static_cast<std::size_t>(o.best_index)));
    const std::size_t m = o.counts.size();
    for (std::size_t a = 0; a < o.methods.size(); ++a) {
      for (std::size_t b = 0; b < m; ++b) {
        s_var.emplace_back(name);
        s_count.push_back(o.counts[b]);
        s_method.emplace_back(gd::disc_method_name(o.methods[a]));
        // q is laid out method-major: entry a*m+b is method a with counts[b] intervals. For
        // example, with three counts, method 1 at count index 2 reads q[5].
        s_q.push_back(o.q.at(a * m + b));
      }
    }
    const gd::Velmor& s = o.stratification;
    // Interval a spans breaks[a] to breaks[a+1], so breaks needs K+1 values; with fewer, at()
    // throws.
    for (std::size_t a = 0; a < static_cast<std::size_t>(s.K); ++a) {
      i_var.emplace_back(name);
      i_label.emplace_back(s.labels.at(a));
      i_lower.push_back(o.breaks.at(a));
      i_upper.push_back(o.breaks.at(a + 1));
      i_n.push_back(o.rows_per_interval.at(a));
    }
  }
  Output& best = out.add_table("best");
  best.columns.push_back(Column::strings("variable", std::move(b_var)));
  best.columns.push_back(Column::strings("method", std::move(b_method)));
  best.columns.push_back(Column::ints("n_intervals", std::move(b_count)));
  best.columns.push_back(Column::doubles("qv", std::move(b_q)));
  Output& surface = out.add_table("qsurface");
  surface.columns.push_back(Column::strings("variable", std::move(s_var)));
  surface.columns.push_back(Column::ints("n_intervals", std::move(s_count)));
  surface.columns.push_back(Column::strings("method", std::move(s_method)));
  surface.columns.push_back(Column::doubles("qv", std::move(s_q)));
  Output& intervals = out.add_table("intervals");
  intervals.columns.push_back(Column::strings("variable", std::move(i_var)));
  intervals.columns.push_back(Column::strings("interval", std::move(i_label)));
  intervals.columns.push_back(Column::doubles("lower", std::move(i_lower)));
  intervals.columns.push_back(Column::doubles("upper", std::move(i_upper)));
  intervals.columns.push_back(Column::ints("n", std::move(i_n)));
}

// core.factor is read with the same index as run.factors, so the two must run in parallel.
void add_factor(Result& out, const RunView& run) {
  Texts var;
  std::vector<double> q, p;
  for (std::size_t i = 0; i < run.factors.size(); ++i) {
    var.emplace_back(run.factors[i].name);
    q.push_back(run.core.factor[i].q);
    p.push_back(run.core.factor[i].p);
  }
  Output& t = out.add_table("factor");
  t.columns.push_back(Column::strings("variable", std::move(var)));
  t.columns.push_back(Column::doubles("qv", std::move(q)));
  t.columns.push_back(Column::doubles("sig", std::move(p)));
}

void add_interaction_ecological(Result& out, const RunView& run) {
  const CoreResult& core = run.core;
  Texts var1, var2, kind, gd_eco, gdverse_eco;
  std::vector<double> q1, q2, q12, F, p;
  for (std::size_t k = 0; k < core.pairs.size(); ++k) {
    var1.emplace_back(run.factors[core.pairs[k].first].name);
    var2.emplace_back(run.factors[core.pairs[k].second].name);
    const gd::InteractionResult& r = core.interaction[k];
    q1.push_back(r.q1);
    q2.push_back(r.q2);
    q12.push_back(r.q12);
    // An undefined interaction type is written as an NA cell rather than a name.
    if (r.type == gd::Interaction::kUndefined) {
      kind.emplace_back(std::nullopt);
    } else {
      kind.emplace_back(gd::interaction_name(r.type));
    }
    // gd_eco uses -1 for undefined, 1 for yes and any other value for no. The gdverse significance
    // below uses 255 for undefined instead.
    gd_eco.push_back(flag_cell(core.gd_eco[k] != -1, core.gd_eco[k] == 1, "Y", "N"));
    const gd::EcologicalResult& e = core.gdverse[k];
    F.push_back(e.F);
    p.push_back(e.p);
    gdverse_eco.push_back(flag_cell(e.significant != 255, e.significant == 1, "Yes", "No"));
  }
  Output& inter = out.add_table("interaction");
  // var1 and var2 are passed without std::move because the ecological table below moves the same
  // vectors in. Moving them here would leave that table's name columns unspecified.
  inter.columns.push_back(Column::strings("var1", var1));
  inter.columns.push_back(Column::strings("var2", var2));
  inter.columns.push_back(Column::doubles("qv1", std::move(q1)));
  inter.columns.push_back(Column::doubles("qv2", std::move(q2)));
  inter.columns.push_back(Column::doubles("qv12", std::move(q12)));
  inter.columns.push_back(Column::strings("interaction", std::move(kind)));
  Output& eco = out.add_table("ecological");
  eco.columns.push_back(Column::strings("var1", std::move(var1)));
  eco.columns.push_back(Column::strings("var2", std::move(var2)));
  eco.columns.push_back(Column::strings("gd_eco", std::move(gd_eco)));
  eco.columns.push_back(Column::doubles("gdverse_F", std::move(F)));
  eco.columns.push_back(Column::doubles("gdverse_p", std::move(p)));
  eco.columns.push_back(Column::strings("gdverse_eco", std::move(gdverse_eco)));
}

// core.stratifications[i], core.stratum_stats[i] and core.risk[i] are read with the factor's
// index. "riskmean" gets one row per stratum, and "risk" one row per stratum pair tested.
void add_riskmean_risk(Result& out, const RunView& run) {
  const CoreResult& core = run.core;
  Texts m_var, m_itv, r_var, r_itv1, r_itv2, r_flag;
  std::vector<double> mean, sd, se, lower, upper, t, df, p;
  std::vector<std::int32_t> n;
  for (std::size_t i = 0; i < run.factors.size(); ++i) {
    const std::string& name = run.factors[i].name;
    const gd::Velmor& s = core.stratifications[i];
    const std::vector<StratumStats>& stats = core.stratum_stats[i];
    for (std::size_t k = 0; k < stats.size(); ++k) {
      const StratumStats& st = stats[k];
      m_var.emplace_back(name);
      m_itv.emplace_back(s.labels.at(k));
      mean.push_back(st.mean);
      n.push_back(st.n);
      sd.push_back(st.sd);
      // The standard error is sd/sqrt(n); for example, sd 2 and n 4 give 1.
      const double e = st.sd / std::sqrt(static_cast<double>(st.n));
      se.push_back(e);
      // The half-width is se times the 0.975 quantile of Student's t with n−1 degrees of freedom,
      // giving a two-sided 95% interval. For example, n 4 and se 1 give about ±3.182. A single-row
      // stratum has no degrees of freedom, so its bounds are NA.
      if (st.n >= 2) {
        const double half = e * rmath::qt(0.975, static_cast<double>(st.n) - 1.0, true, false);
        lower.push_back(st.mean - half);
        upper.push_back(st.mean + half);
      } else {
        lower.push_back(R_NaReal);
        upper.push_back(R_NaReal);
      }
    }
    for (const gd::RiskPair& pair : core.risk[i]) {
      r_var.emplace_back(name);
      // pair.a and pair.b are 1-based stratum codes, so 1 is subtracted to index the labels.
      r_itv1.emplace_back(s.labels.at(static_cast<std::size_t>(pair.a) - 1));
      r_itv2.emplace_back(s.labels.at(static_cast<std::size_t>(pair.b) - 1));
      t.push_back(pair.t);
      df.push_back(pair.df);
      p.push_back(pair.p);
      r_flag.push_back(flag_cell(pair.significant != 255, pair.significant == 1, "Y", "N"));
    }
  }
  Output& rm = out.add_table("riskmean");
  rm.columns.push_back(Column::strings("variable", std::move(m_var)));
  rm.columns.push_back(Column::strings("itv", std::move(m_itv)));
  rm.columns.push_back(Column::doubles("meanrisk", std::move(mean)));
  rm.columns.push_back(Column::ints("n", std::move(n)));
  rm.columns.push_back(Column::doubles("sd", std::move(sd)));
  rm.columns.push_back(Column::doubles("se", std::move(se)));
  rm.columns.push_back(Column::doubles("ci_lower", std::move(lower)));
  rm.columns.push_back(Column::doubles("ci_upper", std::move(upper)));
  Output& risk = out.add_table("risk");
  risk.columns.push_back(Column::strings("variable", std::move(r_var)));
  risk.columns.push_back(Column::strings("itv1", std::move(r_itv1)));
  risk.columns.push_back(Column::strings("itv2", std::move(r_itv2)));
  risk.columns.push_back(Column::doubles("t", std::move(t)));
  risk.columns.push_back(Column::doubles("df", std::move(df)));
  risk.columns.push_back(Column::doubles("sig", std::move(p)));
  risk.columns.push_back(Column::strings("risk", std::move(r_flag)));
}

// Returns before creating the "velmor" fields output, so that output exists only when optidisc has
// entries.
void add_fields(Result& out, const RunView& run) {
  const CoreResult& core = run.core;
  if (core.optidisc.empty()) return;
  Output& fields = out.add_fields("velmor", std::string(run.layer.name()));
  const auto n_rows = static_cast<std::size_t>(run.layer.n_rows());
  for (std::size_t j = 0; j < core.discretised.size(); ++j) {
    const gd::Velmor& s = core.optidisc[j].stratification;
    // There is one code per layer row, NA by default. Only kept rows get a stratum code, where
    // s.codes[k] belongs to the k-th kept row. The column is named after the factor with "_velmor"
    // appended.
    std::vector<std::int32_t> codes(n_rows, na_integer);
    for (std::size_t k = 0; k < run.rows.size(); ++k) codes[run.rows.kept[k]] = s.codes.at(k);
    fields.columns.push_back(
        Column::categorical(run.factors[core.discretised[j]].name + "_velmor", std::move(codes), s.labels));
  }
}

}  // namespace

// The call order fixes the table order in the Result.
void add_tables(Result& out, const RunView& run) {
  add_best_qsurface_intervals(out, run);
  add_factor(out, run);
  add_interaction_ecological(out, run);
  add_riskmean_risk(out, run);
  add_fields(out, run);
}

}  // namespace velmor::methods::opgd
