// Growing the tree: evaluate a node, search its splits, send its rows to the
// children and compute its complexity (the cp at which its split is pruned).
#include <cmath>
#include <cstring>

#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

namespace {

// A leaf reports its own risk as its subtree risk and takes rp.alpha as its complexity; its split
// lists and child pointers are cleared.
void make_leaf(RpartNode* node, double* sum_risk) {
  node->complexity = rp.alpha;
  *sum_risk = node->risk;
  node->left = nullptr;
  node->right = nullptr;
  node->primary = nullptr;
  node->surrogate = nullptr;
}

}  // namespace

// Grows node number k over positions first..last-1 of every sort index, writes the risk of its
// kept leaves to sum_risk and returns how many splits its subtree keeps. For k == 1 the caller
// must already have set risk and row_count. Other nodes arrive with complexity preset by the
// parent as a cap.
int grow_node(int k, RpartNode* node, double* sum_risk, int first, int last) {
  double tempcp;
  if (k > 1) {
    const int* index = rp.sorts[0];
    double total_weight = 0;
    for (int pos = first; pos < last; ++pos) {
      int j = rpart_row(index[pos]);
      rp.wtemp[pos - first] = rp.weights[j];
      rp.ytemp[pos - first] = rp.ydata[j];
      total_weight += rp.weights[j];
    }
    rp.method.eval(last - first, rp.ytemp, node->estimates, &node->risk, rp.wtemp);
    node->row_count = last - first;
    node->sum_weights = total_weight;
    // The cp starts capped by both the node's own risk and the parent's preset cap.
    tempcp = node->risk;
    if (tempcp > node->complexity) tempcp = node->complexity;
  } else {
    tempcp = node->risk;
  }

  // Rows of weight 0 and rows with missing values count towards min_split.
  if (node->row_count < rp.min_split || tempcp <= rp.alpha || k > rp.max_node) {
    make_leaf(node, sum_risk);
    return 0;
  }

  find_primary_splits(node, first, last);
  if (node->primary == nullptr) {
    make_leaf(node, sum_risk);
    return 0;
  }
  if (rp.max_surrogates >= 1) find_surrogates(node, first, last);
  else node->surrogate = nullptr;

  int nleft = 0;
  int nright = 0;
  // Marks rp.which with 2k or 2k + 1 and regroups every sort index so left rows fill
  // first..first+nleft-1 and right rows follow; rows sent nowhere lie past both ranges.
  split_node_rows(node, k, first, last, &nleft, &nright);

  double left_risk = 0;
  node->left = rpart_new_node();
  node->left->complexity = tempcp - rp.alpha;
  int left_splits = grow_node(2 * k, node->left, &left_risk, first, first + nleft);

  // The right child's cap is the risk drop per split over this split and the left subtree, raised
  // to at least the drop to the left child alone and held to at most this node's cap. E.g. risk
  // 100, left_risk 40, left_splits 2, left child risk 60: (100 - 40) / 3 = 20, direct 40, so 40.
  tempcp = (node->risk - left_risk) / (left_splits + 1);
  double direct = node->risk - node->left->risk;
  if (tempcp < direct) tempcp = direct;
  if (tempcp > node->complexity) tempcp = node->complexity;

  double right_risk = 0;
  node->right = rpart_new_node();
  node->right->complexity = tempcp - rp.alpha;
  int right_splits =
      grow_node(2 * k + 1, node->right, &right_risk, first + nleft, first + nleft + nright);

  // A child whose own complexity is below the joint one collapses first.
  auto joint = [&] {
    return (node->risk - (left_risk + right_risk)) / (left_splits + right_splits + 1);
  };
  tempcp = joint();
  // The child with the lower complexity is tested first. A child whose complexity is below the
  // joint value counts as a leaf (its own risk, no splits), and the joint value is recomputed.
  // Only these counts change; both subtrees stay attached.
  if (node->right->complexity > node->left->complexity) {
    if (tempcp > node->left->complexity) {
      left_risk = node->left->risk;
      left_splits = 0;
      tempcp = joint();
      if (tempcp > node->right->complexity) {
        right_risk = node->right->risk;
        right_splits = 0;
      }
    }
  } else if (tempcp > node->right->complexity) {
    right_risk = node->right->risk;
    right_splits = 0;
    tempcp = joint();
    if (tempcp > node->left->complexity) {
      left_risk = node->left->risk;
      left_splits = 0;
    }
  }
  node->complexity = joint();

  if (node->complexity <= rp.alpha) {
    // Not worth its cost: undo the split and take the rows back.
    free_subtree(node, false);
    *sum_risk = node->risk;
    const int* index = rp.sorts[0];
    // Every row in the range goes back to node k, undoing the marks of split_node_rows and of the
    // deeper calls.
    for (int pos = first; pos < last; ++pos) rp.which[rpart_row(index[pos])] = k;
    return 0;
  }
  *sum_risk = left_risk + right_risk;
  return left_splits + right_splits + 1;
}

