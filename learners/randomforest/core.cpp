#include "learners/randomforest/core.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "learners/randomforest/shim.hpp"
#include "rcompat/singleton_sort.hpp"

// Nothing in this file may own a resource with a destructor: a fatal error
// leaves every frame at once through longjmp, and the guard frees the blocks.

namespace {

using std::int32_t;
using std::size_t;

// An index drawn among k choices: floor(u * k), the product in double.
int32_t draw_index(int32_t k) { return static_cast<int32_t>(velmor_rf_unif_rand() * k); }

// a * b + c as R's build on 64-bit Arm forms it in this code: one fused
// multiply-add. Which operations fuse decides bit equality with R, down to the
// outcome of ties. VELMOR_RF_UNFUSED (never set in the build) gives x86 R's
// separate operations, so that a test can compare with the R installed there.
inline double mul_add(double a, double b, double c) {
#ifdef VELMOR_RF_UNFUSED
  return a * b + c;
#else
  return std::fma(a, b, c);
#endif
}

// R's running mean: a = (m * a + y) / (m + 1).
double running_mean(const double* y, const int32_t* positions, int32_t first, int32_t count) {
  double a = 0.0;
  for (int32_t m = 0; m < count; ++m) {
    a = mul_add(static_cast<double>(m), a, y[positions[first + m] - 1]) / (m + 1);
  }
  return a;
}

void clear_int(int32_t* a, size_t n) { std::memset(a, 0, n * sizeof *a); }
void clear_double(double* a, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = 0.0;
}

// Scratch of the split search, taken once per tree: it holds nothing between
// nodes, and only the entries of the node being split are ever read.
struct SplitWork {
  double* x_node;     // the tried variable's values, by position
  double* y_node;     // the responses, by position
  double* sorted;     // x_node sorted over the node's range
  double* x_saved;    // x_node of the best variable so far
  int32_t* order;     // 1-based position numbers, moved with `sorted`
  int32_t* variables; // variables not yet tried at this node
};

struct Split {
  bool found;
  int32_t variable;  // 1-based
  double decrease;
  double point;
  int32_t last_left;  // last position of the left daughter
};

// Chooses the split of the node at positions first..last. The draws, the
// tie-breaking and the order of arithmetic are R's; see the notes inline.
Split find_best_split(const double* x, int32_t* positions, const double* y, int32_t p, int32_t sample_size,
                      int32_t first, int32_t last, int32_t mtry, double node_sum, int32_t node_count,
                      SplitWork& w) {
  Split best{false, -1, 0.0, 0.0, 0};
  double best_decrease = 0.0;
  double candidate = 0.0;  // kept across variables, as R does
  int32_t best_ties = 1;
  const double parent = node_sum * node_sum / node_count;
  for (int32_t j = 0; j < p; ++j) w.variables[j] = j;
  int32_t left_variables = p;

  for (int32_t attempt = 0; attempt < mtry; ++attempt) {
    double decrease = 0.0;
    const int32_t pick = draw_index(left_variables);
    const int32_t v = w.variables[pick];
    w.variables[pick] = w.variables[left_variables - 1];
    w.variables[left_variables - 1] = v;
    --left_variables;

    for (int32_t i = first; i <= last; ++i) {
      const size_t c = static_cast<size_t>(positions[i] - 1);
      w.x_node[i] = x[static_cast<size_t>(v) + c * static_cast<size_t>(p)];
      w.y_node[i] = y[c];
    }
    for (int32_t i = first; i <= last; ++i) {
      w.sorted[i] = w.x_node[i];
      w.order[i] = i + 1;
    }
    velmor_rf_sort_index(w.sorted, w.order, first + 1, last + 1);
    if (w.sorted[first] >= w.sorted[last]) continue;  // constant in the node: no more draws

    double left_sum = 0.0, right_sum = node_sum;
    int32_t left_count = 0, right_count = node_count;
    int32_t ties = 1;
    for (int32_t j = first; j < last; ++j) {
      const double yj = w.y_node[w.order[j] - 1];
      left_sum += yj;
      right_sum -= yj;
      ++left_count;
      --right_count;
      if (w.sorted[j] < w.sorted[j + 1]) {
        const double crit = (left_sum * left_sum / left_count + right_sum * right_sum / right_count) - parent;
        if (crit > decrease) {
          decrease = crit;
          candidate = (w.sorted[j] + w.sorted[j + 1]) * 0.5;
          ties = 1;
        }
        // The first strict improvement already counts as a tie: it costs a
        // draw, and the next equal gap replaces it with probability 1/3.
        if (crit == decrease) {
          ++ties;
          if (velmor_rf_unif_rand() < 1.0 / ties) {
            candidate = (w.sorted[j] + w.sorted[j + 1]) * 0.5;
            decrease = crit;
          }
        }
      }
    }
    const auto take = [&] {
      best_decrease = decrease;
      best.point = candidate;
      best.variable = v + 1;
      for (int32_t i = first; i <= last; ++i) w.x_saved[i] = w.x_node[i];
    };
    if (decrease > best_decrease) {
      take();
      best_ties = 1;
    }
    if (decrease == best_decrease) {
      ++best_ties;
      if (velmor_rf_unif_rand() < 1.0 / best_ties) take();
    }
  }

  best.decrease = best_decrease;
  if (best.variable == -1) return best;
  best.found = true;

  // Left cases first, then right ones, each in their current order. The order
  // array is free again and serves as the new position list.
  int32_t written = first;
  for (int32_t i = first; i <= last; ++i) {
    if (w.x_saved[i] <= best.point) w.order[written++] = positions[i];
  }
  const int32_t n_left = written - first;
  for (int32_t i = first; i <= last && written < sample_size; ++i) {
    if (w.x_saved[i] > best.point) w.order[written++] = positions[i];
  }
  int32_t last_left = n_left + first - 1;
  if (last_left < first) last_left = first;
  if (last_left >= last) last_left = last - 1;
  best.last_left = last_left;
  for (int32_t i = first; i <= last; ++i) positions[i] = w.order[i];
  return best;
}

// Grows one tree from the bootstrap sample into the given slots (the arrays
// start at the tree's first slot).
void grow_tree(const double* x, const double* y, int32_t p, int32_t sample_size, int32_t* left_daughter,
               int32_t* right_daughter, double* split_point, double* node_value, int32_t* node_status,
               int32_t slots, int32_t* tree_size, int32_t node_size, int32_t mtry, int32_t* split_var,
               double* importance, int32_t* var_used) {
  const size_t s = static_cast<size_t>(sample_size);
  int32_t* start = static_cast<int32_t*>(velmor_rf_calloc(slots, sizeof(int32_t)));
  int32_t* count = static_cast<int32_t*>(velmor_rf_calloc(slots, sizeof(int32_t)));
  int32_t* positions = static_cast<int32_t*>(velmor_rf_calloc(s, sizeof(int32_t)));
  SplitWork w{};
  w.x_node = static_cast<double*>(velmor_rf_calloc(s, sizeof(double)));
  w.y_node = static_cast<double*>(velmor_rf_calloc(s, sizeof(double)));
  w.sorted = static_cast<double*>(velmor_rf_calloc(s, sizeof(double)));
  w.x_saved = static_cast<double*>(velmor_rf_calloc(s, sizeof(double)));
  w.order = static_cast<int32_t*>(velmor_rf_calloc(s, sizeof(int32_t)));
  w.variables = static_cast<int32_t*>(velmor_rf_calloc(static_cast<size_t>(p), sizeof(int32_t)));

  clear_int(node_status, static_cast<size_t>(slots));
  clear_double(node_value, static_cast<size_t>(slots));
  for (int32_t i = 0; i < sample_size; ++i) positions[i] = i + 1;

  start[0] = 0;
  count[0] = sample_size;
  node_status[0] = VELMOR_RF_NODE_TOGROW;  // the root is searched whatever the node size
  node_value[0] = running_mean(y, positions, 0, sample_size);

  int32_t highest = 0;
  for (int32_t k = 0; k < slots - 2; ++k) {
    if (k > highest || highest >= slots - 2) break;
    if (node_status[k] != VELMOR_RF_NODE_TOGROW) continue;
    const int32_t first = start[k];
    const int32_t last = first + count[k] - 1;
    const double node_sum = node_value[k] * count[k];
    const Split split =
        find_best_split(x, positions, y, p, sample_size, first, last, mtry, node_sum, count[k], w);
    if (!split.found) {
      node_status[k] = VELMOR_RF_NODE_TERMINAL;
      continue;
    }
    split_var[k] = split.variable;
    split_point[k] = split.point;
    node_status[k] = VELMOR_RF_NODE_SPLIT;
    var_used[split.variable - 1] = 1;
    importance[split.variable - 1] += split.decrease;

    const int32_t daughters[2][2] = {{first, split.last_left - first + 1},
                                     {split.last_left + 1, last - split.last_left}};
    for (int32_t d = 0; d < 2; ++d) {
      const int32_t slot = highest + 1 + d;
      start[slot] = daughters[d][0];
      count[slot] = daughters[d][1];
      node_value[slot] = running_mean(y, positions, start[slot], count[slot]);
      node_status[slot] = count[slot] <= node_size ? VELMOR_RF_NODE_TERMINAL : VELMOR_RF_NODE_TOGROW;
    }
    left_daughter[k] = highest + 2;
    right_daughter[k] = highest + 3;
    highest += 2;
  }

  int32_t size = slots;
  for (int32_t k = 0; k < slots; ++k) {
    if (node_status[k] == 0) --size;
    if (node_status[k] == VELMOR_RF_NODE_TOGROW) node_status[k] = VELMOR_RF_NODE_TERMINAL;
  }
  *tree_size = size;

  velmor_rf_free(w.variables);
  velmor_rf_free(w.order);
  velmor_rf_free(w.x_saved);
  velmor_rf_free(w.sorted);
  velmor_rf_free(w.y_node);
  velmor_rf_free(w.x_node);
  velmor_rf_free(positions);
  velmor_rf_free(count);
  velmor_rf_free(start);
}

}  // namespace

