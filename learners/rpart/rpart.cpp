// The rpart front end: checks and repairs, the used rows, the folds, the
// core call under the process-wide lock, and the result records.
#include "learners/rpart/rpart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "learners/rpart/rpart_core.hpp"

namespace velmor::rstats {

namespace {

// This is the variable name given to a leaf, and to any variable number outside 1..predictors.
constexpr const char* kLeaf = "<leaf>";

// Throws with "rpart: " before the English message and "rpart：" before the Chinese one.
[[noreturn]] void fail(std::int32_t status, const std::string& en, const std::string& zh) {
  throw_error(status, "rpart: " + en, "rpart：" + zh);
}

void warn(RpartResult& result, const char* en, const char* zh) {
  result.warnings.push_back(models::RWarning{en, zh});
}

// This cancel callback is handed to the core with the Context as its argument; it returns 1 when a
// cancel is pending.
int poll_context(void* argument) {
  return static_cast<Context*>(argument)->poll_cancel() ? 1 : 0;
}

// R's rpart.control: minsplit and minbucket from each other, then the
// repairs (warnings) and the refusals, in R's order.
struct Settings {
  std::int32_t minsplit, minbucket, maxcompete, xval, usesurrogate, surrogatestyle;
};

// With the defaults, minsplit 20 gives minbucket round(20 / 3) = 7, and minbucket 10 given alone
// gives minsplit 30. The repairs only warn and replace a value; the minbucket and maxdepth checks
// throw.
Settings settle_control(const RpartControl& control, RpartResult& result) {
  Settings s{};
  if (control.minsplit) {
    s.minsplit = *control.minsplit;
  } else if (control.minbucket) {
    // 3 * minbucket in 64 bits: a node can never hold more rows than an int32
    // counts, so a larger value means the same as the largest int32.
    const std::int64_t derived = 3 * std::int64_t{*control.minbucket};
    // E.g. minbucket 1e9 derives 3e9, which clamps to 2147483647.
    s.minsplit = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(derived, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
  } else {
    s.minsplit = 20;
  }
  // std::round rounds halves away from zero. E.g. minsplit 1 given alone yields minbucket 0, which
  // is refused below.
  s.minbucket = control.minbucket ? *control.minbucket
                                  : static_cast<std::int32_t>(std::round(s.minsplit / 3.0));
  // The split search needs a row on each side of every split.
  if (s.minbucket < 1)
    fail(VELMOR_E_INVALID_PARAMS,
         "'minbucket' must be at least 1 (minsplit " + std::to_string(s.minsplit) +
             ", minbucket " + std::to_string(s.minbucket) + ").",
         "'minbucket' 至少为 1（minsplit " + std::to_string(s.minsplit) + "，minbucket " +
             std::to_string(s.minbucket) + "）。");

  s.maxcompete = control.maxcompete;
  if (s.maxcompete < 0) {
    warn(result, "The value of 'maxcompete' supplied is < 0; the value 0 was used instead",
         "提供的 'maxcompete' 小于 0，已改用 0");
    s.maxcompete = 0;
  }
  s.xval = control.xval;
  if (s.xval < 0) {
    warn(result, "The value of 'xval' supplied is < 0; the value 0 was used instead",
         "提供的 'xval' 小于 0，已改用 0");
    s.xval = 0;
  }
  // maxdepth is refused, not repaired, outside 1..30.
  if (control.maxdepth > 30) fail(VELMOR_E_INVALID_PARAMS, "maximum depth is 30.", "最大深度为 30。");
  if (control.maxdepth < 1)
    fail(VELMOR_E_INVALID_PARAMS, "maximum depth must be at least 1.", "最大深度至少为 1。");
  s.usesurrogate = control.usesurrogate;
  if (s.usesurrogate < 0 || s.usesurrogate > 2) {
    warn(result,
         "The value of 'usesurrogate' supplied was out of range, the default value of 2 is "
         "used instead.",
         "提供的 'usesurrogate' 超出范围，已改用默认值 2。");
    s.usesurrogate = 2;
  }
  s.surrogatestyle = control.surrogatestyle;
  if (s.surrogatestyle < 0 || s.surrogatestyle > 1) {
    warn(result,
         "The value of 'surrogatestyle' supplied was out of range, the default value of 0 is "
         "used instead.",
         "提供的 'surrogatestyle' 超出范围，已改用默认值 0。");
    s.surrogatestyle = 0;
  }
  return s;
}

// Fold of each used row from R's sample.int(n): row k gets ((p_k - 1) mod xval) + 1.
std::vector<std::int32_t> draw_groups(std::int32_t n, std::int32_t xval,
                                      const r::SampleIntFn& sample_int) {
  // This is reached only when xval is not 0. Without a sampler, cross-validation is refused rather
  // than run without folds.
  if (!sample_int)
    fail(VELMOR_E_INTERNAL, "cross-validation needs the R random stream (sample.int).",
         "交叉验证需要 R 随机数流（sample.int）。");
  // sample_int is called once with (n, n); its size and the range 1..n of every value are checked
  // before use.
  std::vector<long long> p = sample_int(n, n);
  if (p.size() != static_cast<std::size_t>(n))
    fail(VELMOR_E_INTERNAL, "sample.int returned the wrong number of values.",
         "sample.int 返回的数值个数不对。");
  std::vector<std::int32_t> groups(p.size());
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (p[k] < 1 || p[k] > n)
      fail(VELMOR_E_INTERNAL, "sample.int returned an index out of range.",
           "sample.int 返回的下标越界。");
    // E.g. xval 10 and p_k 23 give (22 % 10) + 1 = fold 3.
    groups[k] = static_cast<std::int32_t>((p[k] - 1) % xval) + 1;
  }
  return groups;
}

// Copies the core's matrices into the result records.
void read_core_output(const RpartCoreOutput& o, const RpartData& data, RpartResult& result) {
  const auto name_of = [&](std::int32_t v) -> std::string {
    return v >= 1 && v <= static_cast<std::int32_t>(data.predictors.size())
               ? data.predictors[static_cast<std::size_t>(v - 1)].name
               : kLeaf;
  };

  // Five cp columns mean the core added the cross-validation columns; otherwise cv_error and
  // cv_std are NaN.
  result.has_xval = o.cp_columns == 5;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::int32_t r = 0; r < o.cp_rows; ++r) {
    // The cp table is row-major, with cp_columns values per row.
    const double* row = o.cp + static_cast<std::size_t>(r) * o.cp_columns;
    RpartCpRow c;
    c.cp = row[0];
    c.splits = static_cast<std::int32_t>(row[1]);
    c.relative_error = row[2];
    c.cv_error = result.has_xval ? row[3] : nan;
    c.cv_std = result.has_xval ? row[4] : nan;
    result.cp_table.push_back(c);
  }

