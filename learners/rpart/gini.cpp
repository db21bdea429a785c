// The classification split method: the response is a class code 1..k; a
// node predicts the class of smallest expected loss under the priors and the
// loss matrix, and splits reduce the Gini or the information impurity of the
// class proportions under the priors altered by the loss.
#include <cmath>
#include <limits>

#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

namespace {

struct GiniState {
  int k = 0;                       // classes (set by the main tree's init)
  bool information = false;        // impurity: information, else Gini
  const double* prior = nullptr;   // k
  const double* loss = nullptr;    // k x k by column: loss[true + k * predicted]
  double* class_weight = nullptr;  // k: weighted rows of each class among init's rows
  double* factor = nullptr;        // k: prior_j / (class weight / total weight)
  double total_weight = 0;         // weighted rows among init's rows
  double* split_factor = nullptr;  // k: the factor of the priors altered by the loss
  // split scratch
  double* total = nullptr;         // k
  double* left = nullptr;          // k
  double* right = nullptr;         // k
  // categorical scratch: per category, rows, side, value, class weights
  int* count = nullptr;
  int* side = nullptr;
  double* value = nullptr;
  double* category_class = nullptr;  // categories x k, category after category
  double* category_size = nullptr;   // categories: altered weight of each category
};
VELMOR_RPART_STATE GiniState gini;

int class_of(const double* y) { return static_cast<int>(y[0]) - 1; }

// Impurity of one class share p of a group.
double class_impurity(double p) {
  if (gini.information) return p > 0 ? -p * std::log(p) : 0;
  return p * (1 - p);
}

// Size-weighted impurity of the two groups of a split: the sum over classes
// of size x I(p), each class's term rounded on its own, in one running sum,
// class by class, the left group's term before the right group's. The sizes
// are running sums of the rows' altered weights, as R's trees form them
// (they decide exact ties between cut points, variables and subsets).
double split_impurity(const double* left, double left_size, const double* right,
                      double right_size) {
  double impurity = 0;
  for (int j = 0; j < gini.k; ++j) {
    if (left_size > 0)
      impurity += left_size * class_impurity(gini.split_factor[j] * left[j] / left_size);
    if (right_size > 0)
      impurity += right_size * class_impurity(gini.split_factor[j] * right[j] / right_size);
  }
  return impurity;
}

// Share of the first class under the altered priors (0 for an empty group).
double first_class_share(const double* c) {
  double total = 0;
  for (int j = 0; j < gini.k; ++j) total += c[j] * gini.split_factor[j];
  return total > 0 ? c[0] * gini.split_factor[0] / total : 0;
}

// Mean class index (from 0) of a group under the altered priors, as the sum
// of each class's share times its index. The shares divide by the group's
// running size, as the impurity's do, so that two groups of exactly equal
// mean compare as R's trees compare them (0 for an empty group).
double mean_class(const double* c, double size) {
  if (!(size > 0)) return 0;
  double mean = 0;
  for (int j = 0; j < gini.k; ++j) mean += gini.split_factor[j] * c[j] / size * j;
  return mean;
}

// -1 when the lower group (left of a numeric point, or the group being
// walked) is to go left: the group of the smaller mean class goes left.
int lower_group_side(const double* lower, double lower_size, const double* upper,
                     double upper_size) {
  return mean_class(lower, lower_size) < mean_class(upper, upper_size) ? -1 : 1;
}

}  // namespace

