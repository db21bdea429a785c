// The statistics of the geographical detector over a response y and one or
// two stratifications: the q statistic in four variants with the factor
// detector's p value, the joint stratification of two factors, the
// interaction, ecological and risk detectors, and the stratum means.
// Degenerate cases give R's NA or NaN in the results, never an error.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gd/breaks.hpp"

namespace velmor::gd {

struct FactorQ {
  double q = 0.0;
  double p = 0.0;
};

enum class Interaction : std::uint8_t {
  kWeakenNonlinear = 0,   // q12 < min(q1, q2)
  kWeakenUni = 1,         // min <= q12 <= max
  kEnhanceBi = 2,         // max < q12 < q1 + q2
  kIndependent = 3,       // q12 == q1 + q2
  kEnhanceNonlinear = 4,  // q12 > q1 + q2
  kUndefined = 5,         // a q is NaN (R's NA included)
};

struct InteractionResult {
  double q1 = 0.0;
  double q2 = 0.0;
  double q12 = 0.0;
  Interaction type = Interaction::kUndefined;
};

struct EcologicalResult {
  double F = 0.0;
  double p = 0.0;
  std::uint8_t significant = 255;  // 1 yes, 0 no, 255 when p is NaN
};

struct RiskPair {
  std::int32_t a;
  std::int32_t b;
  double t;
  double df;
  double p;
  std::uint8_t significant;  // 1 when p < 0.05, 0 otherwise, 255 when p is NaN
  bool not_computable;
};

struct WelchResult {
  bool computed = false;
  double t = 0.0;
  double df = 0.0;
  double p = 0.0;
};

// The response and a stratification after the rows of one-row groups are dropped.
struct RegroupedData {
  std::vector<double> y;
  std::vector<std::int32_t> codes;  // 1..L or NA
  std::int32_t L = 0;
  std::vector<std::int32_t> counts;  // L entries
};

// Orders two labels; true when the first sorts before the second.
using LabelOrder = std::function<bool(const std::string&, const std::string&)>;

// Status 2 when the response and the codes differ in length.
void check_same_length(std::size_t y_size, std::size_t codes_size);

// Codes outside 1..K count as missing in every function below.
FactorQ factor_q(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K);
FactorQ gd_q_lisp(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K);
double q_statistic_dsi(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K);
double factor_q_gdverse(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K);

// The joint stratification: one stratum per distinct joint label ("a_b"),
// sorted by order (byte order when empty).
Velmor paste_velmor(const Velmor& s1, const Velmor& s2, const LabelOrder& order = {});
// The label of a code: "NA" for NA; status 2 for a code without a label.
std::string stratum_label(const Velmor& s, std::int32_t code);

Interaction classify_interaction(double q1, double q2, double q12);
const char* interaction_name(Interaction kind);
InteractionResult interaction_detector(std::span<const double> y, const Velmor& s1, const Velmor& s2,
                                       const Velmor& s12);

// GD's rule: 1 when max(F, 1/F) with F = b/a exceeds qf(0.9, n-1, n-1), -1
// when F or the critical value is NaN, else 0.
std::int32_t ecological_detector(double a, double b, std::int64_t n);
EcologicalResult ecological_detector_gdverse(double q1, double q2, std::int64_t n, double level);

// R's t.test(a, b, var.equal = FALSE), two-sided.
WelchResult welch_t_test(std::span<const double> a, std::span<const double> b);
std::vector<RiskPair> risk_detector(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K);
std::vector<double> risk_mean(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K);


}  // namespace velmor::gd
