// Optimal discretisation: every (method, interval count) candidate cuts x,
// is scored by the q of the factor detector with response y, and the best
// one is returned with its breaks, rows per interval and stratification.
// Candidates run on the Context's pool (serially, in order, in run mode 1).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gd/breaks.hpp"

namespace velmor {
class Context;
}

namespace velmor::gd {

struct OptidiscOptions {
  // Record a candidate's failure (not status 7, not a cancellation) and give
  // it q = NA instead of ending the search.
  bool tolerate_failures = false;
  // Hears the share of the search done (the natural-breaks table's rows, or
  // the candidates in run mode 1); null for none.
  StageProgress* progress = nullptr;
};

struct CandidateFailure {
  std::int64_t index = 0;
  std::string en;
  std::string zh;
};

struct OptidiscResult {
  std::vector<DiscMethod> methods;
  std::vector<std::int32_t> counts;
  std::vector<double> q;  // method-major: candidate c = (methods[c / C], counts[c % C])
  std::int64_t best_index = 0;
  DiscMethod best_method = DiscMethod::kEqual;
  std::int32_t best_count = 0;
  std::vector<double> breaks;
  std::vector<std::int32_t> rows_per_interval;
  Velmor stratification;
  std::vector<CandidateFailure> failures;
};

// What one candidate's evaluation reads and writes; each candidate writes only
// its own q entry and failure slot.
struct OptidiscState {
  const OptidiscOptions& options;
  OptidiscResult& result;
  std::span<const double> y;
  std::span<const double> x;
  Context* context;
  struct Slot {
    std::int32_t status = 0;
    std::string en;
    std::string zh;
  };
  std::vector<std::optional<Slot>> failure_slots;
};

OptidiscResult optidisc(std::span<const double> y, std::span<const double> x, std::span<const DiscMethod> methods,
                        std::span<const std::int32_t> counts, Context& ctx, const OptidiscOptions& options = {});

// The q of one candidate, or R's NA when its breaks repeat a value or leave an
// interval with fewer than two values.
double candidate_q(std::span<const double> y, std::span<const double> x, DiscMethod method, std::int32_t count,
                   const JenksTable* table, Context* ctx);

void evaluate_candidate_guarded(OptidiscState& state, std::int64_t c, const JenksTable* table);

std::vector<double> non_missing_values(std::span<const double> x);

// The number of values in each interval of the breaks (R's cut, right-closed,
// lowest interval included); status 6 for fewer than two breaks.
std::vector<std::int32_t> interval_counts(std::span<const double> values, std::span<const double> breaks);

}  // namespace velmor::gd