int gini_init(int n, double* y[], int max_categories, char* message,
              const double* parameters, int* num_resp, int who, const double* weights) {
  if (who == 1) {
    // Codes index the class tables; the largest one sets the class count.
    double largest = 0;
    for (int i = 0; i < n; ++i) {
      double code = y[i][0];
      if (!(code >= 1 && code <= 1e6 && code == std::floor(code)))
        return rpart_refuse(message, "Invalid class code");
      if (code > largest) largest = code;
    }
    // Without rows there are no classes: the root is a leaf whose class is NaN.
    const int k = static_cast<int>(largest);
    const auto uk = static_cast<std::size_t>(k);
    gini.k = k;
    gini.prior = parameters;
    gini.loss = parameters + k;
    gini.information = parameters[k + k * k] == 2;
    gini.class_weight = static_cast<double*>(rpart_scratch_alloc(uk, sizeof(double)));
    gini.factor = static_cast<double*>(rpart_scratch_alloc(uk, sizeof(double)));
    gini.split_factor = static_cast<double*>(rpart_scratch_alloc(uk, sizeof(double)));
    gini.total = static_cast<double*>(rpart_scratch_alloc(uk, sizeof(double)));
    gini.left = static_cast<double*>(rpart_scratch_alloc(uk, sizeof(double)));
    gini.right = static_cast<double*>(rpart_scratch_alloc(uk, sizeof(double)));
    if (max_categories > 0) {
      auto c = static_cast<std::size_t>(max_categories);
      gini.count = static_cast<int*>(rpart_scratch_alloc(c, sizeof(int)));
      gini.side = static_cast<int*>(rpart_scratch_alloc(c, sizeof(int)));
      gini.value = static_cast<double*>(rpart_scratch_alloc(c, sizeof(double)));
      gini.category_class = static_cast<double*>(rpart_scratch_alloc(c * uk, sizeof(double)));
      gini.category_size = static_cast<double*>(rpart_scratch_alloc(c, sizeof(double)));
      category_order_set_buffer(static_cast<int*>(rpart_scratch_alloc(c, sizeof(int))));
    }
  }

  // The priors' factors come from all rows; a fold tree keeps them.
  if (who != 1) {
    *num_resp = gini.k + 2;
    return 0;
  }
  const int k = gini.k;
  for (int j = 0; j < k; ++j) gini.class_weight[j] = 0;
  double total_weight = 0;
  for (int i = 0; i < n; ++i) {
    gini.class_weight[class_of(y[i])] += weights[i];
    total_weight += weights[i];
  }
  gini.total_weight = total_weight;
  // Priors altered by the loss: prior_j times the loss of misclassifying
  // class j, normalised. Each class's altered prior and the normalising total
  // add every prior x loss term one by one, class by class, which rounds as
  // R's trees do (p x 1 + p x 3 need not equal p x 4).
  double altered_total = 0;
  for (int j = 0; j < k; ++j) {
    double altered = 0;
    for (int i = 0; i < k; ++i) {
      const double term = gini.prior[j] * gini.loss[j + k * i];
      altered += term;
      altered_total += term;
    }
    gini.split_factor[j] = altered;
  }
  for (int j = 0; j < k; ++j) {
    double w = gini.class_weight[j];
    // A class without rows here weighs nothing.
    // prior / (w / N): with the classes' own shares as priors this is
    // exactly 1, so a split that gains nothing has a complexity of exactly 0.
    const double share = w / total_weight;
    gini.factor[j] = w > 0 ? gini.prior[j] / share : 0;
    gini.split_factor[j] =
        w > 0 && altered_total > 0 ? gini.split_factor[j] / (altered_total * share) : 0;
  }
  *num_resp = k + 2;
  return 0;
}

void gini_eval(int n, double* y[], double* estimates, double* risk, const double* w) {
  const int k = gini.k;
  double* counts = estimates + 1;
  for (int j = 0; j < k; ++j) counts[j] = 0;
  if (n <= 0) {
    estimates[0] = std::numeric_limits<double>::quiet_NaN();
    estimates[k + 1] = 0;
    *risk = 0;
    return;
  }
  // The node's probability under the priors adds each row's weight x its
  // class's factor in row order, then divides by the total weight: R's
  // node probabilities equal this to the bit (summing the class counts'
  // terms instead differs in the last bits).
  double probability = 0;
  for (int i = 0; i < n; ++i) {
    counts[class_of(y[i])] += w[i];
    probability += w[i] * gini.factor[class_of(y[i])];
  }
  if (gini.total_weight > 0) probability /= gini.total_weight;

  int best_class = 0;
  double best = 0;
  for (int i = 0; i < k; ++i) {
    double expected = 0;
    for (int j = 0; j < k; ++j) expected += gini.loss[j + k * i] * counts[j] * gini.factor[j];
    if (i == 0 || expected < best) {
      best = expected;
      best_class = i;
    }
  }
  estimates[0] = best_class + 1;
  estimates[k + 1] = probability;
  *risk = best;
}