// For each variable, gathers in sorted order the rows that have a value and positive weight, and
// asks rp.method.split for its best split. That split's improvement is divided by the variable's
// cost and ranked among at most rp.max_primaries in node->primary.
void find_primary_splits(RpartNode* node, int first, int last) {
  node->primary = nullptr;
  for (int i = 0; i < rp.nvar; ++i) {
    const int* index = rp.sorts[i];
    const double* x = rp.xdata[i];
    int c = rp.categories[i];
    int m = 0;
    for (int pos = first; pos < last; ++pos) {
      int j = index[pos];
      if (j >= 0 && rp.weights[j] > 0) {
        rp.xtemp[m] = x[j];
        rp.ytemp[m] = rp.ydata[j];
        rp.wtemp[m] = rp.weights[j];
        ++m;
      }
    }
    // A numeric variable whose first and last sorted values match cannot split.
    if (m == 0 || (c == 0 && rp.xtemp[0] == rp.xtemp[m - 1])) continue;

    double improvement = 0;
    double point = 0;
    rp.method.split(m, rp.ytemp, rp.xtemp, c, rp.min_bucket, &improvement, &point, rp.csplit,
                    node->risk, rp.wtemp);
    if (improvement > rp.improvement_scale) rp.improvement_scale = improvement;
    // rp.improvement_scale holds the largest improvement seen so far. Anything not above 1e-10 of
    // it, NaN included, is dropped; e.g. a scale of 50 drops improvements up to 5e-9.
    if (!(improvement > rp.improvement_scale * 1e-10)) continue;
    improvement /= rp.costs[i];

    RpartSplit* s = insert_ranked_split(&node->primary, c, improvement, rp.max_primaries);
    if (s == nullptr) continue;
    s->improvement = improvement;
    s->variable = i;
    s->split_point = point;
    s->count = m;
    if (c == 0) {
      s->directions[0] = rp.csplit[0];
    } else {
      for (int k = 0; k < c; ++k) s->directions[k] = rp.csplit[k];
    }
  }
}

// Works in three passes: the primary split, then rows missing its variable by the first surrogate
// able to place them, then leftovers by default_direction.
void split_node_rows(RpartNode* node, int k, int first, int last, int* left_count,
                     int* right_count) {
  const RpartSplit* primary = node->primary;
  int p = primary->variable;
  int c = rp.categories[p];
  const int* index = rp.sorts[p];
  int left_id = 2 * k;
  int right_id = 2 * k + 1;
  int nl = 0;
  int nr = 0;
  int pending = 0;

  for (int pos = first; pos < last; ++pos) {
    int j = index[pos];
    if (j < 0) {
      ++pending;
      continue;
    }
    int direction = rpart_split_direction(primary, c, rp.xdata[p][j]);
    // A numeric split sends anything but -1 to the right. A categorical row with direction 0 keeps
    // id k and counts for neither child.
    if (direction == -1) {
      rp.which[j] = left_id;
      ++nl;
    } else if (direction == 1 || c == 0) {
      rp.which[j] = right_id;
      ++nr;
    }
  }

  if (pending > 0 && rp.use_surrogates > 0) {
    for (int pos = first; pos < last; ++pos) {
      int entry = index[pos];
      if (entry >= 0) continue;
      int j = rpart_row(entry);
      for (RpartSplit* s = node->surrogate; s != nullptr; s = s->next) {
        double value = rp.xdata[s->variable][j];
        if (!std::isfinite(value)) continue;
        int direction = rpart_split_direction(s, rp.categories[s->variable], value);
        if (direction == 0) continue;
        if (direction == -1) {
          rp.which[j] = left_id;
          ++nl;
        } else {
          rp.which[j] = right_id;
          ++nr;
        }
        ++s->count;
        --pending;
        break;
      }
    }
  }

  // Only with use_surrogates == 2 do rows that no surrogate placed follow default_direction;
  // otherwise they stay at k.
  if (pending > 0 && rp.use_surrogates == 2 && node->default_direction != 0) {
    int target = node->default_direction == -1 ? left_id : right_id;
    for (int pos = first; pos < last; ++pos) {
      int entry = index[pos];
      if (entry >= 0) continue;
      int j = rpart_row(entry);
      if (rp.which[j] != k) continue;  // a surrogate sent it
      rp.which[j] = target;
      if (target == left_id) ++nl;
      else ++nr;
    }
  }

  // Keep every sort index in order: left rows, then right rows, then the rows
  // that stay, each group in its previous order.
  int* held = rp.tempvec;
  const int length = last - first;
  for (int i = 0; i < rp.nvar; ++i) {
    int* sort = rp.sorts[i];
    // Each sort gets a stable three-way partition: ids L R S L become L L R S, so each child's
    // rows stay sorted. held needs room for last - first entries.
    std::memcpy(held, sort + first, static_cast<std::size_t>(length) * sizeof(int));
    int to_left = first;
    int to_right = first + nl;
    int to_stay = first + nl + nr;
    for (int h = 0; h < length; ++h) {
      int entry = held[h];
      int id = rp.which[rpart_row(entry)];
      if (id == left_id) sort[to_left++] = entry;
      else if (id == right_id) sort[to_right++] = entry;
      else sort[to_stay++] = entry;
    }
  }
  *left_count = nl;
  *right_count = nr;
}

}  // namespace velmor::rstats
