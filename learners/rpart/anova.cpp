// The anova split method (numeric response) and the category walk that its
// categorical splits use.
#include <cmath>
#include <limits>

#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

namespace {

// Per-category scratch of the categorical split, allocated once per call.
struct AnovaScratch {
  int* count = nullptr;
  int* side = nullptr;
  double* mean = nullptr;
  double* weight = nullptr;
  double* sum = nullptr;
};
// One instance per process, filled by anova_init and reused by every categorical anova_split call.
VELMOR_RPART_STATE AnovaScratch anova;

// The category walk: ordered (by value) or all subsets (reflected Gray code).
struct CategoryWalk {
  // In ordered mode this holds category indices sorted by value; in all-subsets mode it holds one
  // state per category: 0 for empty, 1 or 2 for present.
  int* order = nullptr;
  bool all_subsets = false;
  // The index into order that the next ordered step reads; it is only used in ordered mode.
  int position = 0;
  int c = 0;
};
VELMOR_RPART_STATE CategoryWalk walk;

// Sum of y * w and of w, in row order.
void weighted_totals(int n, double* y[], const double* w, double* sum, double* weight) {
  double total = 0;
  double total_weight = 0;
  for (int i = 0; i < n; ++i) {
    total += *y[i] * w[i];
    total_weight += w[i];
  }
  *sum = total;
  *weight = total_weight;
}

}  // namespace

int anova_init(int /*n*/, double* /*y*/[], int max_categories, char* /*message*/,
               const double* /*parameters*/, int* num_resp, int who,
               const double* /*weights*/) {
  // Only the main tree's call (who 1) allocates the per-category buffers, so fold trees reuse
  // them; with no categorical variables nothing is allocated.
  if (who == 1 && max_categories > 0) {
    auto c = static_cast<std::size_t>(max_categories);
    anova.count = static_cast<int*>(rpart_scratch_alloc(c, sizeof(int)));
    anova.side = static_cast<int*>(rpart_scratch_alloc(c, sizeof(int)));
    anova.mean = static_cast<double*>(rpart_scratch_alloc(c, sizeof(double)));
    anova.weight = static_cast<double*>(rpart_scratch_alloc(c, sizeof(double)));
    anova.sum = static_cast<double*>(rpart_scratch_alloc(c, sizeof(double)));
    category_order_set_buffer(static_cast<int*>(rpart_scratch_alloc(c, sizeof(int))));
  }
  *num_resp = 1;
  return 0;
}

void anova_eval(int n, double* y[], double* estimates, double* risk, const double* w) {
  // An empty node has no mean, so it predicts NaN at zero risk.
  if (n <= 0) {
    estimates[0] = std::numeric_limits<double>::quiet_NaN();
    *risk = 0;
    return;
  }
  double total = 0;
  double total_weight = 0;
  weighted_totals(n, y, w, &total, &total_weight);
  double mean = total / total_weight;
  // The risk is the weighted sum of squares about the weighted mean.
  double ss = 0;
  for (int i = 0; i < n; ++i) {
    double d = *y[i] - mean;
    ss += d * d * w[i];
  }
  estimates[0] = mean;
  *risk = ss;
}

// Squared error of one held-out row against the node's mean.
double anova_pred(const double* y, const double* estimates) {
  double d = y[0] - estimates[0];
  return d * d;
}

