/*
 * Searches a grid of discretisation candidates, one per pair of method and interval count, for the
 * candidate whose cut of x gives the largest q of y. Candidate c uses method c / C and count c %
 * C, where C is the number of counts. It writes only q[c] and failure_slots[c], so candidates can
 * run on separate threads. In serial mode the candidates run in order with no Jenks table.
 * Otherwise one shared table serves every natural-breaks candidate while the others run beside it.
 * The winner's breaks are then recomputed to give its rows per interval and its stratification.
 */
#include "gd/optidisc.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <memory>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "core/thread_pool.hpp"
#include "gd/detectors.hpp"
#include "rcompat/order.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::gd {
namespace {

void check_lengths(std::span<const double> y, std::span<const double> x) {
  if (y.size() != x.size()) {
    throw_error(VELMOR_E_INVALID_INPUT, "The response and the explanatory variable differ in length.",
                "响应变量与解释变量的长度不同。");
  }
}

void require_two_breaks(std::span<const double> breaks) {
  if (breaks.size() < 2) {
    throw_error(VELMOR_E_COMPUTATION, "Discretization gave a single break; GD's cut() cannot use it.",
                "离散化只得到一个断点，GD 的 cut() 无法使用。");
  }
}

}  // namespace

// NaN includes R's NA, so both are removed.
std::vector<double> non_missing_values(std::span<const double> x) {
  std::vector<double> out;
  out.reserve(x.size());
  for (double v : x) {
    if (!std::isnan(v)) out.push_back(v);
  }
  return out;
}

std::vector<std::int32_t> interval_counts(std::span<const double> values, std::span<const double> breaks) {
  require_two_breaks(breaks);
  // The intervals are right-closed, the lowest break is included, and labels use three significant
  // digits, as in R's cut.
  const r::CutResult cut = r::cut(values, breaks, true, true, 3);
  return r::tabulate(cut.codes, static_cast<std::int32_t>(cut.labels.size()));
}

double candidate_q(std::span<const double> y, std::span<const double> x, DiscMethod method, std::int32_t count,
                   const JenksTable* table, Context* ctx) {
  check_lengths(y, x);
  const std::vector<double> breaks = disc(x, count, method, table, ctx);
  // Repeated breaks give NA instead of an error. For example, quantile breaks {1, 2, 2, 5} from
  // tied values have only three unique values out of four.
  if (r::unique(breaks).size() < breaks.size()) return R_NaReal;
  // The breaks are distinct here, so one cut of every row of x gives both the
  // rows per interval (a missing x has code NA and counts nowhere, as if
  // left out) and the stratification.
  require_two_breaks(breaks);
  const r::CutResult cut = r::cut(x, breaks, true, true, 3);
  const auto K = static_cast<std::int32_t>(cut.labels.size());
  // Every interval needs at least two rows, because an empty or one-row stratum has no within
  // variance; a single such interval makes the candidate NA.
  for (std::int32_t rows : r::tabulate(cut.codes, K)) {
    if (rows < 2) return R_NaReal;
  }
  // q is taken over all of y, with the rows whose x is missing coded NA.
  return factor_q(y, cut.codes, K).q;
}

void evaluate_candidate_guarded(OptidiscState& state, std::int64_t c, const JenksTable* table) {
  OptidiscResult& res = state.result;
  const auto C = static_cast<std::int64_t>(res.counts.size());
  // Example: with three counts, candidate 7 uses method 2 and count index 1.
  const DiscMethod method = res.methods[static_cast<std::size_t>(c / C)];
  const std::int32_t count = res.counts[static_cast<std::size_t>(c % C)];
  double& q = res.q[static_cast<std::size_t>(c)];
  // Without tolerance, any error propagates to the caller unchanged.
  if (!state.options.tolerate_failures) {
    q = candidate_q(state.y, state.x, method, count, table, state.context);
    return;
  }
  try {
    q = candidate_q(state.y, state.x, method, count, table, state.context);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error& e) {
    if (e.status() == VELMOR_E_INTERNAL) throw;
    q = R_NaReal;
    state.failure_slots[static_cast<std::size_t>(c)] = OptidiscState::Slot{e.status(), e.en(), e.zh()};
  }
}

