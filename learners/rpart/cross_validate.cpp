// The complexity table and its cross-validation.
#include <cmath>
#include <cstring>

#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

void collect_cp_values(RpartNode* node, double parent_cp, RpartCpEntry* head) {
  if (node->complexity > parent_cp) node->complexity = parent_cp;
  // The table goes no lower than alpha.
  double v = node->complexity > rp.alpha ? node->complexity : rp.alpha;
  if (node->left != nullptr) {
    collect_cp_values(node->left, v, head);
    collect_cp_values(node->right, v, head);
  }
  if (!(v < parent_cp)) return;

  RpartCpEntry* before = nullptr;
  RpartCpEntry* entry = head;
  for (; entry != nullptr; entry = entry->forward) {
    if (entry->cp == v) return;
    if (entry->cp < v) break;
    before = entry;
  }
  auto* added = static_cast<RpartCpEntry*>(rpart_scratch_alloc(1, sizeof(RpartCpEntry)));
  added->cp = v;
  added->back = before;
  added->forward = entry;
  before->forward = added;  // the head's cp is the largest, so `before` exists
  if (entry != nullptr) entry->back = added;
  else rp.cp_tail = added;
  ++rp.num_unique_cp;
}

RpartCpEntry* fill_cp_table(RpartNode* node, double parent_cp, int nsplit) {
  RpartCpEntry* e;
  if (node->left != nullptr) {
    // The left subtree's risks are added first: R's tables agree to the bit
    // only in this order.
    e = fill_cp_table(node->left, node->complexity, nsplit + 1);
    fill_cp_table(node->right, node->complexity, 0);
  } else {
    e = rp.cp_tail;
  }
  while (e != nullptr && e->cp < parent_cp) {
    e->risk += node->risk;
    e->nsplit += nsplit;
    e = e->back;
  }
  return e;
}

void cap_complexity(RpartNode* node, double parent_cp) {
  if (node->complexity > parent_cp) node->complexity = parent_cp;
  if (node->left != nullptr) {
    cap_complexity(node->left, node->complexity);
    cap_complexity(node->right, node->complexity);
  }
}

RpartNode* choose_child(const RpartNode* node, int row) {
  if (node->left == nullptr) return nullptr;
  const RpartSplit* primary = node->primary;
  int direction = 0;
  double value = rp.xdata[primary->variable][row];
  if (std::isfinite(value))
    direction = rpart_split_direction(primary, rp.categories[primary->variable], value);
  if (direction == 0) {
    if (rp.use_surrogates == 0) return nullptr;
    for (const RpartSplit* s = node->surrogate; s != nullptr; s = s->next) {
      value = rp.xdata[s->variable][row];
      if (!std::isfinite(value)) continue;
      direction = rpart_split_direction(s, rp.categories[s->variable], value);
      if (direction != 0) break;
    }
    if (direction == 0) {
      if (rp.use_surrogates < 2) return nullptr;
      direction = node->default_direction;
    }
  }
  return direction == -1 ? node->left : node->right;
}

void rundown(RpartNode* tree, int row, const double* thresholds, double* predictions,
             double* errors) {
  RpartNode* node = tree;
  const int m = rp.num_unique_cp;
  for (int i = 0; i < m; ++i) {
    while (thresholds[i] < node->complexity) {
      RpartNode* child = choose_child(node, row);
      if (child == nullptr) {
        // The row stops here: every smaller cp predicts with this node, and
        // its errors are this row's (R's own table reuses the previous held-out
        // row's errors here; its xpred.rpart predictions agree with these). With
        // use_surrogates 2 only a leaf has no child, and a leaf's complexity
        // never exceeds a threshold, so this is not reached; it would be counted.
        if (rp.use_surrogates >= 2) rpart_warning();
        for (; i < m; ++i) {
          predictions[i] = node->estimates[0];
          errors[i] = rp.method.pred(rp.ydata[row], node->estimates);
        }
        return;
      }
      node = child;
    }
    predictions[i] = node->estimates[0];
    errors[i] = rp.method.pred(rp.ydata[row], node->estimates);
  }
}