  // The split and node matrices are column-major, so column c of row r sits at c * count + r.
  // Three int and three double columns are read for splits, and five int and four double columns
  // for nodes.
  const std::size_t ns = static_cast<std::size_t>(o.split_count);
  for (std::size_t r = 0; r < ns; ++r) {
    RpartSplitRow s;
    s.variable = name_of(o.split_ints[r]);
    s.count = o.split_ints[ns + r];
    s.levels_or_direction = o.split_ints[2 * ns + r];
    s.improvement = o.split_doubles[r];
    s.point_or_row = o.split_doubles[ns + r];
    s.adjusted_agreement = o.split_doubles[2 * ns + r];
    result.splits.push_back(std::move(s));
  }

  const std::size_t nn = static_cast<std::size_t>(o.node_count);
  for (std::size_t r = 0; r < nn; ++r) {
    RpartNodeRow node;
    node.id = o.node_ints[r];
    std::int32_t first = o.node_ints[nn + r];
    // first is the node's 1-based row in the split table, or 0 for a leaf. The ns check also
    // covers a tree with no splits at all.
    if (ns == 0 || first == 0) {
      node.variable = kLeaf;
    } else {
      node.variable = name_of(o.split_ints[first - 1]);
      std::int32_t primaries = o.node_ints[2 * nn + r];
      // The competitors are the primaries after the chosen one: 5 primaries give 4, while 0 or 1
      // give 0.
      node.competitors = (primaries > 1 ? primaries : 1) - 1;
      node.surrogates = o.node_ints[3 * nn + r];
    }
    node.count = o.node_ints[4 * nn + r];
    node.deviance = o.node_doubles[r];
    node.complexity = o.node_doubles[nn + r];
    node.weight = o.node_doubles[2 * nn + r];
    node.estimate = o.node_doubles[3 * nn + r];
    result.nodes.push_back(std::move(node));
  }

