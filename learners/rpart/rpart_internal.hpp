// Records, process-wide state and routines shared by the files of the rpart
// core. Only the core and its tests include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "learners/rpart/rpart_core.hpp"

namespace velmor::rstats {

// One element of a ranked split list (primary or surrogate splits of a node).
struct RpartSplit {
  double improvement;          // surrogates: the agreement
  double adjusted_agreement;   // surrogates only
  double split_point;          // numeric variables
  RpartSplit* next;
  std::int32_t variable;       // 0-based
  std::int32_t count;
  // max(categories, 1) entries: numeric -1/+1 for values below the point;
  // categorical -1 left, +1 right, 0 absent. Lives in the same allocation.
  std::int32_t* directions;
};

struct RpartNode {
  double risk;
  double complexity;
  double sum_weights;
  RpartSplit* primary;
  RpartSplit* surrogate;
  RpartNode* right;
  RpartNode* left;
  std::int32_t row_count;
  std::int32_t default_direction;  // -1 left, +1 right, 0 none
  double* estimates;               // num_resp entries, same allocation
};

// The four operations of a split method.
using RpartInitFn = int (*)(int n, double* y[], int max_categories, char* message,
                            const double* parameters, int* num_resp, int who,
                            const double* weights);
using RpartEvalFn = void (*)(int n, double* y[], double* estimates, double* risk,
                             const double* weights);
using RpartSplitFn = void (*)(int n, double* y[], const double* x, int categories,
                              int min_bucket, double* improvement, double* split_point,
                              int* directions, double node_risk, const double* weights);
using RpartPredFn = double (*)(const double* y, const double* estimates);

struct RpartMethod {
  const char* name;
  RpartInitFn init;
  RpartSplitFn split;
  RpartEvalFn eval;
  RpartPredFn pred;
};

// Rows of the split-method table, by the core's method number minus 1.
extern const RpartMethod kRpartSplitMethods[];
extern const int kRpartSplitMethodCount;

// One entry of the complexity list (head = largest cp).
struct RpartCpEntry {
  double cp;
  double risk;
  double xrisk;
  double xstd;
  int nsplit;
  RpartCpEntry* forward;
  RpartCpEntry* back;
};

// The working state of one core call; valid only while the call runs.
struct RpartState {
  int n;
  int nvar;
  const std::int32_t* categories;
  int max_categories;
  int min_split;
  int min_bucket;
  double cp;
  double alpha;
  double improvement_scale;
  int max_primaries;
  int max_surrogates;
  int use_surrogates;
  int surrogate_style;
  int max_node;
  int num_resp;
  int num_unique_cp;
  RpartCpEntry* cp_tail;
  const double* weights;
  const double* costs;
  const double** xdata;   // nvar column pointers
  double** ydata;         // n row pointers
  int** sorts;            // nvar sort indices of n entries
  int* which;             // row-to-node
  // per-row scratch
  int* tempvec;
  double* xtemp;
  double** ytemp;
  double* wtemp;
  int* direction_scratch;  // surrogate search: primary directions in sort order
  // per-category scratch (a single int when there is no categorical variable)
  int* csplit;
  int* left_count;
  int* right_count;
  double* left_weight;
  double* right_weight;
  RpartMethod method;
  char* message;
  std::size_t message_size;
  int warning_count;
  RpartCancelTest cancel;
  void* cancel_argument;
};

// Each thread has its own core state, so calls on different threads run at
// the same time. The library is always linked into an executable, so the
// initial-exec model (no look-up call per access) is safe.
#define VELMOR_RPART_STATE thread_local __attribute__((tls_model("initial-exec")))
extern VELMOR_RPART_STATE RpartState rp;

// The row of a sort-index entry (negative entries mark a missing value).
inline int rpart_row(int entry) { return entry < 0 ? -(entry + 1) : entry; }

// Direction of a finite value under a split: numeric by the point, categorical
// by the table entry (0 for a category the split does not send).
inline int rpart_split_direction(const RpartSplit* split, int categories, double value) {
  if (categories == 0)
    return value < split->split_point ? split->directions[0] : -split->directions[0];
  return split->directions[static_cast<int>(value) - 1];
}

// ---- primitives ----------------------------------------------------------

// Zeroed scratch memory (count * size bytes, at least 1), freed when the call
// ends. Failure raises the error "out of memory".
void* rpart_scratch_alloc(std::size_t count, std::size_t size);
// Zeroed tree memory, freed one by one with rpart_tree_free; whatever is left
// is freed when the call fails.
void* rpart_tree_alloc(std::size_t count, std::size_t size);
void rpart_tree_free(void* p);
// Frees both tracked lists (end of a call, or a failed one).
void rpart_free_all();

// Formats the message and leaves the call with code 1.
[[noreturn]] void rpart_error(const char* format, ...);
// A method's init refusal: the text into init's message buffer (the output's,
// 256 bytes); returns 1, the refusal answer of init.
int rpart_refuse(char* message, const char* text);
// Counts one warning.
void rpart_warning();
// Leaves the call with code 2 when the registered test answers non-zero.
void rpart_check_cancel();

// How the core leaves a call early; caught only by rpart_core.
struct RpartJump {
  int code;
};

// Allocates a node with room for num_resp estimates from the tree list.
RpartNode* rpart_new_node(bool from_scratch = false);

RpartSplit* insert_ranked_split(RpartSplit** list, int categories, double improvement,
                                int capacity);
void sort_with_index(int start, int stop, double* x, int* idx);
void free_subtree(RpartNode* node, bool free_node);

// ---- anova method and category order -------------------------------------

int anova_init(int n, double* y[], int max_categories, char* message,
               const double* parameters, int* num_resp, int who, const double* weights);
void anova_eval(int n, double* y[], double* estimates, double* risk, const double* weights);
void anova_split(int n, double* y[], const double* x, int categories, int min_bucket,
                 double* improvement, double* split_point, int* directions, double node_risk,
                 const double* weights);
double anova_pred(const double* y, const double* estimates);

// ---- the other rows of the method table -------------------------------

int poisson_init(int n, double* y[], int max_categories, char* message,
                 const double* parameters, int* num_resp, int who, const double* weights);
void poisson_eval(int n, double* y[], double* estimates, double* risk, const double* weights);
void poisson_split(int n, double* y[], const double* x, int categories, int min_bucket,
                   double* improvement, double* split_point, int* directions, double node_risk,
                   const double* weights);
double poisson_pred(const double* y, const double* estimates);

int gini_init(int n, double* y[], int max_categories, char* message,
              const double* parameters, int* num_resp, int who, const double* weights);
void gini_eval(int n, double* y[], double* estimates, double* risk, const double* weights);
void gini_split(int n, double* y[], const double* x, int categories, int min_bucket,
                double* improvement, double* split_point, int* directions, double node_risk,
                const double* weights);
double gini_pred(const double* y, const double* estimates);

int user_split_init(int n, double* y[], int max_categories, char* message,
                    const double* parameters, int* num_resp, int who, const double* weights);
void user_split_eval(int n, double* y[], double* estimates, double* risk,
                     const double* weights);
void user_split(int n, double* y[], const double* x, int categories, int min_bucket,
                double* improvement, double* split_point, int* directions, double node_risk,
                const double* weights);
double user_split_pred(const double* y, const double* estimates);

// The category walk needs a buffer of max categories ints; anova_init
// allocates it, tests may hand their own.
void category_order_set_buffer(int* order);
void category_order_by_value(int c, const int* counts, double* values);
void category_order_all(int c, const int* counts);
int category_order_next();

// ---- surrogates, growing, complexity table ------------------------------

void find_surrogates(RpartNode* node, int first, int last);
void surrogate_agreement(int first, int last, const int* directions, const double* values,
                         const int* index, int categories, double left_weight,
                         double right_weight, double* agreement, double* split_point,
                         int* table, double* adjusted);

int grow_node(int k, RpartNode* node, double* sum_risk, int first, int last);
void find_primary_splits(RpartNode* node, int first, int last);
void split_node_rows(RpartNode* node, int k, int first, int last, int* left_count,
                     int* right_count);

void collect_cp_values(RpartNode* node, double parent_cp, RpartCpEntry* head);
RpartCpEntry* fill_cp_table(RpartNode* node, double parent_cp, int nsplit);
void cap_complexity(RpartNode* node, double parent_cp);
void cross_validate_tree(int xval, RpartCpEntry* head, const std::int32_t* groups,
                         int max_categories, char* message, const double* parameters,
                         int** saved_sorts);
void rundown(RpartNode* tree, int row, const double* thresholds, double* predictions,
             double* errors);
RpartNode* choose_child(const RpartNode* node, int row);

}  // namespace velmor::rstats
