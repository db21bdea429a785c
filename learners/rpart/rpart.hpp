// One regression tree grown as R's rpart(method = "anova") grows it: the
// controls of rpart.control with R's repairs and warnings, folds drawn from
// the caller's R random stream, and the tree as R's frame, splits, csplit,
// cptable and where.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rcompat/random.hpp"
#include "rcompat/rwarning.hpp"

namespace velmor {
class Context;
}

namespace velmor::rstats {

struct RpartPredictor {
  std::string name;
  std::span<const double> values;  // one per response row; NaN missing
  // 0 or less: numeric; k > 0: category codes 1..k held as doubles.
  std::int32_t categories = 0;
};

struct RpartData {
  std::span<const double> y;
  std::vector<RpartPredictor> predictors;  // model order
  std::span<const double> weights;         // empty: every weight 1
};

// R's rpart.control; the members start at R's defaults.
struct RpartControl {
  std::optional<std::int32_t> minsplit;   // absent: 3 * minbucket, or 20
  std::optional<std::int32_t> minbucket;  // absent: round(minsplit / 3)
  double cp = 0.01;
  std::int32_t maxcompete = 4;
  std::int32_t maxsurrogate = 5;
  std::int32_t usesurrogate = 2;
  std::int32_t xval = 10;
  std::int32_t surrogatestyle = 0;
  std::int32_t maxdepth = 30;
};

struct RpartNodeRow {
  std::int32_t id = 0;             // 1 root; children of k are 2k and 2k + 1
  std::string variable;            // best primary split, "<leaf>" for a leaf
  std::int32_t count = 0;
  double weight = 0;
  double deviance = 0;
  double estimate = 0;             // fitted value
  double complexity = 0;           // divided by the root deviance
  std::int32_t competitors = 0;
  std::int32_t surrogates = 0;
};

struct RpartSplitRow {
  std::string variable;
  std::int32_t count = 0;
  std::int32_t levels_or_direction = 0;  // numeric -1/+1, categorical level count
  double improvement = 0;                // surrogates: agreement
  double point_or_row = 0;               // numeric point, categorical row (1-based)
  double adjusted_agreement = 0;         // surrogates only
};

struct RpartCpRow {
  double cp = 0;
  std::int32_t splits = 0;
  double relative_error = 0;
  double cv_error = 0;  // quiet NaN without cross-validation
  double cv_std = 0;
};

struct RpartResult {
  std::vector<std::int64_t> rows;         // 0-based input rows used, ascending
  std::vector<std::int32_t> node_of_row;  // per used row: 1-based position in nodes
  std::vector<RpartNodeRow> nodes;        // depth first
  std::vector<RpartSplitRow> splits;
  std::vector<std::vector<std::int32_t>> category_splits;  // 1 left, 2 none, 3 right
  std::vector<RpartCpRow> cp_table;
  bool has_xval = false;
  std::int32_t xval = 0;
  std::vector<models::RWarning> warnings;

  // R's name for node_of_row (fit$where).
  const std::vector<std::int32_t>& where() const { return node_of_row; }
  // Per used row, the node number of its node (R's fit$frame node numbers of
  // fit$where).
  std::vector<std::int32_t> leaf_nodes() const;
  // Per used row, the fitted value of its node (R's predict on the training
  // data).
  std::vector<double> fitted() const;
};

// Grows the tree. sample_int is called once with (n, n), n the used rows,
// when xval is not 0; ctx, when given, lets a run be cancelled after a fold.
// Throws velmor::Error (status 1, 2, 6 or 7) and velmor::Cancelled. Calls on
// different threads run at the same time, each with its own core state.
RpartResult rpart(const RpartData& data, const RpartControl& control,
                  const r::SampleIntFn& sample_int, Context* ctx);
// The same, for callers that hold the sampler by pointer; null means none.
RpartResult rpart(const RpartData& data, const RpartControl& control,
                  const r::SampleIntFn* sample_int, Context* ctx);

}  // namespace velmor::rstats

namespace velmor::models {
// The regression-tree result as the model look-ups name it.
using RpartFit = rstats::RpartResult;
}  // namespace velmor::models
