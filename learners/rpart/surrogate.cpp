// Surrogate splits: other variables' splits that best imitate a node's
// primary split, for rows that miss the primary variable.
#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

namespace {

// Scores a surrogate against the baseline of sending every row to the heavier side. With
// surrogate_style 0, the total and majority come from the primary split's left and right weights;
// otherwise they come from the rows that have a value of the surrogate variable. For example, with
// primary_left 6, primary_right 4 and best 8, agreement is 0.8, the majority share is 0.6 and
// adjusted is (0.8 - 0.6) / 0.4 = 0.5.
void score(double best, double primary_left, double primary_right, double left_weight,
           double right_weight, double* agreement, double* adjusted) {
  double total;
  double majority;
  if (rp.surrogate_style == 0) {
    total = primary_left + primary_right;
    majority = primary_left > primary_right ? primary_left : primary_right;
  } else {
    total = left_weight + right_weight;
    majority = left_weight > right_weight ? left_weight : right_weight;
  }
  *agreement = best / total;
  *adjusted = (*agreement - majority / total) / (1 - majority / total);
}

}  // namespace

// Records in rp.tempvec the side the primary split sends each row of the node to, with 0 for rows
// lacking the primary variable. It then scores every other variable against those sides and keeps
// the best ones as ranked surrogates. The direction buffer is shared scratch, so
// surrogate_agreement must read it before anything else overwrites it.
void find_surrogates(RpartNode* node, int first, int last) {
  const RpartSplit* primary = node->primary;
  int p = primary->variable;
  const int* index = rp.sorts[p];
  int* direction = rp.tempvec;  // per row

  for (int pos = first; pos < last; ++pos) {
    int j = index[pos];
    // Entries are negative for rows missing this variable; rpart_row recovers the row from them,
    // and such rows follow neither side.
    if (j < 0) direction[rpart_row(j)] = 0;
    else direction[j] = rpart_split_direction(primary, rp.categories[p], rp.xdata[p][j]);
  }

  double left = 0;
  double right = 0;
  for (int pos = first; pos < last; ++pos) {
    // Rows with direction 0 add to neither sum, so left and right are the weights actually sent by
    // the primary split.
    int j = rpart_row(index[pos]);
    if (direction[j] == -1) left += rp.weights[j];
    else if (direction[j] == 1) right += rp.weights[j];
  }
  // The heavier side wins, and a tie gives 0.
  node->default_direction = right > left ? 1 : (left > right ? -1 : 0);

  node->surrogate = nullptr;
  for (int i = 0; i < rp.nvar; ++i) {
    if (i == p) continue;
    int c = rp.categories[i];
    double agreement = 0;
    double adjusted = 0;
    double point = 0;
    surrogate_agreement(first, last, direction, rp.xdata[i], rp.sorts[i], c, left, right,
                        &agreement, &point, rp.csplit, &adjusted);
    // Written as a negation so that a NaN adjusted agreement is dropped along with any that is not
    // above zero.
    if (!(adjusted > 1e-10)) continue;
    // Returns nullptr when the candidate does not rank among the rp.max_surrogates kept so far, so
    // it is skipped.
    RpartSplit* s = insert_ranked_split(&node->surrogate, c, agreement, rp.max_surrogates);
    if (s == nullptr) continue;
    // For a surrogate the improvement slot holds its agreement.
    s->improvement = agreement;
    s->variable = i;
    s->count = 0;
    s->adjusted_agreement = adjusted;
    if (c == 0) {
      s->split_point = point;
      s->directions[0] = rp.csplit[0];
    } else {
      for (int k = 0; k < c; ++k) s->directions[k] = rp.csplit[k];
    }
  }
}

