// The entry of the tree core and the matrices it hands back.
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

// Each array here comes from calloc through output_alloc, so free matches it, and free on null
// does nothing, so a record that was never filled can be released too.
void RpartCoreOutput::release() {
  std::free(where);
  std::free(cp);
  std::free(split_doubles);
  std::free(split_ints);
  std::free(node_doubles);
  std::free(node_ints);
  std::free(category_table);
  n = 0;
  where = nullptr;
  cp_columns = 0;
  cp_rows = 0;
  cp = nullptr;
  split_count = 0;
  split_doubles = nullptr;
  split_ints = nullptr;
  node_count = 0;
  num_resp = 0;
  node_doubles = nullptr;
  node_ints = nullptr;
  category_count = 0;
  max_categories = 0;
  category_table = nullptr;
  warning_count = 0;
  std::memset(message, 0, sizeof message);
}

namespace {

// Output arrays are plain C allocations owned by the output record.
template <typename T>
T* output_alloc(std::size_t count) {
  // A zero count becomes one element so a successful call never stores null; for example, n = 0
  // still gives a non-null where array. A null from calloc is only ever read as failure.
  if (count == 0) count = 1;
  void* p = std::calloc(count, sizeof(T));
  // rpart_error throws RpartJump, so callers never see null; arrays already stored in the record
  // are freed by rpart_core's release on failure.
  if (p == nullptr) rpart_error("out of memory");
  return static_cast<T*>(p);
}

// The output matrices are sized from these counts before anything is written, so they must match
// what fill_tree_matrices writes.
struct TreeCounts {
  int nodes = 0;
  int splits = 0;
  int categorical = 0;
};

bool is_output_leaf(const RpartNode* node) {
  return node->complexity <= rp.alpha || node->left == nullptr;
}

// This must walk the tree with the same leaf rule as fill_tree_matrices, or the counts will not
// match the rows filled.
void count_tree(const RpartNode* node, TreeCounts& counts) {
  ++counts.nodes;
  if (is_output_leaf(node)) return;
  for (const RpartSplit* lists : {node->primary, node->surrogate}) {
    for (const RpartSplit* s = lists; s != nullptr; s = s->next) {
      ++counts.splits;
      // Each categorical split takes one row of the category table.
      if (rp.categories[s->variable] > 0) ++counts.categorical;
    }
  }
  count_tree(node->left, counts);
  count_tree(node->right, counts);
}

// The row cursors are shared by the whole recursion, so nodes, splits and category rows are
// written in the order the walk reaches them.
struct FillState {
  RpartCoreOutput* out;
  double scale;  // 1 / root risk
  int node_row = 0;
  int split_row = 0;
  int category_row = 0;
};

// Writes one split list into the split rows; returns its length.
int fill_splits(const RpartSplit* list, bool surrogates, FillState& f) {
  RpartCoreOutput& out = *f.out;
  const int rows = out.split_count;
  int length = 0;
  for (const RpartSplit* s = list; s != nullptr; s = s->next, ++length) {
    int r = f.split_row;
    int c = rp.categories[s->variable];
    out.split_doubles[r] = s->improvement;
    if (c == 0) {
      out.split_doubles[rows + r] = s->split_point;
      out.split_ints[2 * rows + r] = s->directions[0];
    } else {
      // For a categorical split the second column holds the 1-based category_table row. In that
      // row, column j holds the direction of code j + 1, stored column after column.
      out.split_doubles[rows + r] = f.category_row + 1;
      out.split_ints[2 * rows + r] = c;
      for (int j = 0; j < c; ++j)
        out.category_table[j * out.category_count + f.category_row] = s->directions[j];
      ++f.category_row;
    }
    // Primary rows keep a zero third column because calloc zeroed it.
    if (surrogates) out.split_doubles[2 * rows + r] = s->adjusted_agreement;
    out.split_ints[r] = s->variable + 1;
    out.split_ints[rows + r] = s->count;
    ++f.split_row;
  }
  return length;
}

// Nodes are written in preorder (node, left subtree, right subtree) with heap numbers: root 1,
// children 2·id and 2·id + 1. node_ints columns are the id, the 1-based first split row (0 for a
// leaf), the primary count, the surrogate count, the row count, and the rows sent to neither
// child.
void fill_tree_matrices(const RpartNode* node, int id, FillState& f) {
  RpartCoreOutput& out = *f.out;
  const int rows = out.node_count;
  const int r = f.node_row;
  out.node_doubles[r] = node->risk;
  // Complexity is written relative to the root risk, like the cp table.
  out.node_doubles[rows + r] = node->complexity * f.scale;
  out.node_doubles[2 * rows + r] = node->sum_weights;
  for (int i = 0; i < rp.num_resp; ++i) out.node_doubles[(3 + i) * rows + r] = node->estimates[i];
  out.node_ints[r] = id;
  out.node_ints[4 * rows + r] = node->row_count;

  if (is_output_leaf(node)) {
    out.node_ints[rows + r] = 0;
    out.node_ints[2 * rows + r] = 0;
    out.node_ints[3 * rows + r] = 0;
    out.node_ints[5 * rows + r] = node->row_count;
    ++f.node_row;
    return;
  }
  out.node_ints[rows + r] = f.split_row + 1;
  out.node_ints[2 * rows + r] = fill_splits(node->primary, false, f);
  out.node_ints[3 * rows + r] = fill_splits(node->surrogate, true, f);
  // These are the rows the split passed to neither child; for example, 50 - 30 - 18 = 2. A leaf
  // counts all its rows here.
  out.node_ints[5 * rows + r] =
      node->row_count - node->left->row_count - node->right->row_count;
  ++f.node_row;
  fill_tree_matrices(node->left, 2 * id, f);
  fill_tree_matrices(node->right, 2 * id + 1, f);
}

// An option the core uses as an integer (truncated), refused when it has no
// int32 value.
int option_int(double value, const char* name) {
  // The bounds lie one past the int32 range, so every value that truncates into int32 passes; for
  // example, 2147483647.9 becomes 2147483647. NaN fails because both comparisons are false.
  if (!(value > -2147483649.0 && value < 2147483648.0))
    rpart_error("Invalid value for '%s'", name);
  return static_cast<int>(value);
}

// The part of a call that may leave early through RpartJump.
void run_core(const RpartCoreInput& in, RpartCoreOutput& out) {
  if (in.method < 1 || in.method > 4 || in.method > kRpartSplitMethodCount)
    rpart_error("Invalid value for 'method'");
  if (in.n < 0 || in.nvar < 1 || in.ny < 1) rpart_error("Invalid dimensions");
  // The poisson rows hold a time and an event count.
  if (in.method == 2 && in.ny < 2) rpart_error("Invalid dimensions");

  const int n = in.n;
  const int nvar = in.nvar;
  rp.n = n;
  rp.nvar = nvar;
  rp.categories = in.categories;
  rp.min_split = option_int(in.options[0], "minsplit");
  rp.min_bucket = option_int(in.options[1], "minbucket");
  rp.cp = in.options[2];
  // A list never holds more than one split per variable.
  int compete = option_int(in.options[3], "maxcompete");
  // The extra 1 is the chosen split itself, and competitors are capped at nvar. For example,
  // maxcompete 4 with nvar 3 gives 4, and maxcompete -1 gives 1.
  rp.max_primaries = (compete > 0 ? (compete < nvar ? compete : nvar) : 0) + 1;
  rp.max_surrogates = option_int(in.options[4], "maxsurrogate");
  rp.use_surrogates = option_int(in.options[5], "usesurrogate");
  rp.surrogate_style = option_int(in.options[6], "surrogatestyle");
  // Node numbers of depth 30 are the largest that fit an int32.
  if (!(in.options[7] >= 0 && in.options[7] <= 30)) rpart_error("Invalid value for 'maxdepth'");
  // A depth of d allows node numbers up to 2^d - 1; for example, depth 3 gives 7, which is nodes
  // 1..7 on three levels.
  rp.max_node = static_cast<int>(std::exp2(in.options[7])) - 1;
  rp.num_resp = 1;
  rp.improvement_scale = 0;
  rp.weights = in.weights;
  rp.costs = in.costs;
  rp.method = kRpartSplitMethods[in.method - 1];
  // The split scan needs at least one row on each side of a split.
  if (rp.min_bucket < 1) rpart_error("minbucket must be at least 1");

  const auto un = static_cast<std::size_t>(n);
  // x is column after column, so column i starts at i·n. y is row after row, so row i starts at
  // i·ny. The method interfaces take non-const row pointers, hence the const_cast.
  rp.xdata = static_cast<const double**>(rpart_scratch_alloc(nvar, sizeof(double*)));
  for (int i = 0; i < nvar; ++i) rp.xdata[i] = in.x + static_cast<std::size_t>(i) * un;
  rp.ydata = static_cast<double**>(rpart_scratch_alloc(un, sizeof(double*)));
  for (int i = 0; i < n; ++i)
    rp.ydata[i] = const_cast<double*>(in.y) + static_cast<std::size_t>(i) * in.ny;
  rp.tempvec = static_cast<int*>(rpart_scratch_alloc(un, sizeof(int)));
  rp.xtemp = static_cast<double*>(rpart_scratch_alloc(un, sizeof(double)));
  rp.ytemp = static_cast<double**>(rpart_scratch_alloc(un, sizeof(double*)));
  rp.wtemp = static_cast<double*>(rpart_scratch_alloc(un, sizeof(double)));
  rp.direction_scratch = static_cast<int*>(rpart_scratch_alloc(un, sizeof(int)));

  // Sort index: numeric variables by value (missing entries as 0, marked
  // negative), categorical ones in row order.
  rp.max_categories = 0;
  rp.sorts = static_cast<int**>(rpart_scratch_alloc(nvar, sizeof(int*)));
  for (int i = 0; i < nvar; ++i) {
    int c = rp.categories[i];
    if (c < 0) rpart_error("Invalid category count for variable %d", i + 1);
    const double* x = rp.xdata[i];
    rp.sorts[i] = static_cast<int*>(rpart_scratch_alloc(un, sizeof(int)));
    for (int k = 0; k < n; ++k) {
      // Non-finite values count as missing: the entry becomes -(k+1) with value 0, which rpart_row
      // turns back into k. For example, missing row 4 is stored as -5.
      if (std::isfinite(x[k])) {
        // Category tables are indexed by the code.
        if (c > 0 && !(x[k] >= 1 && x[k] <= c && x[k] == std::floor(x[k])))
          rpart_error("category code outside 1..%d for variable %d", c, i + 1);
        rp.tempvec[k] = k;
        rp.xtemp[k] = x[k];
      } else {
        rp.tempvec[k] = -(k + 1);
        rp.xtemp[k] = 0;
      }
    }
    // Only numeric variables are sorted; missing rows sort among the zeros. Categorical indices
    // stay in row order and only raise max_categories.
    if (c == 0) sort_with_index(0, n - 1, rp.xtemp, rp.tempvec);
    else if (c > rp.max_categories) rp.max_categories = c;
    std::memcpy(rp.sorts[i], rp.tempvec, un * sizeof(int));
  }
  int** saved_sorts = nullptr;
  // This copy of the sort indices is taken before grow_node runs and is handed to
  // cross_validate_tree.
  if (in.xval >= 2) {
    saved_sorts = static_cast<int**>(rpart_scratch_alloc(nvar, sizeof(int*)));
    for (int i = 0; i < nvar; ++i) {
      saved_sorts[i] = static_cast<int*>(rpart_scratch_alloc(un, sizeof(int)));
      std::memcpy(saved_sorts[i], rp.sorts[i], un * sizeof(int));
    }
  }

  const int maxcat = rp.max_categories;
  if (maxcat > 0) {
    rp.csplit = static_cast<int*>(rpart_scratch_alloc(maxcat, sizeof(int)));
    rp.left_count = static_cast<int*>(rpart_scratch_alloc(maxcat, sizeof(int)));
    rp.right_count = static_cast<int*>(rpart_scratch_alloc(maxcat, sizeof(int)));
    rp.left_weight = static_cast<double*>(rpart_scratch_alloc(maxcat, sizeof(double)));
    rp.right_weight = static_cast<double*>(rpart_scratch_alloc(maxcat, sizeof(double)));
  } else {
    rp.csplit = static_cast<int*>(rpart_scratch_alloc(1, sizeof(int)));
  }

  // This preset text is what a failure that writes no message of its own reports.
  std::snprintf(out.message, sizeof out.message, "unknown error");
  out.n = n;
  out.where = output_alloc<std::int32_t>(un);
  // which is the same array as out.where: every row starts in node 1, and node numbers recorded
  // during the call end up here. At the end they are replaced by output row numbers.
  rp.which = out.where;
  for (int i = 0; i < n; ++i) rp.which[i] = 1;
  double total_weight = 0;
  for (int i = 0; i < n; ++i) total_weight += in.weights[i];

  // A positive answer is a refusal whose text init already wrote into out.message, so the call
  // leaves with code 1.
  if (rp.method.init(n, rp.ydata, maxcat, out.message, in.parameters, &rp.num_resp, 1,
                     in.weights) > 0)
    throw RpartJump{1};

  RpartNode* root = rpart_new_node(true);
  root->row_count = n;
  root->sum_weights = total_weight;
  rp.method.eval(n, rp.ydata, root->estimates, &root->risk, in.weights);
  root->complexity = root->risk;
  // alpha must be set before grow_node, and is_output_leaf reads it. For example, cp 0.01 and root
  // risk 250 give alpha 2.5.
  rp.alpha = rp.cp * root->risk;

  double sum_risk = 0;
  grow_node(1, root, &sum_risk, 0, n);

  // The root's entry heads the list, so a root that never splits still gives a one-row table.
  auto* head = static_cast<RpartCpEntry*>(rpart_scratch_alloc(1, sizeof(RpartCpEntry)));
  head->cp = root->complexity;
  head->risk = root->risk;
  rp.num_unique_cp = 1;
  rp.cp_tail = head;
  if (root->left != nullptr) {
    collect_cp_values(root, root->complexity, head);
    fill_cp_table(root, root->complexity, 0);
    if (in.xval >= 2)
      cross_validate_tree(in.xval, head, in.groups, maxcat, out.message, in.parameters,
                          saved_sorts);
  }

  const double scale = 1 / root->risk;
  // The columns are cp, split count and risk, plus cross-validated risk and its deviation when
  // folds are used; all except the split count are divided by the root risk.
  out.cp_columns = in.xval >= 2 ? 5 : 3;
  out.cp_rows = rp.num_unique_cp;
  out.cp = output_alloc<double>(static_cast<std::size_t>(out.cp_rows) * out.cp_columns);
  {
    double* row = out.cp;
    for (const RpartCpEntry* e = head; e != nullptr; e = e->forward, row += out.cp_columns) {
      row[0] = e->cp * scale;
      row[1] = e->nsplit;
      row[2] = e->risk * scale;
      if (out.cp_columns == 5) {
        row[3] = e->xrisk * scale;
        row[4] = e->xstd * scale;
      }
    }
  }

  // The tree is counted first so each matrix is allocated at its exact size, then filled.
  TreeCounts counts;
  count_tree(root, counts);
  out.node_count = counts.nodes;
  out.split_count = counts.splits;
  out.category_count = counts.categorical;
  out.max_categories = maxcat;
  out.num_resp = rp.num_resp;
  out.node_doubles = output_alloc<double>(static_cast<std::size_t>(counts.nodes) *
                                          (3 + static_cast<std::size_t>(rp.num_resp)));
  out.node_ints = output_alloc<std::int32_t>(static_cast<std::size_t>(counts.nodes) * 6);
  out.split_doubles = output_alloc<double>(static_cast<std::size_t>(counts.splits) * 3);
  out.split_ints = output_alloc<std::int32_t>(static_cast<std::size_t>(counts.splits) * 3);
  // Without categorical splits the category table stays null.
  if (counts.categorical > 0)
    out.category_table = output_alloc<std::int32_t>(static_cast<std::size_t>(counts.categorical) *
                                                    static_cast<std::size_t>(maxcat));
  FillState fill{&out, scale};
  fill_tree_matrices(root, 1, fill);

  // The root came from scratch memory, so only its subtree and split lists are freed one by one
  // here; rpart_free_all frees the root later.
  free_subtree(root, false);

  // Each row's node number, looked up among the output rows; a node that was
  // pruned from the output sends the search to its parent.
  std::vector<std::pair<int, int>> rows_by_id(static_cast<std::size_t>(out.node_count));
  // Pairs of (node number, 1-based output row), sorted by node number for binary search.
  for (int j = 0; j < out.node_count; ++j) rows_by_id[j] = {out.node_ints[j], j + 1};
  std::sort(rows_by_id.begin(), rows_by_id.end());
  // A row's node may have been cut from the output by the alpha rule, so the search halves the
  // number (its parent under heap numbering) until a written node is found. For example, node 13
  // falls back to 6; if nothing is found, row 1 is used.
  for (int i = 0; i < n; ++i) {
    int k = rp.which[i];
    int row = 1;
    for (; k >= 1; k /= 2) {
      auto it = std::lower_bound(rows_by_id.begin(), rows_by_id.end(), std::pair<int, int>{k, 0});
      if (it != rows_by_id.end() && it->first == k) {
        row = it->second;
        break;
      }
    }
    out.where[i] = row;
  }
}

}  // namespace

