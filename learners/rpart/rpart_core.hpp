// The regression-tree core: plain arrays in, R rpart's matrices out.
//
// The core follows R's rpart routines step by step so that trees, split
// tables and complexity tables equal R's. It keeps its working state in
// variables of the calling thread, so calls on different threads run at the
// same time; a call must not re-enter the core on its own thread.
#pragma once

#include <cstdint>

namespace velmor::rstats {

// The prepared arrays of one call. The core only reads them.
struct RpartCoreInput {
  std::int32_t n = 0;                          // rows
  std::int32_t nvar = 0;                       // predictors
  const std::int32_t* categories = nullptr;    // nvar: 0 numeric, k > 0 codes 1..k
  std::int32_t method = 1;                     // split-method row, 1..4 (1 = anova)
  // minsplit, minbucket, cp, maxcompete, maxsurrogate, usesurrogate,
  // surrogatestyle, maxdepth
  double options[8] = {20, 7, 0.01, 4, 5, 2, 0, 30};
  const double* parameters = nullptr;          // method parameters
  std::int32_t xval = 0;                       // folds; cross-validation when >= 2
  const std::int32_t* groups = nullptr;        // n: fold of each row, 1..xval
  const double* y = nullptr;                   // n * ny, row after row
  const double* x = nullptr;                   // n * nvar, column after column
  const double* weights = nullptr;             // n
  std::int32_t ny = 1;                         // response columns per row
  const double* costs = nullptr;               // nvar
};

// The tree as R's rpart hands it back. The arrays belong to the record and
// are freed by its destructor (or by release()).
struct RpartCoreOutput {
  std::int32_t n = 0;
  std::int32_t* where = nullptr;               // n: 1-based node row of each row
  std::int32_t cp_columns = 0;                 // 3, or 5 with cross-validation
  std::int32_t cp_rows = 0;
  double* cp = nullptr;                        // cp_rows * cp_columns, row after row
  std::int32_t split_count = 0;
  double* split_doubles = nullptr;             // split_count * 3, column after column
  std::int32_t* split_ints = nullptr;          // split_count * 3, column after column
  std::int32_t node_count = 0;
  std::int32_t num_resp = 0;
  double* node_doubles = nullptr;              // node_count * (3 + num_resp), by column
  std::int32_t* node_ints = nullptr;           // node_count * 6, by column
  std::int32_t category_count = 0;
  std::int32_t max_categories = 0;
  std::int32_t* category_table = nullptr;      // category_count * max_categories, by column
  std::int32_t warning_count = 0;
  char message[256] = {};

  RpartCoreOutput() = default;
  RpartCoreOutput(const RpartCoreOutput&) = delete;
  RpartCoreOutput& operator=(const RpartCoreOutput&) = delete;
  ~RpartCoreOutput() { release(); }

  // Frees the arrays and zeroes the record.
  void release();
};

// Returns non-zero when the call should stop (asked once after each fold).
using RpartCancelTest = int (*)(void* argument);

// Grows the tree, builds the complexity table, cross-validates and fills
// `out`. Returns 0 done, 1 failed (out.message says why), 2 cancelled. It never
// throws; on failure or cancellation nothing it allocated survives.
std::int32_t rpart_core(const RpartCoreInput& in, RpartCoreOutput& out,
                        RpartCancelTest cancel = nullptr, void* cancel_argument = nullptr);

}  // namespace velmor::rstats