void anova_split(int n, double* y[], const double* x, int c, int b, double* improvement,
                 double* split_point, int* table, double node_risk, const double* w) {
  double total = 0;
  double total_weight = 0;
  weighted_totals(n, y, w, &total, &total_weight);
  // Sums are centred on this mean, so the right sum is minus the left sum and a cut's
  // between-group sum of squares is left_sum²/left_weight + right_sum²/right_weight.
  double grand_mean = total / total_weight;

  if (c == 0) {
    if (n <= b) {
      *improvement = 0 / node_risk;
      return;
    }
    double left_weight = 0;
    double right_weight = total_weight;
    double left_sum = 0;
    double right_sum = 0;
    double best = 0;
    int where = 0;
    int direction = -1;
    // Stopping at n - b keeps at least b rows on the right; i + 1 >= b keeps b on the left, and a
    // cut falls only between differing neighbours.
    for (int i = 0; i < n - b; ++i) {
      left_weight += w[i];
      right_weight -= w[i];
      double t = (*y[i] - grand_mean) * w[i];
      left_sum += t;
      right_sum -= t;
      if (x[i + 1] != x[i] && i + 1 >= b) {
        // Example: y = 0 and 2 with unit weights gives mean 1, sums -1 and 1, v = 2; the node risk
        // is 2, so the improvement is 1.
        double v = left_sum * left_sum / left_weight + right_sum * right_sum / right_weight;
        if (v > best) {
          best = v;
          where = i;
          // The centred sums order the means, so the lower-mean side goes left (-1).
          direction = left_sum < right_sum ? -1 : 1;
        }
      }
    }
    *improvement = best / node_risk;
    // When no cut gains anything, table and split_point are left unwritten.
    if (best > 0) {
      table[0] = direction;
      *split_point = (x[where] + x[where + 1]) * 0.5;
    }
    return;
  }

  for (int j = 0; j < c; ++j) {
    anova.count[j] = 0;
    anova.weight[j] = 0;
    anova.sum[j] = 0;
  }
  for (int i = 0; i < n; ++i) {
    // Category codes 1..c index slots 0..c-1.
    int j = static_cast<int>(x[i]) - 1;
    anova.count[j]++;
    anova.weight[j] += w[i];
    anova.sum[j] = std::fma(*y[i] - grand_mean, w[i], anova.sum[j]);
  }
  for (int j = 0; j < c; ++j) {
    // Present categories start on the right (1); absent ones stay 0, so their table entry is 0.
    if (anova.count[j] > 0) {
      anova.side[j] = 1;
      anova.mean[j] = anova.sum[j] / anova.weight[j];
    } else {
      anova.side[j] = 0;
    }
  }
  // Walking categories in ascending mean finds the best split by moving one category left per
  // step.
  category_order_by_value(c, anova.count, anova.mean);

  double left_weight = 0;
  double right_weight = total_weight;
  double left_sum = 0;
  double right_sum = 0;
  int left_rows = 0;
  int right_rows = n;
  double best = 0;
  for (int j = category_order_next(); j < c; j = category_order_next()) {
    anova.side[j] = -1;
    left_rows += anova.count[j];
    right_rows -= anova.count[j];
    left_weight += anova.weight[j];
    right_weight -= anova.weight[j];
    left_sum += anova.sum[j];
    right_sum -= anova.sum[j];
    if (left_rows >= b && right_rows >= b) {
      double v = left_sum * left_sum / left_weight + right_sum * right_sum / right_weight;
      if (v > best) {
        best = v;
        // The group with the smaller mean goes left.
        int sign = left_sum / left_weight > right_sum / right_weight ? -1 : 1;
        for (int k = 0; k < c; ++k) table[k] = sign * anova.side[k];
      }
    }
  }
  *improvement = best / node_risk;
}

void category_order_set_buffer(int* order) { walk.order = order; }

// Insertion sort that also reorders values in place. Example: counts {2,0,3}, values {5,·,1} give
// order {1,2,0} and position 0, so next returns 2, then 0, then c.
void category_order_by_value(int c, const int* counts, double* values) {
  int* order = walk.order;
  walk.all_subsets = false;
  walk.c = c;
  order[0] = 0;
  int k = counts[0] == 0 ? 1 : 0;
  for (int j = 1; j < c; ++j) {
    double value = values[j];
    if (counts[j] == 0) {
      // Empty categories gather at the front, in code order.
      for (int i = j - 1; i >= k; --i) {
        order[i + 1] = order[i];
        values[i + 1] = values[i];
      }
      order[k] = j;
      values[k] = value;
      ++k;
    } else {
      int i = j - 1;
      while (i >= k && values[i] > value) {
        order[i + 1] = order[i];
        values[i + 1] = values[i];
        --i;
      }
      order[i + 1] = j;
      values[i + 1] = value;
    }
  }
  // Starting just before the first non-empty category skips the empty ones.
  walk.position = k - 1;
}

// This overwrites walk.order with per-category states, so it needs the buffer set by init.
void category_order_all(int c, const int* counts) {
  walk.all_subsets = true;
  walk.c = c;
  for (int i = 0; i < c; ++i) walk.order[i] = counts[i] != 0 ? 1 : 0;
}

int category_order_next() {
  int c = walk.c;
  if (!walk.all_subsets) {
    ++walk.position;
    return walk.position < c ? walk.order[walk.position] : c;
  }
  // Each call flips one category, like a reflected Gray code counter. The last category is never
  // flipped, so a subset and its complement are not both tried. Example: two present categories
  // yield 0, then c.
  for (int i = 0; i < c - 1; ++i) {
    if (walk.order[i] == 1) {
      walk.order[i] = 2;
      return i;
    }
    if (walk.order[i] == 2) walk.order[i] = 1;
  }
  return c;
}

}  // namespace velmor::rstats