std::int32_t rpart_core(const RpartCoreInput& in, RpartCoreOutput& out,
                        RpartCancelTest cancel, void* cancel_argument) {
  // Results from an earlier call are freed first, so the record holds only this call's output.
  out.release();
  // rpart_error writes its text through rp.message, which points into the output record.
  rp = RpartState{};
  rp.message = out.message;
  rp.message_size = sizeof out.message;
  rp.cancel = cancel;
  rp.cancel_argument = cancel_argument;
  rp.warning_count = 0;

  std::int32_t code = 0;
  try {
    run_core(in, out);
  } catch (const RpartJump& jump) {
    code = jump.code;
  } catch (const std::bad_alloc&) {
    std::snprintf(out.message, sizeof out.message, "out of memory");
    code = 1;
  } catch (...) {
    std::snprintf(out.message, sizeof out.message, "unknown error");
    code = 1;
  }
  // The warning count is read before the state and the tracked memory are reset.
  int warnings = rp.warning_count;
  rpart_free_all();
  // release also clears the message, so the text is saved and copied back, leaving only the reason
  // for failure.
  if (code != 0) {
    char message[sizeof out.message];
    std::memcpy(message, out.message, sizeof message);
    out.release();
    std::memcpy(out.message, message, sizeof message);
  } else {
    out.warning_count = warnings;
  }
  // The thread's state is reset so no pointers into freed memory or the caller's arrays outlive
  // the call.
  rp = RpartState{};
  return code;
}

}  // namespace velmor::rstats