extern "C" {

void velmor_rf_sort_index(double* values, int32_t* indices, int32_t first, int32_t last) {
  velmor::r::singleton_sort(values, indices, first, last);
}

void velmor_rf_draw_sample(int32_t n, int32_t sample_size, int32_t use_weights, int32_t replace,
                           const double* /*weights*/, int32_t* positions) {
  if (use_weights) {
    // R's weighted sampler makes one draw and then needs an interval search
    // that this build does not carry.
    (void)velmor_rf_unif_rand();
    velmor_rf_fatal("findInterval (weighted sampling) is not supported");
  }
  if (replace) {
    for (int32_t m = 0; m < sample_size; ++m) positions[m] = draw_index(n);
    return;
  }
  int32_t* list = static_cast<int32_t*>(velmor_rf_alloc(static_cast<size_t>(n), sizeof(int32_t)));
  for (int32_t i = 0; i < n; ++i) list[i] = i;
  int32_t live = n;
  for (int32_t m = 0; m < sample_size; ++m) {
    const int32_t r = draw_index(live);
    positions[m] = list[r];
    list[r] = list[live - 1];
    list[live - 1] = positions[m];
    --live;
  }
}

void velmor_rf_predict_tree(const double* x, int32_t n, int32_t p, const int32_t* left_daughter,
                            const int32_t* right_daughter, const int32_t* node_status, double* prediction,
                            const double* split_point, const double* node_value, const int32_t* split_var,
                            int32_t /*tree_size*/, const int32_t* n_categories, int32_t max_categories,
                            int32_t* terminal_nodes) {
  if (max_categories > 1) velmor_rf_fatal("categorical predictors are not supported");
  (void)n_categories;
  for (int32_t i = 0; i < n; ++i) {
    const double* xi = x + static_cast<size_t>(i) * static_cast<size_t>(p);
    int32_t k = 0;
    while (node_status[k] != VELMOR_RF_NODE_TERMINAL) {
      // A NaN fails the test and goes right.
      k = xi[split_var[k] - 1] <= split_point[k] ? left_daughter[k] - 1 : right_daughter[k] - 1;
    }
    prediction[i] = node_value[k];
    terminal_nodes[i] = k + 1;
  }
}

void velmor_rf_grow_forest(
    const double* x, const double* y, const int32_t* use_weights, const double* weights, const int32_t* dims,
    const int32_t* sample_size, const int32_t* node_size, const int32_t* slots, const int32_t* ntree,
    const int32_t* mtry, const int32_t* importance_switches, const int32_t* n_categories,
    const int32_t* max_categories, const int32_t* report_interval, const int32_t* proximity,
    const int32_t* /*oob_proximity*/, const int32_t* bias_correction, double* oob_prediction, double* importance,
    double* /*casewise_importance*/, double* /*importance_se*/, double* /*proximity_matrix*/, int32_t* tree_size,
    int32_t* node_status, int32_t* left_daughter, int32_t* right_daughter, double* node_value, int32_t* split_var,
    double* split_point, double* tree_error, const int32_t* keep, const int32_t* replace,
    const int32_t* test_given, const double* /*x_test*/, const int32_t* /*n_test*/, const double* /*y_test*/,
    const int32_t* /*y_test_given*/, double* /*test_prediction*/, double* /*test_proximity*/,
    double* /*test_error*/, double* /*bias_coefficients*/, int32_t* oob_count, int32_t* /*inbag*/) {
  const int32_t n = dims[0];
  const int32_t p = dims[1];
  const int32_t s = *sample_size;
  const int32_t m = *slots;
  const int32_t trees = *ntree;

  // The worker fits numeric regression forests only; the rest of R's options
  // are not carried and are refused rather than ignored.
  if (importance_switches[0] != 0) velmor_rf_fatal("permutation importance is not supported");
  if (importance_switches[1] != 0) velmor_rf_fatal("casewise importance is not supported");
  if (*proximity != 0) velmor_rf_fatal("proximity is not supported");
  if (*bias_correction != 0) velmor_rf_fatal("bias correction is not supported");
  if (*test_given != 0) velmor_rf_fatal("a test set is not supported");
  if (keep[1] != 0) velmor_rf_fatal("keeping in-bag counts is not supported");
  if (*max_categories > 1) velmor_rf_fatal("categorical predictors are not supported");
  for (int32_t j = 0; j < p; ++j) {
    if (n_categories[j] != 1) velmor_rf_fatal("categorical predictors are not supported");
  }
  (void)report_interval;  // nothing is ever printed

  const size_t sn = static_cast<size_t>(n), sp = static_cast<size_t>(p), ss = static_cast<size_t>(s);
  double* y_boot = static_cast<double*>(velmor_rf_alloc(ss, sizeof(double)));
  double* x_boot = static_cast<double*>(velmor_rf_alloc(ss * sp, sizeof(double)));
  double* tree_prediction = static_cast<double*>(velmor_rf_alloc(sn, sizeof(double)));
  int32_t* in_bag = static_cast<int32_t*>(velmor_rf_alloc(sn, sizeof(int32_t)));
  int32_t* terminal = static_cast<int32_t*>(velmor_rf_alloc(sn, sizeof(int32_t)));
  int32_t* var_used = static_cast<int32_t*>(velmor_rf_alloc(sp, sizeof(int32_t)));
  int32_t* drawn = static_cast<int32_t*>(velmor_rf_calloc(ss, sizeof(int32_t)));

  clear_double(oob_prediction, sn);
  clear_int(oob_count, sn);
  clear_double(importance, sp);

  for (int32_t t = 0; t < trees; ++t) {
    clear_int(in_bag, sn);
    clear_int(var_used, sp);
    velmor_rf_draw_sample(n, s, *use_weights, *replace, weights, drawn);
    for (int32_t k = 0; k < s; ++k) {
      const size_t c = static_cast<size_t>(drawn[k]);
      ++in_bag[c];
      y_boot[k] = y[c];
      std::memcpy(x_boot + static_cast<size_t>(k) * sp, x + c * sp, sp * sizeof(double));
    }

    const size_t offset = keep[0] != 0 ? static_cast<size_t>(t) * static_cast<size_t>(m) : 0;
    grow_tree(x_boot, y_boot, p, s, left_daughter + offset, right_daughter + offset, split_point + offset,
              node_value + offset, node_status + offset, m, tree_size + t, *node_size, *mtry, split_var + offset,
              importance, var_used);
    velmor_rf_predict_tree(x, n, p, left_daughter + offset, right_daughter + offset, node_status + offset,
                           tree_prediction, split_point + offset, node_value + offset, split_var + offset,
                           tree_size[t], n_categories, *max_categories, terminal);

    double error = 0.0;
    int32_t counted = 0;
    for (size_t i = 0; i < sn; ++i) {
      if (in_bag[i] == 0) {
        const int32_t before = oob_count[i];
        oob_count[i] = before + 1;
        oob_prediction[i] = mul_add(static_cast<double>(before), oob_prediction[i], tree_prediction[i]) /
                            oob_count[i];
      }
      if (oob_count[i] > 0) {
        ++counted;
        const double r = y[i] - oob_prediction[i];
        error = mul_add(r, r, error);
      }
    }
    tree_error[t] = error / counted;  // 0/0: NaN while no case has been out of bag
  }
  for (int32_t j = 0; j < p; ++j) importance[j] /= trees;
}

void velmor_rf_predict_forest(const double* x, double* prediction, const int32_t* p, const int32_t* n,
                              const int32_t* ntree, const int32_t* left_daughter, const int32_t* right_daughter,
                              const int32_t* node_status, const int32_t* slots, const double* split_point,
                              const double* node_value, const int32_t* split_var, const int32_t* tree_size,
                              const int32_t* n_categories, const int32_t* max_categories,
                              const int32_t* keep_tree_predictions, double* /*tree_predictions*/,
                              const int32_t* proximity, double* /*proximity_matrix*/, const int32_t* keep_nodes,
                              int32_t* terminal_nodes) {
  if (*keep_tree_predictions != 0) velmor_rf_fatal("keeping per-tree predictions is not supported");
  if (*proximity != 0) velmor_rf_fatal("proximity is not supported");
  if (*keep_nodes != 0) velmor_rf_fatal("keeping terminal nodes of every tree is not supported");
  const size_t sn = static_cast<size_t>(*n);
  double* tree_prediction = static_cast<double*>(velmor_rf_alloc(sn, sizeof(double)));
  clear_int(terminal_nodes, sn);
  for (int32_t t = 0; t < *ntree; ++t) {
    const size_t offset = static_cast<size_t>(t) * static_cast<size_t>(*slots);
    clear_double(tree_prediction, sn);
    velmor_rf_predict_tree(x, *n, *p, left_daughter + offset, right_daughter + offset, node_status + offset,
                           tree_prediction, split_point + offset, node_value + offset, split_var + offset,
                           tree_size[t], n_categories, *max_categories, terminal_nodes);
    for (size_t i = 0; i < sn; ++i) prediction[i] += tree_prediction[i];
  }
  for (size_t i = 0; i < sn; ++i) prediction[i] /= *ntree;
}

}  // extern "C"
