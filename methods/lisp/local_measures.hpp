// The measures of one lisp window (and of the global benchmark over all
// points): class codes of a variable, crossed classes of two variables,
// regression-tree zones of all variables, and the q and p of each.
// Measures that cannot be formed are q 0 and p 1 locally; the benchmark
// keeps the detector's NA instead (it does not sanitise).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gd/detectors.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::lisp {

// Quantile classes (type 7, k classes asked for, right-closed, lowest break
// included), with the min/median/max breaks when the quantiles collapse.
// True with codes 1..K (K <= k) when at least two classes can be formed;
// false otherwise, and then codes and K are left as they were.
bool class_codes(std::span<const double> values, std::int32_t k, std::vector<std::int32_t>& codes,
                 std::int32_t& K);
// The two steps of class_codes: the breaks, ascending (false when fewer than
// two classes can be formed), then the codes of values between them.
bool class_breaks(std::span<const double> values, std::int32_t k, std::vector<double>& breaks);
void codes_from_breaks(std::span<const double> values, std::span<const double> breaks,
                       std::vector<std::int32_t>& codes, std::int32_t& K);

// The crossed classes of two class vectors of equal length: a·9 + b − 9 when
// both have at most 9 classes (L = 9·K_a, unused codes are empty groups),
// otherwise the joined labels "a_b" numbered in collate_underscore_first order.
void interaction_codes(std::span<const std::int32_t> a, std::int32_t K_a, std::span<const std::int32_t> b,
                       std::int32_t K_b, std::vector<std::int32_t>& codes, std::int32_t& L);

// Byte order in which '_' sorts before every other byte; true when s comes
// strictly before t.
bool collate_underscore_first(const std::string& s, const std::string& t);

// The leaves of an anova regression tree of y on the variables, numbered
// 1..L by the text order of their leaf identifiers. With xval > 1 the folds
// come from R's stream seeded with `seed`. False when the tree cannot be
// grown or has one leaf (codes and L unchanged); Cancelled passes through.
bool rpart_zones(std::span<const double> y, const std::vector<std::span<const double>>& xs,
                 const std::vector<std::string>& names, std::int32_t xval, int seed,
                 std::vector<std::int32_t>& zones, std::int32_t& L, Context* context);

// q 0 when it is not finite, p 1 when it is not finite, each on its own.
gd::FactorQ sanitize_q_p(gd::FactorQ qp);

gd::FactorQ local_q_single(std::span<const double> y_w, std::span<const double> x_w, std::int32_t discnum);
gd::FactorQ local_q_pair(std::span<const double> y_w, std::span<const double> xa_w,
                         std::span<const double> xb_w, std::int32_t discnum);
// local_q_pair from the class codes of the two variables, when both have them.
gd::FactorQ local_q_crossed(std::span<const double> y_w, std::span<const std::int32_t> a, std::int32_t K_a,
                            std::span<const std::int32_t> b, std::int32_t K_b);
// ω0 of all variables through regression-tree zones (seed 1).
gd::FactorQ local_omega(std::span<const double> y_w, const std::vector<std::span<const double>>& xs_w,
                        const std::vector<std::string>& names, std::int32_t xval, Context* context);

}  // namespace velmor::methods::lisp
