/*
 * Forms the class vectors and zones on which the q and p of a lisp window are measured, and passes
 * each to gd::gd_q_lisp. One variable becomes quantile classes through class_breaks and
 * codes_from_breaks. Two variables become crossed classes through interaction_codes, and all
 * variables together become the leaves of an rpart tree through rpart_zones. The local_* entry
 * points return q 0 and p 1 whenever the codes cannot be formed, and sanitize_q_p replaces any
 * non-finite q or p from the detector. Both the joined labels and the leaf numbers are ordered as
 * text by collate_underscore_first.
 */
#include "methods/lisp/local_measures.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "core/error.hpp"
#include "learners/rpart/rpart.hpp"
#include "rcompat/order.hpp"
#include "rcompat/random.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::methods::lisp {
namespace {

[[noreturn]] void throw_classes_differ_in_length() {
  throw_error(VELMOR_E_INTERNAL, "The two class vectors of a pair differ in length.",
              "变量对的两个分类向量长度不同。");
}

[[noreturn]] void throw_names_differ() {
  throw_error(VELMOR_E_INTERNAL, "The variables and their names differ in number.",
              "变量与变量名的个数不同。");
}

// rpart's leaf list covers only the rows it used; numbering zones against a
// list of another length would give rows the zone of another row.
[[noreturn]] void throw_leaves_differ_in_length(std::size_t leaves, std::size_t rows) {
  throw_error(VELMOR_E_INTERNAL,
              "The regression tree placed " + std::to_string(leaves) + " of " + std::to_string(rows) +
                  " rows in leaves.",
              "回归树只把 " + std::to_string(rows) + " 行中的 " + std::to_string(leaves) + " 行放入叶节点。");
}

// Labels "1".."K" of a class vector, so that crossed labels read "a_b".
gd::Velmor as_stratification(std::span<const std::int32_t> codes, std::int32_t K) {
  gd::Velmor s;
  s.codes.assign(codes.begin(), codes.end());
  s.K = K;
  // The labels run "1".."K" whether or not every code occurs; a negative K yields no labels.
  s.labels.reserve(static_cast<std::size_t>(std::max(K, 0)));
  for (std::int32_t c = 1; c <= K; ++c) s.labels.push_back(std::to_string(c));
  return s;
}

}  // namespace

bool class_breaks(std::span<const double> values, std::int32_t k, std::vector<double>& breaks) {
  // There are k + 1 evenly spaced probabilities; for example, k = 4 gives 0, .25, .5, .75 and 1.
  const std::vector<double> probs = r::seq_default_length_out(0.0, 1.0, static_cast<double>(k) + 1.0);
  // Tied quantiles are merged, so heavy ties can leave fewer classes than k.
  breaks = r::unique(r::quantile7(values, probs, true));
  // Two or fewer breaks form at most one class, so the min, median and max are tried instead.
  if (breaks.size() <= 2) {
    // An empty or constant vector returns here, which guarantees that values[0] exists below.
    if (r::unique(values).size() <= 1) return false;
    double lo = values[0], hi = values[0];
    for (const double v : values) {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    const std::vector<double> three{lo, r::median(values, false), hi};
    breaks = r::unique(three);
    // If the median equals the min or the max, the fallback also gives one class and fails.
    if (breaks.size() <= 2) return false;
  }
  // The breaks are sorted so that the caller receives them ascending, as the header promises.
  std::sort(breaks.begin(), breaks.end());
  return true;
}

void codes_from_breaks(std::span<const double> values, std::span<const double> breaks,
                       std::vector<std::int32_t>& codes, std::int32_t& K) {
  codes = r::bincode(values, breaks, true, true);
  // The number of classes is one fewer than the number of breaks; for example, 5 breaks give codes
  // 1..4.
  K = static_cast<std::int32_t>(breaks.size()) - 1;
}

bool class_codes(std::span<const double> values, std::int32_t k, std::vector<std::int32_t>& codes,
                 std::int32_t& K) {
  std::vector<double> breaks;
  if (!class_breaks(values, k, breaks)) return false;
  codes_from_breaks(values, breaks, codes, K);
  return true;
}

void interaction_codes(std::span<const std::int32_t> a, std::int32_t K_a, std::span<const std::int32_t> b,
                       std::int32_t K_b, std::vector<std::int32_t>& codes, std::int32_t& L) {
  if (a.size() != b.size()) throw_classes_differ_in_length();
  // The codes fit arithmetically here: a = 2, b = 3 gives 18 + 3 − 9 = 12, and the range runs from
  // 1 (a = b = 1) up to 9·K_a; NA in either vector gives NA.
  if (K_a <= 9 && K_b <= 9) {
    std::vector<std::int32_t> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      out[i] = a[i] == na_integer || b[i] == na_integer ? na_integer : a[i] * 9 + b[i] - 9;
    }
    codes = std::move(out);
    L = K_a * 9;
    return;
  }
  gd::Velmor joint = gd::paste_velmor(as_stratification(a, K_a), as_stratification(b, K_b),
                                      collate_underscore_first);
  codes = std::move(joint.codes);
  L = joint.K;
}

