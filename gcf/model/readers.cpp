/*
 * Reads and checks the inputs of the gcf, sda and sdo steps: the model variables with their groups
 * and categories, coordinate and numeric fields of input tables, missing predictor values, and the
 * selection and cross-validation settings. resolve_model_variables takes each variable's group and
 * category from a catalogue file when the catalog parameter is given, and otherwise treats the
 * covariates as raw and derives each candidate's group from its name; it then checks both lists
 * and refuses a response that is, or lies behind, a predictor. The parameter readers take names
 * and bounds from the spec tables in params.hpp.
 */
#include "gcf/model/readers.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/csv.hpp"
#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "core/text_file.hpp"
#include "gcf/model/params.hpp"

namespace velmor::gcf {

namespace {

// Narrows the 64-bit integer; the ranges of every spec read through this helper lie within int32.
std::int32_t read_int32(const Params& params, const ParamSpec& entry) {
  return static_cast<std::int32_t>(params.integer(entry));
}

[[noreturn]] void throw_block_size() {
  throw_error(VELMOR_E_INVALID_PARAMS, "The spatial block size must be a positive number.", "空间块大小必须是正数。");
}

// Group and category of one variable; category X marks a raw covariate, and name-derived entries
// carry P or D.
struct Entry {
  std::string group;
  std::string category;
};

// The (group, category) of every feature of the catalogue file, and the
// features in first-seen order.
void read_catalog(const std::string& path, std::map<std::string, Entry>& entries, std::vector<std::string>& order) {
  const std::vector<std::vector<CsvCell>> rows = parse_csv(read_file(path));
  if (rows.empty()) throw_error(VELMOR_E_INVALID_INPUT, "The variable catalogue is empty.", "变量目录为空。");
  long feature = -1, group = -1, category = -1;
  // Header names are matched exactly; if one appears twice, the later column is used.
  for (std::size_t c = 0; c < rows[0].size(); ++c) {
    const std::string& h = rows[0][c].text;
    if (h == "feature") feature = static_cast<long>(c);
    if (h == "group") group = static_cast<long>(c);
    if (h == "category") category = static_cast<long>(c);
  }
  if (feature < 0 || group < 0 || category < 0) {
    throw_error(VELMOR_E_INVALID_INPUT, "The variable catalogue needs the columns feature, group and category.",
              "变量目录需要 feature、group、category 三列。");
  }
  const auto widest = static_cast<std::size_t>(std::max({feature, group, category}));
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<CsvCell>& row = rows[r];
    // Rows too short to reach the furthest of the three columns are skipped without an error.
    if (row.size() <= widest) continue;
    const std::string& name = row[static_cast<std::size_t>(feature)].text;
    // A feature listed twice keeps its first position in order but takes the group and category of
    // its last row.
    if (entries.find(name) == entries.end()) order.push_back(name);
    entries[name] = {row[static_cast<std::size_t>(group)].text, row[static_cast<std::size_t>(category)].text};
  }
}

// The covariate a candidate is derived from: the longest V such that the
// candidate is V, "_P_" or "_D_", and at least one byte more.
bool attribute(const std::string& candidate, const NameSet& covariates, Entry& out) {
  // Marker positions from the right: the first prefix that is a covariate is the longest.
  if (candidate.size() < 4) return false;
  // After the first decrement at is size - 4, leaving at least one byte after the marker, and it
  // falls to 0. The first match from the right has the longest prefix. Example: with covariates a
  // and a_P_b, a_P_b_D_c matches the _D_ at position 5 and yields group a_P_b, category D.
  for (std::size_t at = candidate.size() - 4 + 1; at-- > 0;) {
    const std::string_view marker = std::string_view(candidate).substr(at, 3);
    const char k = marker == "_P_" ? 'P' : marker == "_D_" ? 'D' : 0;
    if (k == 0) continue;
    const std::string_view v = std::string_view(candidate).substr(0, at);
    // A marker whose prefix is not a covariate is passed over, so the scan goes on to markers
    // further left.
    if (!covariates.contains(v)) continue;
    out = {std::string(v), std::string(1, k)};
    return true;
  }
  return false;
}

[[noreturn]] void throw_no_coordinates(const TableView& table) {
  const std::string t(table.name());
  throw_error(VELMOR_E_INVALID_INPUT, "Table '" + t + "' has no coordinates (the geometry's .x/.y, or fields x and y).",
            "表“" + t + "”没有坐标(几何的 .x/.y,或字段 x 和 y)。");
}

}  // namespace

void throw_not_in_catalog(const std::string& label, const std::string& variable) {
  throw_error(VELMOR_E_INVALID_INPUT, "The " + label + " variable " + variable + " is not in the variable catalogue.",
            label + " 变量 " + variable + " 不在变量目录中。");
}

bool is_coordinate_name(const std::string& name) { return name == ".x" || name == ".y" || name == "x" || name == "y"; }

