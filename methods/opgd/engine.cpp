/*
 * Runs the opgd core and fills one CoreResult. First each continuous factor gets its best
 * discretisation, written back into its FactorInput. Then the per-factor detectors run over copies
 * of every stratification, and the pairwise interaction and ecological detectors follow.
 * Per-factor and per-pair work runs either in index order on the calling thread or as pool tasks.
 * Each task writes only its own pre-sized slot. Progress moves over c + 2 equal stages: one per
 * continuous factor, one for the factor detectors and one for the pairs.
 */
#include "methods/opgd/engine.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "core/thread_pool.hpp"
#include "gd/detectors.hpp"
#include "gd/optidisc.hpp"

namespace velmor::methods::opgd {

namespace {

std::string cut_suffix(std::string text, std::string_view suffix) {
  // Strips the suffix only when the text ends with it. The text is otherwise returned unchanged,
  // so the warnings below do not end their bracketed reason with a doubled full stop.
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.resize(text.size() - suffix.size());
  }
  return text;
}

void warn_failed_candidates(Context& ctx, const std::string& name, const gd::OptidiscResult& found) {
  const std::size_t m = found.counts.size();
  for (const gd::CandidateFailure& f : found.failures) {
    // Candidate indices run method-major over the interval counts. For example, with m = 4 counts,
    // index 6 is method 6 / 4 = 1 with counts[6 % 4] = counts[2].
    const auto c = static_cast<std::size_t>(f.index);
    const char* method = gd::disc_method_name(found.methods.at(c / m));
    const std::string count = std::to_string(found.counts.at(c % m));
    ctx.warn("Factor '" + name + "': candidate " + method + " with " + count + " intervals left out (" +
                 cut_suffix(f.en, ".") + ").",
             "因子 '" + name + "':候选 " + method + "、" + count + " 个区间已跳过(" + cut_suffix(f.zh, "。") + ")。");
  }
}

// Runs body(i) for i in [0, n): in index order on this thread in run mode 1,
// else one pool task per index.
template <class Body>
void for_each_index(Context& ctx, std::size_t n, Body&& body) {
  if (ctx.mode() == Mode::serial) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  parallel_for(ctx, static_cast<std::int64_t>(n), 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) body(static_cast<std::size_t>(i));
  });
}

}  // namespace

CoreResult run_core(std::span<const double> y, std::vector<FactorInput>& factors,
                    const std::vector<std::size_t>& continuous, const Settings& settings, Context& ctx) {
  CoreResult out;
  const std::size_t c = continuous.size();
  const std::size_t F = factors.size();
  // Progress denominator: for example, with c = 2, D = 4, and factor j = 1 reports its search
  // between 0.25 and 0.4875.
  const double D = static_cast<double>(c) + 2.0;

  // Step 1: the best discretisation of every continuous factor.
  gd::OptidiscOptions options;
  // A candidate that fails is recorded in the result's failures and not thrown;
  // warn_failed_candidates reports each one.
  options.tolerate_failures = true;
  for (std::size_t j = 0; j < c; ++j) {
    FactorInput& f = factors.at(continuous[j]);
    const std::string stage = "Optimising discretisation: " + f.name;
    ctx.progress(static_cast<double>(j) / D, stage);
    // The search moves the records within its stage, stopping short of the next one.
    StageProgress search(ctx, static_cast<double>(j) / D, (static_cast<double>(j) + 0.95) / D, stage);
    options.progress = &search;
    try {
      gd::OptidiscResult found = gd::optidisc(y, f.values, settings.methods, settings.intervals, ctx, options);
      warn_failed_candidates(ctx, f.name, found);
      f.stratification = found.stratification;
      out.optidisc.push_back(std::move(found));
      out.discretised.push_back(continuous[j]);
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      throw_error(e.status(), "Factor '" + f.name + "': " + e.en(), "因子 '" + f.name + "':" + e.zh());
    }
  }

  // The stage object lived only inside the loop body, so the options keep no pointer to it.
  options.progress = nullptr;

  // Step 2: the detectors read these copies only.
  out.stratifications.reserve(F);
  // The copies are taken after step 1 so that continuous factors contribute their optimised
  // stratification.
  for (const FactorInput& f : factors) out.stratifications.push_back(f.stratification);

  // Step 3: per-factor detectors, into pre-sized slots.
  ctx.progress(static_cast<double>(c) / D, "Factor and risk detectors");
  out.factor.assign(F, gd::FactorQ{0.0, 0.0});
  out.stratum_stats.assign(F, {});
  out.risk.assign(F, {});
  out.q_gdverse.assign(F, 0.0);
  // For each factor, detect_factor is given one shared work record.
  EngineWork work{out, factors, y, ctx};
  for_each_index(ctx, F, [&](std::size_t i) { detect_factor(work, i); });

  // Step 4: a factor of one-row categories has no q; say why.
  for (std::size_t i = 0; i < F; ++i) {
    const gd::Velmor& s = out.stratifications[i];
    std::vector<std::int64_t> count(static_cast<std::size_t>(std::max(s.K, 0)), 0);
    for (std::int32_t code : s.codes) {
      if (code >= 1 && code <= s.K) ++count[static_cast<std::size_t>(code) - 1];
    }
    const std::int64_t largest = count.empty() ? 0 : *std::max_element(count.begin(), count.end());
    // The warning needs both an undefined q and no category holding more than one row; either
    // alone gives no warning.
    if (std::isnan(out.factor[i].q) && largest == 1) {
      const std::string& name = factors[i].name;
      ctx.warn("Factor '" + name +
                   "': every category has only one row, so its q is not defined (NA). A field with a different "
                   "value in every row cannot divide the data into velmor.",
               "因子 '" + name + "':每个类别都只有一行,因此 q 无定义(NA)。每行取值都不同的字段无法把数据分层。");
    }
  }

  // Step 5: factor pairs and the gdverse ecological detector.
  if (F < 2) return out;
  ctx.progress((static_cast<double>(c) + 1.0) / D, "Interaction and ecological detectors");
  for (std::size_t i = 0; i + 1 < F; ++i) {
    // Pairs are listed as (i, k) with i < k in row-major order. For example, F = 4 gives 6 pairs:
    // (0,1), (0,2), (0,3), (1,2), (1,3), (2,3).
    for (std::size_t k = i + 1; k < F; ++k) out.pairs.emplace_back(i, k);
  }
  const std::size_t P = out.pairs.size();
  out.interaction.assign(P, gd::InteractionResult{0.0, 0.0, 0.0, gd::Interaction::kUndefined});
  out.gd_eco.assign(P, 0);
  out.gdverse.assign(P, gd::EcologicalResult{0.0, 0.0, 255});
  const auto n = static_cast<std::int64_t>(y.size());
  for (std::size_t p = 0; p < P; ++p) {
    const auto [i, k] = out.pairs[p];
    // These read q_gdverse, which is complete after step 3, and they run in pair order on this
    // thread.
    out.gdverse[p] = gd::ecological_detector_gdverse(out.q_gdverse[i], out.q_gdverse[k], n, 0.95);
  }

  // Step 6: interaction and GD ecological detectors per pair.
  for_each_index(ctx, P, [&](std::size_t p) { detect_pair(work, p); });
  return out;
}

}  // namespace velmor::methods::opgd