  const std::size_t nc = static_cast<std::size_t>(o.category_count);
  for (std::size_t r = 0; r < nc; ++r) {
    std::vector<std::int32_t> row(static_cast<std::size_t>(o.max_categories));
    // The category table is column-major with category_count rows; adding 2 maps the core's -1, 0
    // and +1 onto the codes of category_splits.
    for (std::size_t c = 0; c < row.size(); ++c) row[c] = o.category_table[c * nc + r] + 2;
    result.category_splits.push_back(std::move(row));
  }

  // These are the core's node positions, one per used row, n in all.
  result.node_of_row.assign(o.where, o.where + o.n);
}

}  // namespace

// Checks shapes, keeps the used rows, copies them into column arrays, settles the controls, draws
// the folds, runs the core and reads its output. Every refusal comes before the core runs, except
// the core's own failure and cancellation.
RpartResult rpart(const RpartData& data, const RpartControl& control,
                  const r::SampleIntFn& sample_int, Context* ctx) {
  RpartResult result;
  const auto& predictors = data.predictors;
  const std::size_t rows = data.y.size();
  if (predictors.empty())
    fail(VELMOR_E_INVALID_INPUT, "the model needs at least one predictor.",
         "模型至少需要一个解释变量。");
  for (const RpartPredictor& p : predictors) {
    if (p.values.size() != rows)
      fail(VELMOR_E_INVALID_INPUT,
           "predictor '" + p.name + "' has a different length from the response.",
           "解释变量 '" + p.name + "' 的长度与响应变量不同。");
  }
  if (!data.weights.empty() && data.weights.size() != rows)
    fail(VELMOR_E_INVALID_INPUT, "the weights have a different length from the response.",
         "权重的长度与响应变量不同。");
  // The core counts rows and cells in 32-bit integers.
  if (rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      predictors.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    fail(VELMOR_E_INVALID_INPUT, "the data have too many rows or predictors.",
         "数据的行数或解释变量过多。");

  // Used rows: a response and at least one predictor value.
  for (std::size_t i = 0; i < rows; ++i) {
    // A row is used when its response is not NaN and at least one predictor is not NaN; infinite
    // values count as present.
    if (std::isnan(data.y[i])) continue;
    for (const RpartPredictor& p : predictors) {
      if (!std::isnan(p.values[i])) {
        result.rows.push_back(static_cast<std::int64_t>(i));
        break;
      }
    }
  }
  const auto n = static_cast<std::int32_t>(result.rows.size());
  const std::size_t un = result.rows.size();

  std::vector<double> weights(un, 1.0);
  if (!data.weights.empty()) {
    for (std::size_t k = 0; k < un; ++k) {
      weights[k] = data.weights[static_cast<std::size_t>(result.rows[k])];
      // Weights are read and checked only for used rows.
      if (weights[k] < 0)
        fail(VELMOR_E_INVALID_INPUT, "negative weights are not allowed.", "不允许负权重。");
    }
  }

  std::vector<double> y(un);
  for (std::size_t k = 0; k < un; ++k) y[k] = data.y[static_cast<std::size_t>(result.rows[k])];
  // The matrix is column-major: variable v's values for the used rows start at v * un.
  std::vector<double> x(un * predictors.size());
  std::vector<std::int32_t> categories(predictors.size());
  for (std::size_t v = 0; v < predictors.size(); ++v) {
    const RpartPredictor& p = predictors[v];
    // A category count of zero or less marks a numeric variable.
    categories[v] = p.categories > 0 ? p.categories : 0;
    double* column = x.data() + v * un;
    for (std::size_t k = 0; k < un; ++k) {
      // NaN and infinite values are not checked. A finite categorical value must be a whole number
      // in 1..k, so with k = 3 both 0 and 2.5 are refused.
      double value = p.values[static_cast<std::size_t>(result.rows[k])];
      // The core indexes its category tables by the code.
      if (categories[v] > 0 && std::isfinite(value) &&
          !(value >= 1 && value <= categories[v] && value == std::floor(value)))
        fail(VELMOR_E_INVALID_INPUT,
             "predictor '" + p.name + "' has a value outside its categories 1.." +
                 std::to_string(categories[v]) + ".",
             "解释变量 '" + p.name + "' 的取值超出其类别 1.." + std::to_string(categories[v]) +
                 "。");
      column[k] = value;
    }
  }
  // Every variable costs 1, so find_primary_splits ranks improvements as the method reports them.
  std::vector<double> costs(predictors.size(), 1.0);

  const Settings s = settle_control(control, result);
  result.xval = s.xval;

  std::vector<std::int32_t> groups;
  if (s.xval != 0) groups = draw_groups(n, s.xval, sample_int);
  // Without cross-validation, groups holds a single 0, so in.groups still points at an element.
  if (groups.empty()) groups.push_back(0);

  double parameter = 0;
  RpartCoreInput in;
  in.n = n;
  in.nvar = static_cast<std::int32_t>(predictors.size());
  in.categories = categories.data();
  in.method = 1;
  in.options[0] = s.minsplit;
  in.options[1] = s.minbucket;
  in.options[2] = control.cp;
  in.options[3] = s.maxcompete;
  in.options[4] = control.maxsurrogate;
  in.options[5] = s.usesurrogate;
  in.options[6] = s.surrogatestyle;
  in.options[7] = control.maxdepth;
  in.parameters = &parameter;
  in.xval = s.xval;
  in.groups = groups.data();
  in.y = y.data();
  in.x = x.data();
  in.weights = weights.data();
  in.ny = 1;
  in.costs = costs.data();

  RpartCoreOutput out;
  std::int32_t code;
  // The core's state is per thread: calls on other threads may run meanwhile.
  code = ctx != nullptr ? rpart_core(in, out, poll_context, ctx) : rpart_core(in, out);
  // Core code 2 means a cancel reported through poll_context. Any other non-zero code raises a
  // computation error carrying the core's message.
  if (code == 2) throw Cancelled();
  if (code != 0) throw_error(VELMOR_E_COMPUTATION, std::string("rpart: ") + out.message,
                             std::string("rpart：") + out.message);

  // One warning is added per count in out.warning_count.
  for (std::int32_t i = 0; i < out.warning_count; ++i)
    warn(result, "rpart: a missing value could not be sent down the tree (rundown.c warning)",
         "rpart：某个缺失值无法沿树向下传递（rundown.c 警告）");
  read_core_output(out, data, result);
  return result;
}

// A null sampler becomes an empty function, so xval 0 still runs and any other xval is refused in
// draw_groups.
RpartResult rpart(const RpartData& data, const RpartControl& control, const r::SampleIntFn* sample_int,
                  Context* ctx) {
  static const r::SampleIntFn kNoSampler;
  return rpart(data, control, sample_int != nullptr ? *sample_int : kNoSampler, ctx);
}

namespace {

// The node of used row i; a position outside the nodes (a result that was
// built or changed by hand) is refused rather than read.
const RpartNodeRow& node_of(const RpartResult& fit, std::size_t i) {
  // node_of_row holds 1-based positions into nodes.
  std::int32_t position = fit.node_of_row[i];
  if (position < 1 || static_cast<std::size_t>(position) > fit.nodes.size())
    fail(VELMOR_E_INTERNAL, "a row's node lies outside the tree.", "某行所在的节点不在树中。");
  return fit.nodes[static_cast<std::size_t>(position - 1)];
}

}  // namespace

// Gives the node number of each used row, through node_of's range check.
std::vector<std::int32_t> RpartResult::leaf_nodes() const {
  std::vector<std::int32_t> ids(node_of_row.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = node_of(*this, i).id;
  return ids;
}

// Gives the fitted value of each used row, which is its node's estimate.
std::vector<double> RpartResult::fitted() const {
  std::vector<double> values(node_of_row.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = node_of(*this, i).estimate;
  return values;
}

}  // namespace velmor::rstats
