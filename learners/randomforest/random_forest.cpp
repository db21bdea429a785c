/*
 * Fits and applies a regression forest by driving the C core. The fit checks its inputs against
 * the core's 32-bit counts and sizes every node vector of the model to ntree × (2n + 1) slots. It
 * then centres y, turns x case-major and runs the grower under run_guarded, with the seeded R
 * stream installed as the thread's draw source; afterwards it moves node values and out-of-bag
 * predictions back by the centre. Prediction checks the model's sizes and tree links before the
 * core walks them, and GrowArgs and PredictArgs carry each call's arguments through the one
 * pointer a guarded routine takes.
 */
#include "learners/randomforest/random_forest.hpp"

#include <cstdint>
#include <limits>
#include <span>

#include "core/error.hpp"
#include "learners/randomforest/core.hpp"
#include "learners/randomforest/shim.hpp"
#include "rcompat/random.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/summary.hpp"

namespace velmor::forest {
namespace {

// Held as 64-bit so the limits below compare with the signed 64-bit sizes without wrapping.
constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();

// The fit's R stream is the thread's draw source while the core runs, and
// never longer, even when the call is left by an exception.
class DrawSource {
 public:
  // The lambda captures nothing, so it converts to the plain function pointer the shim takes, and
  // the stream travels as the context. The source is built outside run_guarded, so a fatal error's
  // longjmp, which lands in the guard, never skips its destructor.
  explicit DrawSource(r::RRandom& stream) {
    velmor_rf_set_rng([](void* s) { return static_cast<r::RRandom*>(s)->unif_rand(); }, &stream);
  }
  ~DrawSource() { velmor_rf_set_rng(nullptr, nullptr); }
  DrawSource(const DrawSource&) = delete;
  DrawSource& operator=(const DrawSource&) = delete;
};

// Every argument of the grower, as the fit sets it.
struct GrowArgs {
  const double* x;
  const double* y;
  // Must stay 0: the core's sampler fails on case weights after one draw.
  std::int32_t use_weights = 0;
  const double* weights;
  std::int32_t dims[2];
  std::int32_t sample_size;
  std::int32_t node_size;
  std::int32_t slots;
  std::int32_t ntree;
  std::int32_t mtry;
  std::int32_t importance_switches[3] = {0, 0, 1};
  const std::int32_t* n_categories;
  std::int32_t max_categories = 1;
  std::int32_t report_interval = 0;
  std::int32_t proximity = 0;
  std::int32_t oob_proximity = 0;
  std::int32_t bias_correction = 0;
  double* oob_prediction;
  double* importance;
  RandomForestModel* model;
  std::int32_t keep[2] = {1, 0};
  std::int32_t replace = 1;
  std::int32_t test_given = 0;
  std::int32_t n_test = 1;
  std::int32_t y_test_given = 0;
  std::int32_t* oob_count;
};

// The model's per-node vectors, tree_size and oob_mse are passed as the core's outputs and filled
// in place, so fit_random_forest must size them all before this runs.
void grow(void* argument) {
  GrowArgs& a = *static_cast<GrowArgs*>(argument);
  RandomForestModel& m = *a.model;
  // Outputs of switched-off options: the core never touches them.
  double unused_double[2] = {0.0, 0.0};
  std::int32_t unused_int = 0;
  velmor_rf_grow_forest(a.x, a.y, &a.use_weights, a.weights, a.dims, &a.sample_size, &a.node_size, &a.slots,
                        &a.ntree, &a.mtry, a.importance_switches, a.n_categories, &a.max_categories,
                        &a.report_interval, &a.proximity, &a.oob_proximity, &a.bias_correction, a.oob_prediction,
                        a.importance, unused_double, unused_double, unused_double, m.tree_size.data(),
                        m.node_status.data(), m.left_child.data(), m.right_child.data(), m.node_value.data(),
                        m.split_var.data(), m.split_value.data(), m.oob_mse.data(), a.keep, &a.replace,
                        &a.test_given, unused_double, &a.n_test, unused_double, &a.y_test_given, unused_double,
                        unused_double, unused_double, unused_double, a.oob_count, &unused_int);
}

struct PredictArgs {
  const RandomForestModel* model;
  const double* x;
  double* prediction;
  std::int32_t p;
  std::int32_t n;
  std::int32_t* terminal;
};

// The three switches passed as off disable per-tree predictions, proximities and kept node
// numbers, so their outputs can all point at one scalar; max_categories 1 matches the all-numeric
// variables.
void predict(void* argument) {
  PredictArgs& a = *static_cast<PredictArgs*>(argument);
  const RandomForestModel& m = *a.model;
  const std::int32_t max_categories = 1, off = 0;
  double unused_double = 0.0;
  velmor_rf_predict_forest(a.x, a.prediction, &a.p, &a.n, &m.ntree, m.left_child.data(), m.right_child.data(),
                           m.node_status.data(), &m.max_nodes, m.split_value.data(), m.node_value.data(),
                           m.split_var.data(), m.tree_size.data(), m.n_categories.data(), &max_categories, &off,
                           &unused_double, &off, &unused_double, &off, a.terminal);
}

// The core reads variable j of case i at j + i * p.
std::vector<double> case_major(const double* x, std::size_t n, std::size_t p) {
  // Example with n = 2, p = 3: case 0, variable 1 sits at x[0 + 1 * 2] = x[2] and moves to xt[1 +
  // 0 * 3] = xt[1].
  std::vector<double> xt(n * p);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t i = 0; i < n; ++i) xt[j + i * p] = x[i + j * n];
  }
  return xt;
}