double gini_pred(const double* y, const double* estimates) {
  const int truth = class_of(y);
  const int predicted = static_cast<int>(estimates[0]) - 1;
  // The held-out error reads the matrix the other way round from the node's
  // risk (row = the predicted class), as R's cross-validated tables do; the
  // two agree for a symmetric loss.
  return gini.loss[predicted + gini.k * truth] * gini.factor[truth];
}

void gini_split(int n, double* y[], const double* x, int c, int b, double* improvement,
                double* split_point, int* table, double /*node_risk*/, const double* w) {
  const int k = gini.k;
  double* total = gini.total;
  double* left = gini.left;
  double* right = gini.right;
  for (int j = 0; j < k; ++j) total[j] = 0;
  // The node's size adds each row's altered weight in row order.
  double node_size = 0;
  for (int i = 0; i < n; ++i) {
    total[class_of(y[i])] += w[i];
    node_size += gini.split_factor[class_of(y[i])] * w[i];
  }
  const double parent = split_impurity(total, node_size, total, 0);

  if (c == 0) {
    double left_size = 0;
    double right_size = node_size;
    for (int j = 0; j < k; ++j) {
      left[j] = 0;
      right[j] = total[j];
    }
    double best = 0;
    int where = -1;
    int direction = -1;
    for (int i = 0; i < n - b; ++i) {
      int j = class_of(y[i]);
      left[j] += w[i];
      right[j] -= w[i];
      left_size += gini.split_factor[j] * w[i];
      right_size -= gini.split_factor[j] * w[i];
      if (x[i + 1] != x[i] && i + 1 >= b) {
        double v = parent - split_impurity(left, left_size, right, right_size);
        if (v > best) {
          best = v;
          where = i;
          direction = lower_group_side(left, left_size, right, right_size);
        }
      }
    }
    *improvement = best;
    if (where >= 0) {
      table[0] = direction;
      *split_point = (x[where] + x[where + 1]) * 0.5;
    }
    return;
  }

  double* per_class = gini.category_class;
  for (int j = 0; j < c; ++j) {
    gini.count[j] = 0;
    for (int m = 0; m < k; ++m) per_class[j * k + m] = 0;
  }
  double* category_size = gini.category_size;
  for (int j = 0; j < c; ++j) category_size[j] = 0;
  for (int i = 0; i < n; ++i) {
    int j = static_cast<int>(x[i]) - 1;
    gini.count[j]++;
    per_class[j * k + class_of(y[i])] += w[i];
    category_size[j] += gini.split_factor[class_of(y[i])] * w[i];
  }
  for (int j = 0; j < c; ++j) {
    gini.side[j] = gini.count[j] > 0 ? 1 : 0;
    gini.value[j] = gini.count[j] > 0 ? first_class_share(per_class + j * k) : 0;
  }
  // Two classes: the categories ordered by their share of the first class
  // hold the best split; otherwise every subset is tried.
  if (k == 2) category_order_by_value(c, gini.count, gini.value);
  else category_order_all(c, gini.count);

  for (int m = 0; m < k; ++m) {
    left[m] = 0;
    right[m] = total[m];
  }
  int left_rows = 0;
  int right_rows = n;
  double left_size = 0;
  double right_size = node_size;
  double best = 0;
  for (int j = category_order_next(); j < c; j = category_order_next()) {
    // The named category changes side.
    gini.side[j] = -gini.side[j];
    const double sign = gini.side[j] == -1 ? 1.0 : -1.0;
    const double* cc = per_class + j * k;
    for (int m = 0; m < k; ++m) {
      left[m] += sign * cc[m];
      right[m] -= sign * cc[m];
    }
    left_size += sign * category_size[j];
    right_size -= sign * category_size[j];
    left_rows += gini.side[j] == -1 ? gini.count[j] : -gini.count[j];
    right_rows = n - left_rows;
    if (left_rows >= b && right_rows >= b) {
      double v = parent - split_impurity(left, left_size, right, right_size);
      if (v > best) {
        best = v;
        // The walked group holds side -1; it goes left when it should.
        const int walked = lower_group_side(left, left_size, right, right_size);
        for (int m = 0; m < c; ++m) table[m] = -walked * gini.side[m];
      }
    }
  }
  *improvement = best;
}

}  // namespace velmor::rstats
