// Class breaks for the geographical detector: equal intervals, Jenks natural
// breaks, quantile, geometric and standard-deviation intervals, following the
// discretisation of R's GD package case for case, and the cut of a variable
// by its breaks into a stratification.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {
class Context;
class StageProgress;
}

namespace velmor::gd {

enum class DiscMethod : std::int32_t {
  kEqual = 0,
  kNatural = 1,
  kQuantile = 2,
  kGeometric = 3,
  kSd = 4,
};

// A stratification: 1-based codes (velmor::na_integer for a row in no
// stratum), the stratum count K and one label per stratum.
struct Velmor {
  std::vector<std::int32_t> codes;
  std::int32_t K = 0;
  std::vector<std::string> labels;
};

// Work that shares the pool job of a Jenks table's bands: run(i) for every i
// in [0, count), started on threads that find no band left to start (after
// the table where there is no pool). A failing call skips the calls after
// it, so each call should keep its own failure.
struct SideWork {
  std::int64_t count = 0;
  std::function<void(std::int64_t)> run;
};

// The Jenks lower-class-limit table of one variable, computed once for the
// largest class count asked for and then only read (safe to share between threads).
class JenksTable {
 public:
  // values hold no NaN. ctx (may be null) is polled every 16th row.
  JenksTable(std::span<const double> values, int max_classes, Context* ctx = nullptr);
  // The same table, with `side` run beside its last bands; `progress` (may be
  // null) hears the share of the table's work done as the rows are filled.
  JenksTable(std::span<const double> values, int max_classes, Context* ctx, const SideWork& side,
             StageProgress* progress = nullptr);

  // The breaks for nbreaks breaks (nbreaks - 1 classes at most), by backtracking.
  std::vector<double> breaks(std::int64_t nbreaks) const;

  const std::vector<double>& sorted_values() const { return sorted_; }
  std::int32_t distinct_count() const { return distinct_; }
  std::int32_t classes_computed() const { return classes_; }
  // The table itself: (class - 1) * n + (row - 1) -> first row of the last class.
  std::span<const double> lower_limits() const { return {lower_.get(), lower_size_}; }

 private:
  std::vector<double> sorted_;
  std::int32_t distinct_ = 0;
  std::int32_t classes_ = 0;
  // (class - 1) * n + (row - 1) -> 1-based first row of the last class.
  std::unique_ptr<double[]> lower_;
  std::size_t lower_size_ = 0;
};

// The method whose name equals the text exactly; none otherwise.
std::optional<DiscMethod> parse_disc_method(std::string_view text);
// "equal", "natural", "quantile", "geometric", "sd"; "?" for any other value.
const char* disc_method_name(DiscMethod method);

// The breaks of x for k intervals. table (may be null) must come from the
// non-missing values of x; ctx may be null.
std::vector<double> disc(std::span<const double> x, int k, DiscMethod method, const JenksTable* table = nullptr,
                         Context* ctx = nullptr);

// Jenks breaks computed from scratch (values hold no NaN).
std::vector<double> jenks_breaks_reference(std::span<const double> values, std::int64_t nbreaks,
                                           Context* ctx = nullptr);

std::vector<double> geometric_sequence(double from, double to, int count);

// R's cut(x, unique(breaks), right = TRUE, include.lowest = TRUE, dig.lab = 3).
Velmor stratify(std::span<const double> x, std::span<const double> breaks);

}  // namespace velmor::gd
