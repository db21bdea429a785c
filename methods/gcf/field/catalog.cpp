/*
 * Holds the fixed tables of bands, distribution statistics and operators, the number formatting
 * used for radii and quantile levels, and the builders that turn kept covariates into variables.
 * build_catalog keeps names, catalogue rows and plans in step, one entry each per variable, and
 * points operator variables at sweep columns through sweep_offsets, indexed by the position in
 * kOperators. sweep_column_names lists the same operators in that order per covariate, then the
 * quantile columns, and check_sweep_names_distinct refuses radii or levels whose printed text
 * would make two names equal.
 */
#include "methods/gcf/field/catalog.hpp"

#include <cmath>
#include <cstdio>
#include <set>

#include "core/error.hpp"
#include "methods/gcf/field/engine.hpp"
#include "methods/gcf/field/field_work.hpp"

namespace velmor::gcf {

// The member pointer picks which FieldParams list holds the band's radii.
const std::array<Band, 2> kBands = {{{"fine", "细尺度带", &FieldParams::fine_band},
                                     {"broad", "粗尺度带", &FieldParams::broad_band}}};

// number is the statistic index stored in a distribution plan.
const std::array<DistributionStat, 5> kDistributionStats = {{
    {"med", 0, "Median", "中位数"},
    {"iqr", 1, "Interquartile range", "四分位距"},
    {"lotail", 2, "Low tail (10th percentile)", "低尾(第 10 百分位)"},
    {"hitail", 3, "High tail (90th percentile)", "高尾(第 90 百分位)"},
    {"skew", 4, "Quantile skew (q90 + q10 \u2212 2\u00b7median)", "分位偏度(q90 + q10 \u2212 2\u00b7中位数)"},
}};

// Order matters: position k selects sweep offset k, so gc at 4 and scalevar at 5 match first[4]
// and first[5] in build_catalog.
const std::array<const char*, 11> kOperators = {"lisa",       "geary",      "lvar",         "qentropy",
                                                "gc",         "scalevar",   "vario_exp",    "poutlier_z",
                                                "noutlier_z", "poutlier_mad", "noutlier_mad"};

const std::array<OperatorText, 9> kOperatorTexts = {{
    {"lisa", "Local indicator of spatial association (LISA)", "局部空间关联指标(LISA)"},
    {"geary", "Local Geary's c", "局部 Geary's c"},
    {"lvar", "Log local variance", "对数局部方差"},
    {"qentropy", "Rank-quantile entropy", "秩分位熵"},
    {"vario_exp", "Local variogram exponent", "局部变异函数指数"},
    {"poutlier_z", "Positive z-score outlier strength", "正向 z 分数离群强度"},
    {"noutlier_z", "Negative z-score outlier strength", "负向 z 分数离群强度"},
    {"poutlier_mad", "Positive MAD outlier strength", "正向 MAD 离群强度"},
    {"noutlier_mad", "Negative MAD outlier strength", "负向 MAD 离群强度"},
}};

const std::array<const char*, 4> kOutlierCodes = {"poutlier_z", "noutlier_z", "poutlier_mad", "noutlier_mad"};

namespace {

// Linear search by code; with no match the first entry is returned.
const OperatorText& operator_text(const std::string& code) {
  for (const OperatorText& t : kOperatorTexts)
    if (code == t.code) return t;
  return kOperatorTexts[0];  // unreachable: every band operator has texts
}

// Positions i of `radii` whose value occurs in `band`, ascending.
std::vector<std::int32_t> band_positions(const std::vector<double>& radii, const std::vector<double>& band) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < radii.size(); ++i)
    for (double b : band)
      if (b == radii[i]) {
        out.push_back(static_cast<std::int32_t>(i));
        break;
      }
  return out;
}

std::vector<double> values_at(const std::vector<double>& radii, const std::vector<std::int32_t>& positions) {
  std::vector<double> out;
  for (std::int32_t i : positions) out.push_back(radii[static_cast<std::size_t>(i)]);
  return out;
}

// Position in probs of the level nearest t; ties keep the lower position.
std::int32_t nearest_level(const std::vector<double>& probs, double t) {
  std::int32_t best = 0;
  for (std::size_t i = 1; i < probs.size(); ++i)
    if (std::fabs(probs[i] - t) < std::fabs(probs[static_cast<std::size_t>(best)] - t)) best = static_cast<std::int32_t>(i);
  return best;
}

}  // namespace