bool collate_underscore_first(const std::string& s, const std::string& t) {
  const std::size_t common = std::min(s.size(), t.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto cs = static_cast<unsigned char>(s[i]);
    const auto ct = static_cast<unsigned char>(t[i]);
    if (cs == ct) continue;
    // At the first differing byte, s comes first when its byte is '_' or smaller, unless t's byte
    // is '_'; so "1_2" sorts before "10", and "10" does not sort before "1_2".
    return (cs == '_' || cs < ct) && ct != '_';
  }
  // With a common prefix, the shorter string comes first.
  return s.size() < t.size();
}

bool rpart_zones(std::span<const double> y, const std::vector<std::span<const double>>& xs,
                 const std::vector<std::string>& names, std::int32_t xval, int seed,
                 std::vector<std::int32_t>& zones, std::int32_t& L, Context* context) {
  if (xs.size() != names.size()) throw_names_differ();
  rstats::RpartData data;
  data.y = y;
  data.predictors.reserve(xs.size());
  for (std::size_t v = 0; v < xs.size(); ++v) data.predictors.push_back({names[v], xs[v], 0});
  rstats::RpartControl control;
  control.cp = 0.01;
  control.maxcompete = 4;
  control.maxsurrogate = 5;
  control.usesurrogate = 2;
  control.xval = xval;
  control.surrogatestyle = 0;
  control.maxdepth = 30;
  // Only the leaves are read: competitors never move a row, and surrogates
  // move only rows that miss the primary variable (the core takes any
  // non-finite value as missing). Without such a row neither is searched.
  const bool complete = std::all_of(xs.begin(), xs.end(), [](std::span<const double> x) {
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
  });
  if (complete && xval <= 1) {
    control.maxcompete = 0;
    control.maxsurrogate = 0;
  }

  // The random stream exists only when folds are drawn; the sampler captures it by reference, and
  // both outlive the rpart call.
  std::optional<r::RRandom> stream;
  r::SampleIntFn sampler;
  if (xval > 1) {
    stream.emplace(seed);
    sampler = [&stream](long long n, long long size) {
      return stream->sample_int(static_cast<double>(n), size, false);
    };
  }
  rstats::RpartResult fit;
  try {
    fit = rstats::rpart(data, control, xval > 1 ? &sampler : nullptr, context);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error&) {
    // A window where no tree can be grown is a measured outcome.
    return false;
  }

  const std::vector<std::int32_t>& where = fit.where();
  if (where.size() != y.size()) throw_leaves_differ_in_length(where.size(), y.size());
  // The distinct leaf numbers, ascending: a tree has few leaves, so they are
  // collected in order rather than by sorting every row's.
  std::vector<std::int32_t> ids;
  // The leaf ids are kept unique and ascending; for example, where = 3, 3, 5, 3 gives ids {3, 5}.
  for (const std::int32_t id : where) {
    if (!ids.empty() && ids.back() == id) continue;
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) ids.insert(at, id);
  }
  // A tree with a single leaf has no zones to compare, so it counts as failure, like a tree that
  // cannot be grown.
  if (ids.size() < 2) return false;

  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (const std::int32_t id : ids) texts.push_back(std::to_string(id));
  std::vector<std::size_t> by_text(ids.size());
  std::iota(by_text.begin(), by_text.end(), std::size_t{0});
  // The leaf numbers are ranked as text; for example, ids 2, 10, 11 give the order "10", "11",
  // "2", so leaf 10 is zone 1, leaf 11 is zone 2, and leaf 2 is zone 3.
  std::sort(by_text.begin(), by_text.end(),
            [&texts](std::size_t u, std::size_t v) { return collate_underscore_first(texts[u], texts[v]); });
  std::vector<std::int32_t> zone_of(ids.size());
  for (std::size_t r = 0; r < by_text.size(); ++r) zone_of[by_text[r]] = static_cast<std::int32_t>(r) + 1;

  std::vector<std::int32_t> out(where.size());
  for (std::size_t i = 0; i < where.size(); ++i) {
    // Every entry of where is in ids, so the binary search always finds its leaf's position.
    const auto pos = std::lower_bound(ids.begin(), ids.end(), where[i]) - ids.begin();
    out[i] = zone_of[static_cast<std::size_t>(pos)];
  }
  zones = std::move(out);
  L = static_cast<std::int32_t>(ids.size());
  return true;
}