// Finds the one split of x that best reproduces the primary directions and returns its table and
// scores. For a continuous x, table[0] gives the side of the values below split_point. For a
// categorical x, table[c] gives the side of category c + 1, with 0 for an empty category. The
// agreement and adjusted scores stay 0 when no split beats the majority baseline or too few rows
// are counted.
void surrogate_agreement(int first, int last, const int* direction, const double* x,
                         const int* index, int categories, double primary_left,
                         double primary_right, double* agreement, double* split_point,
                         int* table, double* adjusted) {
  const double* w = rp.weights;
  *agreement = 0;
  *adjusted = 0;

  if (categories == 0) {
    // The node's rows with a value, in sort order, gathered once so that the
    // two passes below read contiguous memory.
    double* gx = rp.xtemp;
    double* gw = rp.wtemp;
    int* gd = rp.direction_scratch;
    int m = 0;
    for (int pos = first; pos < last; ++pos) {
      int j = index[pos];
      if (j < 0) continue;
      gx[m] = x[j];
      gw[m] = w[j];
      gd[m] = direction[j];
      ++m;
    }

    // Counts take rows of positive weight; weight sums take all rows.
    int left_count = 0;
    int right_count = 0;
    double left_weight = 0;
    double right_weight = 0;
    double running = 0;
    // Branch-free: a side a row is not on gets +0 added, which leaves the
    // sums (all >= 0) bit for bit as the conditional additions would.
    for (int k = m - 1; k >= 0; --k) {
      const bool left = gd[k] == -1;
      const bool right = gd[k] == 1;
      const bool counted = gw[k] > 0;
      left_count += left & counted;
      right_count += right & counted;
      left_weight += left ? gw[k] : 0.0;
      right_weight += right ? gw[k] : 0.0;
    }
    // The default split point is the smallest value, and the default direction is left.
    if (m > 0) running = gx[0];
    table[0] = -1;
    *split_point = running;
    // At least two rows of positive weight must have been sent by the primary split.
    if (left_count + right_count < 2) return;

    // Starting from the heavier side means a point is taken only when it strictly beats sending
    // every row the majority way.
    double best = left_weight > right_weight ? left_weight : right_weight;
    bool found = false;
    // Rows not yet passed (above the candidate point) and passed (below it).
    int ahead_left = left_count, ahead_right = right_count;
    double ahead_left_w = left_weight, ahead_right_w = right_weight;
    int passed_left = 0, passed_right = 0;
    double passed_left_w = 0, passed_right_w = 0;
    // Each candidate point lies between the last passed value and the current one. It is tried
    // before row k is moved to the passed side, and only when at least two counted rows are on
    // each side and the values differ. For example, with values 1, 2, 3, 4 sent L, L, R, R at
    // weight 1 each, at k = 2 below_left is 2 + 2 = 4 > 2. That gives point 2.5 with table[0] =
    // -1.
    for (int k = 0; k < m && ahead_left + ahead_right >= 2; ++k) {
      double value = gx[k];
      if (passed_left + passed_right >= 2 && value != running) {
        double point = (running + value) / 2;
        // The agreeing weight if values below the point go right: the right rows already passed
        // plus the left rows still ahead.
        double below_right = passed_right_w + ahead_left_w;
        if (below_right > best) {
          table[0] = 1;
          *split_point = point;
          best = below_right;
          found = true;
        } else {
          // This is the mirror case, with values below the point going left.
          double below_left = ahead_right_w + passed_left_w;
          if (below_left > best) {
            table[0] = -1;
            *split_point = point;
            best = below_left;
            found = true;
          }
        }
      }
      const bool left = gd[k] == -1;
      const bool right = gd[k] == 1;
      const bool counted = gw[k] > 0;
      const double wl = left ? gw[k] : 0.0;
      const double wr = right ? gw[k] : 0.0;
      passed_left += left & counted;
      ahead_left -= left & counted;
      passed_right += right & counted;
      ahead_right -= right & counted;
      passed_left_w += wl;
      ahead_left_w -= wl;
      passed_right_w += wr;
      ahead_right_w -= wr;
      running = value;
    }
    if (!found) return;
    score(best, primary_left, primary_right, left_weight, right_weight, agreement, adjusted);
    return;
  }

  int* left_count = rp.left_count;
  int* right_count = rp.right_count;
  double* left_weight = rp.left_weight;
  double* right_weight = rp.right_weight;
  for (int c = 0; c < categories; ++c) {
    left_count[c] = 0;
    right_count[c] = 0;
    left_weight[c] = 0;
    right_weight[c] = 0;
  }
  for (int pos = first; pos < last; ++pos) {
    int j = index[pos];
    if (j < 0) continue;
    // Categories are coded from 1, so category c + 1 uses slot c.
    int c = static_cast<int>(x[j]) - 1;
    if (direction[j] == -1) {
      if (w[j] > 0) ++left_count[c];
      left_weight[c] += w[j];
    } else if (direction[j] == 1) {
      if (w[j] > 0) ++right_count[c];
      right_weight[c] += w[j];
    }
  }
  double total_left = 0;
  double total_right = 0;
  for (int c = 0; c < categories; ++c) {
    total_left += left_weight[c];
    total_right += right_weight[c];
  }
  double best = 0;
  int agreeing = 0;
  int disagreeing = 0;
  // Each category goes to the side holding more of its primary weight. A tie goes to the side that
  // is heavier over the node, and a tie there goes right. Here best sums the agreeing weight.
  for (int c = 0; c < categories; ++c) {
    if (left_count[c] == 0 && right_count[c] == 0) {
      table[c] = 0;
    } else if (left_weight[c] > right_weight[c] ||
               (left_weight[c] == right_weight[c] && total_left > total_right)) {
      table[c] = -1;
      best += left_weight[c];
      agreeing += left_count[c];
      disagreeing += right_count[c];
    } else {
      table[c] = 1;
      best += right_weight[c];
      agreeing += right_count[c];
      disagreeing += left_count[c];
    }
  }
  // At least two counted rows must agree and two must disagree, or the scores stay 0.
  if (agreeing < 2 || disagreeing < 2) return;
  score(best, primary_left, primary_right, total_left, total_right, agreement, adjusted);
}

}  // namespace velmor::rstats
