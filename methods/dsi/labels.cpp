/*
 * Names, orders and flags the dsi method's models. Column names become labels by stripping a
 * matched prefix regardless of case, and repeated labels get ".N" suffixes. collate_less sorts
 * labels through a byte weight table that is built once, on first use. diagnose_models turns the
 * models' p values, η shares and θ ranges into rows, each with an English and a Chinese text.
 */
#include "methods/dsi/labels.hpp"

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace velmor::methods::dsi {
namespace {

// A byte found here weighs its position in this string, which puts every listed byte before all
// digits and letters.
constexpr std::string_view kPunctuation = " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Weights for the first pass of collate_less. Digits land at 200–209, and 'a'–'z' and 'A'–'Z' both
// land at 300–325, so 'a' and 'A' weigh the same and case is left to a later pass. Bytes of 128
// and above weigh 1128 or more.
std::array<int, 256> make_weights() {
  std::array<int, 256> w{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (c >= 128) {
      w[b] = c + 1000;
    } else if (is_digit(b)) {
      w[b] = c + 152;
    } else if (is_lower(b)) {
      w[b] = c + 203;
    } else if (is_upper(b)) {
      w[b] = c + 235;
    } else {
      const std::size_t at = kPunctuation.find(static_cast<char>(c));
      w[b] = at == std::string_view::npos ? c + 100 : static_cast<int>(at);
    }
  }
  return w;
}

// Built on the first call; C++ makes the initialisation of a function-local static thread-safe.
const std::array<int, 256>& weights() {
  static const std::array<int, 256> w = make_weights();
  return w;
}

// Only 'A'–'Z' are lowered; every other byte passes through unchanged.
std::string ascii_lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    if (is_upper(static_cast<unsigned char>(c))) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// The passes run in order: weights over the common prefix, then the shorter string first, then
// lowercase first where the bytes differ in case, then plain bytes. For example, "Ab" sorts before
// "b" because the first pass ignores case. Equal strings give false.
bool collate_less(const std::string& a, const std::string& b) {
  const auto& w = weights();
  const std::size_t m = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < m; ++i) {
    const int wa = w[static_cast<unsigned char>(a[i])], wb = w[static_cast<unsigned char>(b[i])];
    if (wa != wb) return wa < wb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < m; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    // Only bytes of equal weight reach this pass, so where they differ and just one is lowercase,
    // that one comes first.
    if (ca != cb && is_lower(ca) != is_lower(cb)) return is_lower(ca);
  }
  // The lengths are equal here, so m bytes cover both strings.
  return std::memcmp(a.data(), b.data(), m) < 0;
}

// Prefixes are matched on the lowercased name, but the label is cut from the original, so its case
// is kept: "Residual_GWR" gives "GWR". "prediction_x" skips "pred", because the next byte is not
// '_', and gives "x". A name with no match stays whole.
std::vector<std::string> model_labels(const std::vector<std::string>& columns, bool predictions) {
  static const std::vector<std::string> kErrors{"error", "residual"};
  static const std::vector<std::string> kPredictions{"pred", "prediction", "predicted"};
  const std::vector<std::string>& prefixes = predictions ? kPredictions : kErrors;
  std::vector<std::string> labels;
  labels.reserve(columns.size());
  for (const std::string& name : columns) {
    const std::string lower = ascii_lower(name);
    std::string label = name;
    bool bare = false;
    for (const std::string& p : prefixes) bare = bare || lower == p;
    if (bare) {
      label = "model";
    } else {
      for (const std::string& p : prefixes) {
        if (lower.size() > p.size() && lower.compare(0, p.size(), p) == 0 && lower[p.size()] == '_') {
          label = name.substr(p.size() + 1);
          break;
        }
      }
    }
    labels.push_back(std::move(label));
  }
  return make_unique_names(labels);
}

// Every input name is reserved up front, so a suffix never takes a name that appears later.
// Example {"a","a","a.1","a"}: the second "a" skips the taken "a.1" and becomes "a.2", "a.1" stays
// as it is, and the last "a" becomes "a.3".
std::vector<std::string> make_unique_names(const std::vector<std::string>& names) {
  std::set<std::string> taken(names.begin(), names.end());
  std::set<std::string> seen;
  std::map<std::string, long long> counters;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& s : names) {
    if (seen.insert(s).second) {
      out.push_back(s);
      continue;
    }
    // There is one counter per base name. It starts at 1 and is left past the last suffix used, so
    // later repeats carry on from there.
    long long& counter = counters.try_emplace(s, 1).first->second;
    std::string candidate = s + "." + std::to_string(counter);
    while (taken.count(candidate) != 0) {
      ++counter;
      candidate = s + "." + std::to_string(counter);
    }
    ++counter;
    taken.insert(candidate);
    out.push_back(std::move(candidate));
  }
  return out;
}

std::string join_labels(const std::vector<std::string>& labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += labels[i];
  }
  return out;
}

// The autocorrelation row is raised when any model's moran_p_data exceeds 0.05. NaN p values,
// shares and θ bounds fail their comparisons and flag nothing. Rows come in a fixed order, and
// each label list follows the models' order.
std::vector<DiagnosticRow> diagnose_models(const std::vector<ModelResult>& models) {
  std::vector<DiagnosticRow> rows;
  bool no_autocorrelation = false;
  std::vector<std::string> negative, wide;
  for (const ModelResult& m : models) {
    no_autocorrelation = no_autocorrelation || m.moran_p_data > 0.05;
    if (m.eta_autocorrelation < 0.0 || m.eta_heterogeneity < 0.0) negative.push_back(m.label);
    if (m.theta_max - m.theta_min > 0.5) wide.push_back(m.label);
  }
  if (no_autocorrelation) {
    rows.push_back({"no_autocorrelation", "",
                    "The response shows no significant spatial autocorrelation (p > 0.05). eta for autocorrelation "
                    "is not interpretable; rely on the heterogeneity component alone.",
                    "因变量没有显著的空间自相关(p > 0.05)。自相关的 η 无法解释;请只依据异质性部分。"});
  }
  if (!negative.empty()) {
    const std::string list = join_labels(negative);
    rows.push_back({"negative_eta", list,
                    "Negative eta for: " + list +
                        ". These models leave residuals with more spatial structure than the response itself — a "
                        "substantive finding, not an error.",
                    "η 为负的模型:" + list + "。这些模型的残差比因变量本身保留了更多空间结构——这是实质性的结论,不是错误。"});
  }
  if (!wide.empty()) {
    const std::string list = join_labels(wide);
    rows.push_back({"wide_theta", list,
                    "Wide theta range for: " + list +
                        ". Each of these models handles one spatial characteristic well and the other poorly.",
                    "θ 范围很宽的模型:" + list + "。这些模型对一种空间特征处理得好,对另一种处理得差。"});
  }
  if (rows.empty()) rows.push_back({"none", "", "No diagnostic flags raised.", "没有诊断提示。"});
  return rows;
}

}  // namespace velmor::methods::dsi