std::pair<std::string, std::string> table_coordinates(const TableView& table) {
  // The geometry's points unless they are all missing, then fields x and y.
  static constexpr CoordinateCandidate kCandidates[] = {{".x", ".y", CoordinateTest::kXHasValue},
                                                        {"x", "y", CoordinateTest::kPresent}};
  return require_coordinates(table, kCandidates, throw_no_coordinates);
}

std::vector<double> numeric_field(const TableView& table, const std::string& name) {
  const ColumnView c = table.column(name);
  // Integer columns are accepted and converted to doubles; any other type is refused.
  if (c.type() != ColType::kDouble && c.type() != ColType::kInteger)
    throw_error(VELMOR_E_INVALID_INPUT, "Field '" + name + "' is not numeric.", "字段“" + name + "”不是数值型。");
  return c.to_doubles();
}

void check_unknown_params(const Params& params, Params::Keys allowed) {
  // Only the first unknown key is reported.
  if (const std::string* key = params.first_unknown(allowed))
    throw_error(VELMOR_E_INVALID_PARAMS, "Unknown parameter '" + *key + "'.", "未知参数“" + *key + "”。");
}

VariableLists resolve_model_variables(const Params& params, const std::vector<std::string>& covariates,
                                      const std::vector<std::string>& candidates, const std::string& label) {
  std::map<std::string, Entry> entries;
  std::vector<std::string> order;
  // With a catalogue, its first-seen order decides the output order; without one, covariates come
  // first, then candidates, each in the order given.
  if (params.has("catalog")) {
    read_catalog(params.string("catalog"), entries, order);
  } else {
    for (const std::string& c : covariates) {
      entries[c] = {c, "X"};
      order.push_back(c);
    }
    // Candidates are split against the covariates only, so no candidate can take another candidate
    // as its group.
    const NameSet raw(covariates);
    for (const std::string& c : candidates) {
      Entry e;
      if (!attribute(c, raw, e)) {
        throw_error(VELMOR_E_INVALID_INPUT, "Cannot tell which covariate the " + label + " variable " + c +
                      " belongs to; give the variable catalogue.",
                  "无法判断 " + label + " 变量 " + c + " 属于哪个协变量;请提供变量目录。");
      }
      entries[c] = e;
      order.push_back(c);
    }
  }
  // Both paths meet the same checks: a covariate missing from the entries or not of category X is
  // refused, and so is any candidate missing from them.
  for (const std::string& c : covariates) {
    const auto e = entries.find(c);
    if (e == entries.end() || e->second.category != "X")
      throw_error(VELMOR_E_INVALID_INPUT, "The catalogue does not list " + c + " as a raw covariate (X).", "变量目录中 " + c + " 不是原始协变量(X)。");
  }
  for (const std::string& c : candidates) {
    if (entries.find(c) == entries.end()) throw_not_in_catalog(label, c);
  }
  const NameSet chosen_covariates(covariates), chosen_candidates(candidates);
  VariableLists out;
  // Catalogue entries not chosen are dropped, so out keeps the catalogue order but holds only the
  // chosen variables.
  for (const std::string& name : order) {
    if (!chosen_covariates.contains(name) && !chosen_candidates.contains(name)) continue;
    const Entry& e = entries[name];
    out.names.push_back(name);
    out.groups.push_back(e.group);
    out.categories.push_back(e.category);
  }
  // Tested after the lists are resolved, so without a catalogue and with no covariates a candidate
  // fails attribution first; only with no candidates either is this message reached.
  if (covariates.empty())
    throw_error(VELMOR_E_INVALID_PARAMS, "Choose the raw covariates (X) of the field.", "请选择 " + label + " 场的原始协变量(X)。");
  if (params.has("y")) {
    const std::string y = params.string("y");
    for (std::size_t v = 0; v < out.names.size(); ++v) {
      if (out.names[v] == y) {
        throw_error(VELMOR_E_INVALID_PARAMS, "The response " + y +
                       " is also among the predictors: a model given y to predict y says nothing. Untick it, or "
                       "choose another response.",
                   "因变量 " + y + " 同时在预测变量中:用 y 预测 y 没有意义。请取消勾选它,或选择其他因变量。");
      }
      // Besides the response itself, a variable whose group is the response is refused. Example:
      // with y = elev, a variable elev_P_3 of group elev is refused.
      if (out.groups[v] == y) {
        throw_error(VELMOR_E_INVALID_PARAMS, "The variable " + out.names[v] + " was generated from the response " + y +
                       ": a model given y to predict y says nothing. Untick it, or run the first step without " + y +
                       ".",
                   "变量 " + out.names[v] + " 由因变量 " + y + " 生成:用 y 预测 y 没有意义。请取消勾选它,或在第一步中去掉 " +
                       y + " 后重新运行。");
      }
    }
  }
  return out;
}