void cross_validate_tree(int xval, RpartCpEntry* head, const std::int32_t* groups,
                         int max_categories, char* message, const double* parameters,
                         int** saved_sorts) {
  const int n = rp.n;
  const int m = rp.num_unique_cp;
  double saved_alpha = rp.alpha;
  auto* saved_which = static_cast<int*>(rpart_tree_alloc(n, sizeof(int)));
  std::memcpy(saved_which, rp.which, static_cast<std::size_t>(n) * sizeof(int));
  auto* arrays = static_cast<double*>(rpart_tree_alloc(3 * static_cast<std::size_t>(m),
                                                       sizeof(double)));
  double* errors = arrays;
  double* predictions = arrays + m;
  double* thresholds = arrays + 2 * m;

  // Geometric means between neighbouring cp values; above the largest, 10x.
  thresholds[0] = 10 * head->cp;
  {
    RpartCpEntry* e = head;
    for (int i = 1; i < m; ++i) {
      thresholds[i] = std::sqrt(e->cp * e->forward->cp);
      e = e->forward;
    }
  }

  double total = 0;
  for (int i = 0; i < n; ++i) total += rp.weights[i];
  double old = total;

  // Folds after the last one that holds a row change nothing that is kept:
  // they grow a tree on every row and send none down it. They are skipped, so
  // a fold count far above the row count costs no more than the row count.
  int last_fold = 0;
  for (int i = 0; i < n; ++i)
    if (groups[i] > last_fold && groups[i] <= xval) last_fold = groups[i];

  for (int fold = 1; fold <= last_fold; ++fold) {
    int k = 0;
    for (int v = 0; v < rp.nvar; ++v) {
      k = 0;
      for (int pos = 0; pos < n; ++pos) {
        int entry = saved_sorts[v][pos];
        if (groups[rpart_row(entry)] != fold) rp.sorts[v][k++] = entry;
      }
    }

    int held_out = k;
    int kept = 0;
    double fold_weight = 0;
    for (int i = 0; i < n; ++i) {
      rp.which[i] = 1;
      if (groups[i] == fold) {
        rp.sorts[0][held_out++] = i;
      } else {
        rp.ytemp[kept] = rp.ydata[i];
        rp.wtemp[kept] = rp.weights[i];
        ++kept;
        fold_weight += rp.weights[i];
      }
    }

    double scale = fold_weight / old;
    for (int i = 0; i < m; ++i) thresholds[i] *= scale;
    rp.alpha *= scale;
    old = fold_weight;

    RpartNode* root = rpart_new_node();
    root->row_count = k;
    int num_resp = rp.num_resp;
    rp.method.init(k, rp.ytemp, max_categories, message, parameters, &num_resp, 2, rp.wtemp);
    rp.method.eval(k, rp.ytemp, root->estimates, &root->risk, rp.wtemp);
    root->complexity = root->risk;
    double sum_risk = 0;
    grow_node(1, root, &sum_risk, 0, k);
    cap_complexity(root, root->complexity);

    for (int pos = k; pos < n; ++pos) {
      int row = rp.sorts[0][pos];
      rundown(root, row, thresholds, predictions, errors);
      double w = rp.weights[row];
      RpartCpEntry* e = head;
      for (int j = 0; j < m; ++j, e = e->forward) {
        e->xrisk = std::fma(errors[j], w, e->xrisk);
        e->xstd = std::fma(errors[j] * errors[j], w, e->xstd);
      }
    }

    free_subtree(root, true);
    rpart_check_cancel();
  }

  for (RpartCpEntry* e = head; e != nullptr; e = e->forward)
    e->xstd = std::sqrt(e->xstd - e->xrisk * e->xrisk / total);

  rp.alpha = saved_alpha;
  std::memcpy(rp.which, saved_which, static_cast<std::size_t>(n) * sizeof(int));
  rpart_tree_free(saved_which);
  rpart_tree_free(arrays);
}

}  // namespace velmor::rstats