std::string format_whole_or_g7(double x) {
  // The 1e15 limit keeps the cast inside the long long range; 250.0 prints as "250".
  if (x == std::floor(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<long long>(x));
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.7g", x);
  std::string s = buf;
  // An exponent switches to fixed notation: 1.5e-5 gives "1.5e-05", then "0.0000150000", trimmed
  // to "0.000015". Values under 5e-11 in size trim down to "0".
  if (s.find('e') != std::string::npos) {
    std::snprintf(buf, sizeof buf, "%.10f", x);
    s = buf;
  }
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// Needs at least one value; {100, 200, 500} gives "100–500".
std::string range_text(const std::vector<double>& values) {
  std::string s = format_whole_or_g7(values.front());
  if (values.size() >= 2) s += "\u2013" + format_whole_or_g7(values.back());
  return s;
}

// d is the largest decimal count among the shortest texts, so {0.1, 0.25, 0.5} print as "0.10",
// "0.25", "0.50".
std::vector<std::string> format_levels(const std::vector<double>& levels) {
  std::size_t d = 0;
  for (double v : levels) {
    const std::string t = format_whole_or_g7(v);
    const std::size_t dot = t.find('.');
    if (dot != std::string::npos) d = std::max(d, t.size() - dot - 1);
  }
  const std::string fmt = "%." + std::to_string(d) + "f";
  std::vector<std::string> out;
  char buf[512];
  for (double v : levels) {
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
    out.emplace_back(buf);
  }
  return out;
}

void build_catalog(const std::vector<std::string>& covariates, const FieldParams& prm,
                   std::vector<std::string>& names, std::vector<CatalogEntry>& catalog,
                   std::vector<VariablePlan>& plans) {
  // Quantile positions and sweep offsets are computed once and shared by all covariates.
  const std::vector<double> vb = variogram_buffers(prm);
  const auto nb = static_cast<std::int64_t>(prm.buffers.size());
  const SweepOffsets first = sweep_offsets(nb, static_cast<std::int64_t>(vb.size()));
  const std::int32_t q10 = nearest_level(prm.probs, 0.1), q25 = nearest_level(prm.probs, 0.25),
                     q50 = nearest_level(prm.probs, 0.5), q75 = nearest_level(prm.probs, 0.75),
                     q90 = nearest_level(prm.probs, 0.9);
  // Sets feature to the name and appends one element to each of the three outputs, keeping their
  // positions aligned.
  auto add = [&](std::string name, CatalogEntry e, VariablePlan plan) {
    e.feature = name;
    names.push_back(std::move(name));
    catalog.push_back(std::move(e));
    plans.push_back(std::move(plan));
  };
  for (std::size_t ci = 0; ci < covariates.size(); ++ci) {
    const std::string& c = covariates[ci];
    const auto cov = static_cast<std::int32_t>(ci);
    // Each covariate starts with its raw variable, then ten distribution variables (two bands
    // times five statistics), then its operator variables.
    add(c, {"", c, "X", "", "", "Raw covariate " + c, "原始协变量 " + c}, {kRaw, cov, 0, {}, 0, 0, 0, 0, 0, 0});
    for (const Band& band : kBands) {
      // Distribution variables always use positions in prm.buffers, whatever the operator radii.
      const std::vector<std::int32_t> pos = band_positions(prm.buffers, prm.*band.list);
      const std::string range = range_text(values_at(prm.buffers, pos));
      for (const DistributionStat& st : kDistributionStats) {
        add(c + "_D_" + band.code + "_" + st.code,
            {"", c, "D", "", band.code,
             std::string(st.en) + " of " + c + " among locations within " + range + " (neighbourhood distribution, " +
                 band.code + " band)",
             c + " 在 " + range + " 范围内各位置的" + st.zh + "(邻域分布," + band.zh + ")"},
            {kDistribution, cov, 0, pos, st.number, q10, q25, q50, q75, q90});
      }
    }
    for (std::size_t k = 0; k < kOperators.size(); ++k) {
      const std::string code = kOperators[k];
      // gc and scalevar each give one variable with a single sweep column rather than one per
      // band.
      if (code == "gc") {
        const std::string kk = std::to_string(prm.gc_k);
        add(c + "_P_gc",
            {"", c, "P", "gc", "single", "Geocomplexity of " + c + " (" + kk + " nearest neighbours)",
             c + " 的地理复杂性(" + kk + " 个最近邻)"},
            {kSingle, cov, static_cast<std::int32_t>(first[4]), {}, 0, 0, 0, 0, 0, 0});
        continue;
      }
      if (code == "scalevar") {
        const std::string range = range_text(prm.buffers);
        add(c + "_P_scalevar",
            {"", c, "P", "scalevar", "single", "Log scale variance of " + c + " across block sizes " + range,
             c + " 在块大小 " + range + " 上的对数尺度方差"},
            {kSingle, cov, static_cast<std::int32_t>(first[5]), {}, 0, 0, 0, 0, 0, 0});
        continue;
      }
      // vario_exp runs over the variogram buffers, the others over prm.buffers; an empty list
      // yields no variables for that operator.
      const std::vector<double>& radii = code == "vario_exp" ? vb : prm.buffers;
      if (radii.empty()) continue;
      const OperatorText& text = operator_text(code);
      for (const Band& band : kBands) {
        const std::vector<std::int32_t> pos = band_positions(radii, prm.*band.list);
        // A band that matches none of the radii yields no variable.
        if (pos.empty()) continue;
        std::vector<std::int32_t> columns;
        // Columns are the operator's first column plus each position: first[k] = 12 and positions
        // {0, 2} give {12, 14}.
        for (std::int32_t j : pos) columns.push_back(static_cast<std::int32_t>(first[k] + j));
        const std::string range = range_text(values_at(radii, pos));
        add(c + "_P_" + code + "_" + band.code,
            {"", c, "P", code, band.code, std::string(text.en) + " of " + c + ", buffer " + range,
             c + " 的" + text.zh + ",缓冲 " + range},
            {kBand, cov, 0, std::move(columns), 0, 0, 0, 0, 0, 0});
      }
    }
  }
}

// Per covariate there are radii × 8 names for lisa, geary, lvar, qentropy and the four outlier
// operators, plus one gc, one scalevar and one per variogram buffer; then radii × levels quantile
// names for every covariate. Three radii and two variogram buffers give 28 names per covariate.
std::vector<std::string> sweep_column_names(const std::vector<std::string>& covariates, const FieldParams& prm) {
  const std::vector<double> vb = variogram_buffers(prm);
  std::vector<std::string> radius;
  for (double b : prm.buffers) radius.push_back(format_whole_or_g7(b));
  const std::vector<std::string> levels = format_levels(prm.probs);
  std::vector<std::string> out;
  for (const std::string& c : covariates) {
    const std::string dn = format_whole_or_g7(prm.d_norm);
    for (const std::string& b : radius) out.push_back(c + "_lisa_b" + b + "_n" + dn);
    for (const char* op : {"geary", "lvar", "qentropy"})
      for (const std::string& b : radius) out.push_back(c + "_" + op + "_b" + b);
    out.push_back(c + "_gc_k" + std::to_string(prm.gc_k));
    // Needs at least one buffer radius for front() and back().
    out.push_back(c + "_scalevar_buffers" + radius.front() + "_" + radius.back());
    for (double v : vb) out.push_back(c + "_vario_exp_b" + format_whole_or_g7(v));
    for (const char* op : kOutlierCodes)
      for (const std::string& b : radius) out.push_back(c + "_" + op + "_b" + b);
  }
  for (const std::string& c : covariates)
    for (const std::string& b : radius)
      for (const std::string& q : levels) out.push_back(c + "_b" + b + "_q" + q);
  return out;
}

namespace {

// Throws at the first text seen earlier in the list.
void refuse_repeat(const std::vector<std::string>& texts) {
  std::set<std::string> seen;
  for (const std::string& t : texts) {
    if (seen.insert(t).second) continue;
    throw_error(VELMOR_E_INVALID_PARAMS,
                "Sweep column names would repeat: two buffer radii or quantile levels both print as '" + t +
                    "'. Use values that differ in the digits the names show.",
                "扫描列名会重复:两个缓冲半径或分位水平都显示为“" + t + "”。请使用在显示位数内不同的值。");
  }
}

}  // namespace

void check_sweep_names_distinct(const FieldParams& prm) {
  std::vector<std::string> radii, vario;
  for (double b : prm.buffers) radii.push_back(format_whole_or_g7(b));
  for (double v : variogram_buffers(prm)) vario.push_back(format_whole_or_g7(v));
  refuse_repeat(radii);
  refuse_repeat(vario);
  refuse_repeat(format_levels(prm.probs));
}

}  // namespace velmor::gcf