void check_missing_values(const std::vector<std::string>& names, const std::vector<std::vector<double>>& columns,
                          const std::vector<std::int64_t>& rows, bool whole_column, const std::string& noun_en,
                          const std::string& noun_zh) {
  // Stops at the shorter of names and columns.
  for (std::size_t v = 0; v < names.size() && v < columns.size(); ++v) {
    const std::vector<double>& col = columns[v];
    std::int64_t count = 0;
    for (std::int64_t r : rows)
      if (r >= 0 && static_cast<std::size_t>(r) < col.size() && !std::isfinite(col[static_cast<std::size_t>(r)])) ++count;
    const std::string& name = names[v];
    if (count > 0) {
      const std::string k = std::to_string(count), n = std::to_string(rows.size());
      throw_error(VELMOR_E_INVALID_INPUT, "Field '" + name + "' has " + k + " missing value(s) in the " + n + " " + noun_en +
                    ". The random forests cannot use missing predictors: fill them, or remove those samples, and run "
                    "again.",
                "字段“" + name + "”在 " + n + " 个" + noun_zh + "中有 " + k +
                    " 个缺失值。随机森林不能使用缺失的预测变量:请补全这些值或删除这些样本后重新运行。");
    }
    // With whole_column set, every cell of the column is tested as well; count is still 0 here,
    // because any count above 0 has already thrown.
    if (!whole_column || col.empty()) continue;
    for (double x : col) count += std::isfinite(x) ? 0 : 1;
    if (count > 0) {
      const std::string k = std::to_string(count), cells = std::to_string(col.size());
      throw_error(VELMOR_E_INVALID_INPUT, "Field '" + name + "' has " + k + " missing value(s) among the " + cells +
                    " grid cells, where the prediction surfaces are computed: fill them, or remove those cells from "
                    "the grid, and run again.",
                "字段“" + name + "”在 " + cells + " 个格元中有 " + k +
                    " 个缺失值,无法在这些格元上计算预测面:请补全这些值或从格网中删除这些格元后重新运行。");
    }
  }
}

SelectParams read_select_params(const Params& params, double& block_size) {
  SelectParams s;
  constexpr const ParamSpec& kFrac = param_spec(select_setting_params, "frac");
  constexpr const ParamSpec& kPi = param_spec(select_setting_params, "pi");
  constexpr const ParamSpec& kSeed = param_spec(select_setting_params, "seed");
  s.B = read_int32(params, param_spec(select_setting_params, "B"));
  // frac, pi and seed are tested after every value is read.
  s.frac = params.number(kFrac, Params::unchecked);
  s.pi = params.number(kPi, Params::unchecked);
  s.ktop = read_int32(params, param_spec(select_setting_params, "ktop"));
  s.select_trees = read_int32(params, param_spec(select_setting_params, "selectTrees"));
  const std::int64_t seed = params.integer(kSeed, Params::unchecked);
  // Because these checks run last, a bad B, ktop or selectTrees is reported ahead of a bad frac,
  // pi or seed.
  Params::check(kFrac, s.frac);
  Params::check(kPi, s.pi);
  // The seed is checked against its spec range of 1 to 2147483647 before the narrowing below,
  // which that range keeps within int32.
  Params::check(kSeed, static_cast<double>(seed));
  s.seed = static_cast<std::int32_t>(seed);
  // blockSize is read last, with its own message for a value outside its bound.
  block_size = params.number(param_spec(select_setting_params, "blockSize"), throw_block_size);
  return s;
}

CVParams read_cv_params(const Params& params) {
  CVParams cv;
  // The partitions are read separately by read_cv_partitions.
  cv.folds = read_int32(params, param_spec(cv_setting_params, "folds"));
  cv.trees = read_int32(params, param_spec(cv_setting_params, "trees"));
  cv.seed_spatial = read_int32(params, param_spec(cv_setting_params, "seedSpatial"));
  cv.seed_random = read_int32(params, param_spec(cv_setting_params, "seedRandom"));
  cv.learner_seed = read_int32(params, param_spec(cv_setting_params, "learnerSeed"));
  return cv;
}

std::vector<std::string> read_cv_partitions(const Params& params) {
  constexpr const ParamSpec& kPartitions = param_spec(cv_setting_params, "partitions");
  const std::vector<std::string> parts = params.strings(kPartitions);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A value that is none of the spec's choices gets an index equal to the choice count.
    if (Params::choice_index(kPartitions, parts[i]) == choice_list(kPartitions).size())
      throw_error(VELMOR_E_INVALID_PARAMS, "Cross-validation partitions are '" + join_choices(kPartitions, "' and '") + "'.",
                 "交叉验证的划分只能是 " + join_choices(kPartitions, " 和 ") + "。");
    // A repeated partition would give two out-of-fold columns of one name.
    if (std::find(parts.begin(), parts.begin() + static_cast<long>(i), parts[i]) != parts.begin() + static_cast<long>(i))
      throw_error(VELMOR_E_INVALID_PARAMS, "Cross-validation partition '" + parts[i] + "' is listed twice.",
                 "交叉验证划分“" + parts[i] + "”重复列出。");
  }
  return parts;
}

}  // namespace velmor::gcf