gd::FactorQ sanitize_q_p(gd::FactorQ qp) {
  if (!std::isfinite(qp.q)) qp.q = 0.0;
  if (!std::isfinite(qp.p)) qp.p = 1.0;
  return qp;
}

gd::FactorQ local_q_single(std::span<const double> y_w, std::span<const double> x_w, std::int32_t discnum) {
  std::vector<std::int32_t> codes;
  std::int32_t K = 0;
  // A variable that cannot form two classes gives the neutral result q 0, p 1, without calling the
  // detector.
  if (!class_codes(x_w, discnum, codes, K)) return {0.0, 1.0};
  return sanitize_q_p(gd::gd_q_lisp(y_w, codes, K));
}

gd::FactorQ local_q_pair(std::span<const double> y_w, std::span<const double> xa_w,
                         std::span<const double> xb_w, std::int32_t discnum) {
  std::vector<std::int32_t> a, b;
  std::int32_t K_a = 0, K_b = 0;
  // If either variable lacks classes, the pair is neutral.
  if (!class_codes(xa_w, discnum, a, K_a) || !class_codes(xb_w, discnum, b, K_b)) return {0.0, 1.0};
  return local_q_crossed(y_w, a, K_a, b, K_b);
}

gd::FactorQ local_q_crossed(std::span<const double> y_w, std::span<const std::int32_t> a, std::int32_t K_a,
                            std::span<const std::int32_t> b, std::int32_t K_b) {
  std::vector<std::int32_t> crossed;
  std::int32_t L = 0;
  interaction_codes(a, K_a, b, K_b, crossed, L);
  return sanitize_q_p(gd::gd_q_lisp(y_w, crossed, L));
}

gd::FactorQ local_omega(std::span<const double> y_w, const std::vector<std::span<const double>>& xs_w,
                        const std::vector<std::string>& names, std::int32_t xval, Context* context) {
  std::vector<std::int32_t> zones;
  std::int32_t L = 0;
  // The seed is fixed at 1, so cross-validation folds repeat for every window.
  if (!rpart_zones(y_w, xs_w, names, xval, 1, zones, L, context)) return {0.0, 1.0};
  return sanitize_q_p(gd::gd_q_lisp(y_w, zones, L));
}

}  // namespace velmor::methods::lisp