OptidiscResult optidisc(std::span<const double> y, std::span<const double> x, std::span<const DiscMethod> methods,
                        std::span<const std::int32_t> counts, Context& ctx, const OptidiscOptions& options) {
  check_lengths(y, x);
  if (methods.empty() || counts.empty()) {
    throw_error(VELMOR_E_INVALID_PARAMS,
                "Optimal discretization needs at least one method and one number of intervals.",
                "最优离散化至少需要一种方法和一个区间数。");
  }
  for (std::int32_t k : counts) {
    if (k < 1) {
      throw_error(VELMOR_E_INVALID_PARAMS, "The number of intervals must be at least 1.", "区间个数至少为 1。");
    }
  }
  // Both lists come from the caller: their product sizes the q vector.
  if (methods.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / counts.size()) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Too many discretization candidates.", "离散化候选过多。");
  }
  // The non-missing values feed the Jenks table and the final rows per interval.
  const std::vector<double> xf = non_missing_values(x);
  if (xf.empty()) {
    throw_error(VELMOR_E_INVALID_INPUT, "Discretization: the variable has no non-missing values.",
                "离散化：变量没有非缺失值。");
  }
  OptidiscResult res;
  res.methods.assign(methods.begin(), methods.end());
  res.counts.assign(counts.begin(), counts.end());
  const auto total = static_cast<std::int64_t>(methods.size() * counts.size());
  // q starts as NA, so a candidate that never writes its slot stays NA.
  res.q.assign(static_cast<std::size_t>(total), R_NaReal);
  OptidiscState state{options, res, y, x, &ctx, {}};
  state.failure_slots.resize(static_cast<std::size_t>(total));

  std::unique_ptr<JenksTable> table;
  if (ctx.mode() == Mode::serial) {
    // Serial candidates get no table, so each natural candidate computes its Jenks breaks itself.
    for (std::int64_t c = 0; c < total; ++c) {
      ctx.check_cancel();
      evaluate_candidate_guarded(state, c, nullptr);
      if (options.progress != nullptr) options.progress->report(static_cast<double>(c + 1), static_cast<double>(total));
    }
  } else {
    // One Jenks table for the largest natural count; each natural candidate
    // then only backtracks. The other candidates need no table: they run on
    // the pool beside the table's last bands, the natural ones after it.
    // Every candidate runs and keeps its own failure; the lowest-numbered
    // one is rethrown, as a loop over all candidates would.
    std::int32_t kmax = 0;
    // kmax is the largest count only when some method is natural. Otherwise it stays 0 and no
    // table is built.
    for (DiscMethod m : methods) {
      if (m != DiscMethod::kNatural) continue;
      for (std::int32_t k : counts) kmax = std::max(kmax, k);
    }
    std::vector<std::int64_t> plain, natural;
    const auto C = static_cast<std::int64_t>(counts.size());
    for (std::int64_t c = 0; c < total; ++c) {
      const bool needs_table = kmax >= 1 && methods[static_cast<std::size_t>(c / C)] == DiscMethod::kNatural;
      (needs_table ? natural : plain).push_back(c);
    }
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(total));
    // run catches every exception, cancellation included, and stores it under the candidate's
    // index, so one failure does not stop the others.
    const auto run = [&](std::int64_t c, const JenksTable* with) {
      try {
        ctx.check_cancel();
        evaluate_candidate_guarded(state, c, with);
      } catch (...) {
        errors[static_cast<std::size_t>(c)] = std::current_exception();
      }
    };
    const SideWork side{static_cast<std::int64_t>(plain.size()),
                        [&](std::int64_t i) { run(plain[static_cast<std::size_t>(i)], nullptr); }};
    if (kmax >= 1) {
      // The constructor runs the plain candidates as side work beside its last bands. The natural
      // candidates need the finished table, so they run only afterwards.
      table = std::make_unique<JenksTable>(xf, kmax, &ctx, side, options.progress);
      parallel_for(ctx, static_cast<std::int64_t>(natural.size()), 1,
                   [&](std::int64_t i) { run(natural[static_cast<std::size_t>(i)], table.get()); });
    } else {
      // Without a natural method, only the plain candidates go to the pool.
      parallel_for(ctx, side.count, 1, side.run);
    }
    // Errors are rethrown in index order, so the lowest-numbered failing candidate is the one
    // reported, whatever order the threads finished in.
    for (const std::exception_ptr& e : errors) {
      if (e) std::rethrow_exception(e);
    }
  }

  // Tolerated failures are listed in candidate order together with their messages.
  for (std::size_t c = 0; c < state.failure_slots.size(); ++c) {
    if (state.failure_slots[c]) {
      res.failures.push_back({static_cast<std::int64_t>(c), state.failure_slots[c]->en, state.failure_slots[c]->zh});
    }
  }
  bool any = false;
  double best = 0.0;
  for (double q : res.q) {
    if (std::isnan(q)) continue;
    // NaN q values are skipped, and best becomes the largest of the rest.
    if (!any || q > best) best = q;
    any = true;
  }
  if (!any) {
    // An all-NA grid with no failures and one with failures give different messages; the second
    // names the failure count and the first failure's reason.
    if (res.failures.empty()) {
      throw_error(VELMOR_E_COMPUTATION,
                  "No discretization candidate gives a q value (every q is NA; GD stops with an error here).",
                  "没有任何离散化候选给出 q 值（全部为 NA；GD 在此报错停止）。");
    }
    const std::string n = std::to_string(res.failures.size());
    throw_error(VELMOR_E_COMPUTATION,
                "No discretization candidate gives a q value: " + n +
                    " cannot be computed (GD stops or never returns), the others give NA. First: " +
                    res.failures.front().en,
                "没有任何离散化候选给出 q 值:" + n + " 个无法计算(GD 报错或不终止),其余为 NA。第一个原因:" +
                    res.failures.front().zh);
  }
  for (std::size_t c = 0; c < res.q.size(); ++c) {
    // Exact equality is sound because best was copied from res.q. Ties go to the lowest index,
    // that is, the earlier method and then the earlier count.
    if (res.q[c] == best) {
      res.best_index = static_cast<std::int64_t>(c);
      break;
    }
  }
  ctx.check_cancel();
  const auto C = static_cast<std::int64_t>(counts.size());
  res.best_method = res.methods[static_cast<std::size_t>(res.best_index / C)];
  res.best_count = res.counts[static_cast<std::size_t>(res.best_index % C)];
  // Breaks are recomputed for the winner only, and the table is reused when one was built.
  res.breaks = disc(x, res.best_count, res.best_method, table.get(), &ctx);
  // Rows per interval count only non-missing x, while the stratification covers every row of x.
  res.rows_per_interval = interval_counts(xf, res.breaks);
  res.stratification = stratify(x, res.breaks);
  return res;
}

}  // namespace velmor::gd