// A walk down any tree of the model stays inside its slots and ends: the root
// and every daughter of a split node are split or terminal nodes, daughters
// lie after their parent within the tree, and split variables are the
// model's. A fitted model always passes; this keeps a model assembled or
// changed by hand from sending the core outside its arrays.
bool trees_are_walkable(const RandomForestModel& m) {
  const auto slots = static_cast<std::size_t>(m.max_nodes);
  const auto walkable = [&](std::size_t base, std::int32_t number) {
    // A 1-based number is walkable only inside 1..slots and only on a split or terminal slot, so a
    // walk never stops on an empty or to-grow slot.
    if (number < 1 || static_cast<std::size_t>(number) > slots) return false;
    const std::int32_t status = m.node_status[base + static_cast<std::size_t>(number) - 1];
    return status == VELMOR_RF_NODE_TERMINAL || status == VELMOR_RF_NODE_SPLIT;
  };
  for (std::size_t base = 0; base < m.node_status.size(); base += slots) {
    if (!walkable(base, 1)) return false;
    for (std::size_t k = 0; k < slots; ++k) {
      if (m.node_status[base + k] != VELMOR_RF_NODE_SPLIT) continue;
      // Requiring daughters numbered above their parent makes every step move forward, so a walk
      // ends within slots steps and cannot loop.
      const auto after = static_cast<std::int32_t>(k) + 1;  // the node's own 1-based number
      const std::int32_t left = m.left_child[base + k], right = m.right_child[base + k];
      // The split variable must be one of the model's p variables, since the core reads x at that
      // 1-based variable.
      const std::int32_t var = m.split_var[base + k];
      if (left <= after || right <= after || !walkable(base, left) || !walkable(base, right) || var < 1 ||
          static_cast<std::size_t>(var) > m.p) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

RandomForestModel fit_random_forest(const double* x, std::size_t x_len, const double* y, std::size_t y_len,
                                    std::size_t n, std::size_t p, std::int32_t ntree, std::int32_t mtry,
                                    std::int32_t nodesize, std::int32_t seed, std::optional<double> centre) {
  const auto sn = static_cast<std::int64_t>(n), sp = static_cast<std::int64_t>(p);
  if (sn < 1 || sp < 1 || x_len != n * p || y_len != n || x == nullptr || y == nullptr) {
    throw_error(VELMOR_E_INVALID_INPUT, "randomForest: the data matrix does not match its dimensions.",
                "randomForest:数据矩阵与其维数不符。");
  }
  // Keeping n below 2^30 keeps a tree's 2n + 1 slots inside int32: n = 2^30 - 1 gives exactly 2^31
  // - 1 slots.
  if (ntree < 1 || mtry < 1 || sn >= (std::int64_t{1} << 30) || mtry > sp || nodesize < 1) {
    throw_error(VELMOR_E_INVALID_PARAMS, "randomForest: invalid number of trees, mtry or node size.",
                "randomForest:树数、mtry 或节点大小无效。");
  }
  // The core counts in 32-bit integers: refuse what would wrap there, testing
  // without forming a product that could itself overflow.
  if (sp > kMaxInt32 / sn) {
    throw_error(VELMOR_E_INVALID_PARAMS,
                "randomForest: the data matrix is too large: n × p must not exceed 2147483647.",
                "randomForest:数据矩阵过大：n × p 不得超过 2147483647。");
  }
  const std::int64_t slots = 2 * sn + 1;
  // Example: n = 1000 gives 2001 slots per tree and allows at most 1073205 trees, so ntree ×
  // slots, the length of every node vector, fits in int32.
  if (ntree > kMaxInt32 / slots) {
    throw_error(VELMOR_E_INVALID_PARAMS,
                "randomForest: too many node slots: ntree × (2n + 1) must not exceed 2147483647.",
                "randomForest:节点槽过多：ntree × (2n + 1) 不得超过 2147483647。");
  }

  RandomForestModel model;
  model.p = p;
  model.ntree = ntree;
  model.max_nodes = static_cast<std::int32_t>(slots);
  const auto all_slots = static_cast<std::size_t>(slots * ntree);
  model.tree_size.assign(static_cast<std::size_t>(ntree), 0);
  model.node_status.assign(all_slots, 0);
  model.left_child.assign(all_slots, 0);
  model.right_child.assign(all_slots, 0);
  model.split_var.assign(all_slots, 0);
  model.node_value.assign(all_slots, 0.0);
  model.split_value.assign(all_slots, 0.0);
  model.n_categories.assign(p, 1);
  model.oob_mse.assign(static_cast<std::size_t>(ntree), 0.0);

  const double c = centre ? *centre : r::mean(std::span<const double>(y, n), false);
  std::vector<double> yc(n);
  // The core grows on the centred response; every node value is moved back by c after the run.
  for (std::size_t i = 0; i < n; ++i) yc[i] = y[i] - c;
  const std::vector<double> xt = case_major(x, n, p);
  std::vector<double> oob_running(n, 0.0);
  std::vector<std::int32_t> oob_count(n, 0);
  std::vector<double> importance(p, 0.0);
  const std::vector<double> weights(n, 1.0);

  // Value-initialising zeroes every member without a default, while the defaults in GrowArgs hold
  // the fixed options.
  GrowArgs args{};
  args.x = xt.data();
  args.y = yc.data();
  args.weights = weights.data();
  args.dims[0] = static_cast<std::int32_t>(n);
  args.dims[1] = static_cast<std::int32_t>(p);
  args.sample_size = static_cast<std::int32_t>(n);
  args.node_size = nodesize;
  args.slots = model.max_nodes;
  args.ntree = ntree;
  args.mtry = mtry;
  args.n_categories = model.n_categories.data();
  args.oob_prediction = oob_running.data();
  args.importance = importance.data();
  args.model = &model;
  args.oob_count = oob_count.data();

  r::RRandom stream(seed);
  {
    // The inner scope clears the draw source as soon as the grower returns or throws, before the
    // model is finished.
    DrawSource source(stream);
    run_guarded(grow, &args);
  }

  // Back on y's scale: empty slots, left at 0.0, end up holding the centre.
  for (double& v : model.node_value) v += c;
  // Cases never out of bag keep R's NA; with c = 10 and a running value of 2.5, a case out of bag
  // at least once gets 12.5.
  model.oob_prediction.assign(n, R_NaReal);
  for (std::size_t i = 0; i < n; ++i) {
    if (oob_count[i] >= 1) model.oob_prediction[i] = c + oob_running[i];
  }
  return model;
}

RandomForestModel fit_random_forest(const double* x, std::size_t x_len, const double* y, std::size_t y_len,
                                    std::size_t n, std::size_t p, std::int32_t ntree, std::int32_t mtry,
                                    std::int32_t nodesize, std::int32_t seed, double centre, bool centre_given) {
  return fit_random_forest(x, x_len, y, y_len, n, p, ntree, mtry, nodesize, seed,
                           centre_given ? std::optional<double>(centre) : std::nullopt);
}

std::vector<double> predict_random_forest(const RandomForestModel& model, const double* x, std::size_t x_len,
                                          std::size_t n) {
  // x_len must equal n × p; an empty request may pass a null x.
  if (static_cast<std::int64_t>(n) < 0 || x_len != n * model.p || (n > 0 && x == nullptr)) {
    throw_error(VELMOR_E_INVALID_INPUT, "randomForest: the prediction matrix does not match its dimensions.",
                "randomForest:预测矩阵与其维数不符。");
  }
  if (n == 0) return {};
  if (static_cast<std::int64_t>(n) > kMaxInt32) {
    throw_error(VELMOR_E_INVALID_PARAMS, "randomForest: too many rows to predict: n must not exceed 2147483647.",
                "randomForest:预测行数过多：n 不得超过 2147483647。");
  }
  // A model is only ever made whole by the fit; one whose vectors disagree
  // with its header would send the core outside them.
  const auto all_slots = static_cast<std::size_t>(model.ntree) * static_cast<std::size_t>(model.max_nodes);
  // The header must match the vectors the core indexes: every node vector ntree × max_nodes long,
  // one tree_size per tree, one n_categories per variable, and p small enough for the core's int32
  // count.
  if (model.ntree < 1 || model.max_nodes < 1 || model.p < 1 || model.p > static_cast<std::size_t>(kMaxInt32) ||
      model.tree_size.size() != static_cast<std::size_t>(model.ntree) || model.node_status.size() != all_slots ||
      model.left_child.size() != all_slots || model.right_child.size() != all_slots ||
      model.split_var.size() != all_slots || model.node_value.size() != all_slots ||
      model.split_value.size() != all_slots || model.n_categories.size() != model.p) {
    throw_error(VELMOR_E_INVALID_INPUT, "randomForest: the model is incomplete.", "randomForest:模型不完整。");
  }
  // Checked only after the sizes, since the walk indexes those vectors through max_nodes and p.
  if (!trees_are_walkable(model)) {
    throw_error(VELMOR_E_INVALID_INPUT, "randomForest: the model is incomplete.", "randomForest:模型不完整。");
  }

  std::vector<double> prediction(n, 0.0);
  const std::vector<double> xt = case_major(x, n, model.p);
  std::vector<std::int32_t> terminal(n, 0);
  PredictArgs args{&model, xt.data(), prediction.data(), static_cast<std::int32_t>(model.p),
                   static_cast<std::int32_t>(n), terminal.data()};
  run_guarded(predict, &args);
  return prediction;
}

}  // namespace velmor::forest
