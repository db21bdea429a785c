// The run function of "opgd": parameters, fields and complete rows, the
// factors handed to the engine, then the result tables, fields and charts.
#include "methods/opgd/run_opgd.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "gd/breaks.hpp"
#include "charts/outline.hpp"
#include "methods/opgd/charts.hpp"
#include "methods/opgd/engine.hpp"
#include "methods/opgd/labels.hpp"
#include "methods/opgd/tables.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/spread.hpp"
#include "methods/opgd/params.hpp"

namespace velmor::methods::opgd {

// Moves every name equal to the response or listed in exclude into set_aside, and keeps the rest
// in their order. It runs first on cont and then on cat with cont as exclude, so a name in both
// lists stays continuous and is reported once.
void set_aside_names(std::vector<std::string>& names, const std::string& response,
                     const std::vector<std::string>& exclude, std::vector<std::string>& set_aside) {
  std::vector<std::string> kept;
  const NameSet excluded(exclude);
  for (std::string& name : names) {
    if (name == response || excluded.contains(name)) {
      set_aside.push_back(std::move(name));
    } else {
      kept.push_back(std::move(name));
    }
  }
  names = std::move(kept);
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// Returns the field's values at rows, in row order, as doubles. It throws invalid input naming the
// subject when any value is plus or minus infinity. Only infinity is tested, because callers pass
// complete rows.
std::vector<double> finite_values_at(const std::vector<std::size_t>& rows, const ColumnView& field,
                                     std::string_view subject_en, std::string_view subject_zh) {
  const std::vector<double> all = field.to_doubles();
  std::vector<double> out;
  out.reserve(rows.size());
  for (std::size_t r : rows) {
    const double v = all.at(r);  // the rows come from the caller
    if (std::isinf(v)) {
      const std::string q = quote_name(field.name());
      throw_error(VELMOR_E_INVALID_INPUT, std::string(subject_en) + " " + q + " contains infinite values.",
                  std::string(subject_zh) + " " + q + " 含有无穷值。");
    }
    out.push_back(v);
  }
  return out;
}

// Sets the factor's stratification from 1-based codes, keeping only labels that some code uses, in
// their given order, and renumbering to match. Codes outside 1..labels.size() become NA. Example:
// labels {a, b, c} with codes {3, 1, 3} give labels {a, c}, codes {2, 1, 2} and K = 2.
void compact_categories(FactorInput& factor, const std::vector<std::string>& labels,
                        const std::vector<std::int32_t>& codes) {
  std::vector<char> seen(labels.size(), 0);
  for (std::int32_t c : codes) {
    if (c >= 1 && static_cast<std::size_t>(c) <= labels.size()) seen[static_cast<std::size_t>(c) - 1] = 1;
  }
  std::vector<std::int32_t> renumber(labels.size(), na_integer);
  gd::Velmor& s = factor.stratification;
  s.labels.clear();
  for (std::size_t j = 0; j < labels.size(); ++j) {
    if (!seen[j]) continue;
    s.labels.push_back(labels[j]);
    renumber[j] = static_cast<std::int32_t>(s.labels.size());
  }
  s.codes.resize(codes.size());
  for (std::size_t r = 0; r < codes.size(); ++r) {
    const std::int32_t c = codes[r];
    s.codes[r] = (c >= 1 && static_cast<std::size_t>(c) <= labels.size()) ? renumber[static_cast<std::size_t>(c) - 1]
                                                                          : na_integer;
  }
  s.K = static_cast<std::int32_t>(s.labels.size());
}

namespace {

constexpr auto kKeys = param_keys(kParams);
constexpr const ParamSpec& kDiscmethod = param_spec(kParams, "discmethod");
constexpr const ParamSpec& kItv = param_spec(kParams, "itv");
// Fewest complete rows the run accepts; require_rows throws through throw_too_few_rows below that.
constexpr std::size_t kMinRows = 30;

[[noreturn]] void throw_too_few_rows(std::size_t kept) {
  const std::string count = std::to_string(kept);
  throw_error(VELMOR_E_INVALID_INPUT,
              "Only " + count + " complete rows — at least " + std::to_string(kMinRows) + " are needed.",
              "只有 " + count + " 行完整数据,至少需要 " + std::to_string(kMinRows) + " 行。");
}

// A categorical factor held in a double column: one category per distinct
// number label, and the codes of the truncated values for the gdverse q.
void double_categories(FactorInput& f, const ColumnView& field, const std::vector<std::size_t>& rows) {
  const std::span<const double> all = field.doubles();
  std::vector<double> at(rows.size());
  // Maps -0.0 to +0.0 so both zeros form one category labelled "0".
  for (std::size_t k = 0; k < rows.size(); ++k) at[k] = all[rows[k]] == 0.0 ? 0.0 : all[rows[k]];
  std::vector<double> distinct = at;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::string> labels;
  std::vector<std::int32_t> category(distinct.size());
  for (std::size_t d = 0; d < distinct.size(); ++d) {
    // distinct is sorted, so testing it once per value covers every row.
    if (std::isinf(distinct[d])) {
      const std::string q = quote_name(field.name());
      throw_error(VELMOR_E_INVALID_INPUT, "The categorical factor " + q + " contains infinite values.",
                  "类别因子 " + q + " 含有无穷值。");
    }
    std::string label = format_number_label(distinct[d]);
    // Neighbouring numbers whose 15-digit labels are equal, such as values that differ only past
    // the 15th significant digit, share one category. category[d] holds the 1-based number of the
    // current label.
    if (labels.empty() || labels.back() != label) labels.push_back(std::move(label));
    category[d] = static_cast<std::int32_t>(labels.size());
  }
  std::vector<std::int32_t> codes(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // at[k] is in distinct, so lower_bound lands on its exact index.
    codes[k] = category[static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), at[k]) -
                                                 distinct.begin())];
  }
  compact_categories(f, labels, codes);

  // Truncated values; beyond the int32 range a value has no code.
  std::vector<double> truncated(rows.size());
  std::vector<double> valid;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    truncated[k] = std::trunc(at[k]);
    if (std::fabs(truncated[k]) <= 2147483647.0) valid.push_back(truncated[k]);
  }
  std::sort(valid.begin(), valid.end());
  valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
  f.integer_codes.resize(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (std::fabs(truncated[k]) > 2147483647.0) {
      f.integer_codes[k] = na_integer;
    } else {
      // Codes are 1-based ranks among the distinct truncated values. For 2.7, -0.5 and 2.1 the
      // truncations are 2, -0 and 2, so valid is {0, 2}, the codes are 2, 1, 2 and integer_count
      // is 2.
      f.integer_codes[k] =
          static_cast<std::int32_t>(std::lower_bound(valid.begin(), valid.end(), truncated[k]) - valid.begin()) + 1;
    }
  }
  f.integer_count = static_cast<std::int32_t>(valid.size());
}

// Labels are decimal texts in numeric order, so -1, 9 and 10 come in that order rather than by
// text.
void integer_categories(FactorInput& f, const ColumnView& field, const std::vector<std::size_t>& rows) {
  const std::span<const std::int32_t> all = field.ints();
  std::vector<std::int32_t> distinct;
  for (std::size_t r : rows) distinct.push_back(all[r]);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::string> labels;
  for (std::int32_t v : distinct) labels.push_back(std::to_string(v));
  std::vector<std::int32_t> codes;
  for (std::size_t r : rows) {
    codes.push_back(static_cast<std::int32_t>(std::lower_bound(distinct.begin(), distinct.end(), all[r]) -
                                              distinct.begin()) +
                    1);
  }
  compact_categories(f, labels, codes);
}

void logical_categories(FactorInput& f, const ColumnView& field, const std::vector<std::size_t>& rows) {
  const std::span<const std::int32_t> all = field.ints();
  std::vector<std::int32_t> codes;
  // Any non-zero value counts as TRUE. compact_categories drops the unused one, so a column with
  // one value leaves K = 1 and fails in categorical_factor.
  for (std::size_t r : rows) codes.push_back(all[r] != 0 ? 2 : 1);
  compact_categories(f, {"FALSE", "TRUE"}, codes);
}

void label_table_categories(FactorInput& f, const ColumnView& field, const std::vector<std::size_t>& rows) {
  const std::span<const std::int32_t> all = field.ints();
  std::vector<std::string> labels;
  // Codes are used as stored; compact_categories turns missing or out-of-range codes into NA. A
  // null label pointer becomes an empty text.
  for (const char* l : field.labels()) labels.emplace_back(l ? l : "");
  std::vector<std::int32_t> codes;
  for (std::size_t r : rows) codes.push_back(all[r]);
  compact_categories(f, labels, codes);
}

void text_categories(FactorInput& f, const ColumnView& field, const std::vector<std::size_t>& rows) {
  const std::span<const char* const> all = field.strings();
  std::vector<std::string> labels;
  for (std::size_t r : rows) labels.emplace_back(all[r]);
  const auto less = [](const std::string& a, const std::string& b) { return label_less(a, b); };
  std::sort(labels.begin(), labels.end(), less);
  // label_less is a strict total order that treats only byte-equal texts as equivalent, so
  // std::unique's == removes exactly the duplicates. lower_bound with the same order then finds
  // each row's label.
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  std::vector<std::int32_t> codes;
  for (std::size_t r : rows) {
    const std::string_view text(all[r]);
    const auto it = std::lower_bound(labels.begin(), labels.end(), text,
                                     [](const std::string& a, std::string_view b) { return label_less(a, b); });
    codes.push_back(static_cast<std::int32_t>(it - labels.begin()) + 1);
  }
  compact_categories(f, labels, codes);
}

FactorInput categorical_factor(const std::string& name, const ColumnView& field,
                               const std::vector<std::size_t>& rows) {
  FactorInput f;
  f.name = name;
  f.continuous = false;
  switch (field.type()) {
    case ColType::kDouble: double_categories(f, field, rows); break;
    case ColType::kInteger: integer_categories(f, field, rows); break;
    case ColType::kLogical: logical_categories(f, field, rows); break;
    case ColType::kCategorical: label_table_categories(f, field, rows); break;
    case ColType::kString: text_categories(f, field, rows); break;
  }
  // Also catches K = 0, where every code became NA.
  if (f.stratification.K < 2) {
    const std::string q = quote_name(name);
    throw_error(VELMOR_E_INVALID_INPUT,
                "The categorical factor " + q +
                    " has a single category in the rows used; the risk detector needs at least two.",
                "类别因子 " + q + " 在所用的行中只有一个类别;风险探测至少需要两个类别。");
  }
  return f;
}

// Parses discmethod in the order given and throws on an unknown or repeated name. An empty list is
// allowed only when needed is false, that is, when there are no continuous factors.
std::vector<gd::DiscMethod> read_methods(const Params& params, bool needed) {
  const std::vector<std::string> names = params.strings(kDiscmethod);
  std::vector<gd::DiscMethod> methods;
  for (const std::string& name : names) {
    const std::optional<gd::DiscMethod> m = gd::parse_disc_method(name);
    const std::string q = quote_name(name);
    if (!m) {
      throw_error(VELMOR_E_INVALID_PARAMS,
           "Parameter 'discmethod': unknown method " + q + " (" + join_choices(kDiscmethod, ", ") + ").",
           "参数 'discmethod':未知的离散化方法 " + q + "(可选 " + join_choices(kDiscmethod, "、") + ")。");
    }
    if (std::find(methods.begin(), methods.end(), *m) != methods.end()) {
      throw_error(VELMOR_E_INVALID_PARAMS, "Parameter 'discmethod': " + q + " is listed twice.",
                  "参数 'discmethod':" + q + " 重复出现。");
    }
    methods.push_back(*m);
  }
  if (methods.empty() && needed) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Parameter 'discmethod': tick at least one discretization method.",
                "参数 'discmethod':请至少选择一种离散化方法。");
  }
  return methods;
}

std::vector<std::int32_t> read_intervals(const Params& params) {
  // Read unchecked, so the message below reports a wrong range and wrong length.
  const std::vector<std::int64_t> itv = params.integers(kItv, Params::unchecked);
  if (itv.size() != 2) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Parameter 'itv' must be [from, to].", "参数 'itv' 必须是 [起, 止]。");
  }
  const std::int64_t from = itv[0], to = itv[1];
  if (!kItv.bounds.admits(static_cast<double>(from)) || !kItv.bounds.admits(static_cast<double>(to)) || from > to) {
    const std::string lo = std::to_string(static_cast<std::int64_t>(kItv.bounds.min));
    const std::string hi = std::to_string(static_cast<std::int64_t>(kItv.bounds.max));
    throw_error(VELMOR_E_INVALID_PARAMS,
         "Parameter 'itv': the numbers of intervals must satisfy " + lo + " ≤ from ≤ to ≤ " + hi + ".",
         "参数 'itv':区间数须满足 " + lo + " ≤ 起 ≤ 止 ≤ " + hi + "。");
  }
  std::vector<std::int32_t> out;
  // Every integer from from to to: [3, 7] gives 3, 4, 5, 6, 7.
  for (std::int64_t k = from; k <= to; ++k) out.push_back(static_cast<std::int32_t>(k));
  return out;
}

}  // namespace

Result run_opgd(const Params& params, const Inputs& inputs, Context& ctx) {
  // Unknown keys are rejected before any column is read.
  params.reject_unknown(kKeys);
  const TableView& layer = layer_table(params, inputs);
  const std::string response = params.string("y");

  std::vector<std::string> cont = without_repeats(params.strings(param_spec(kParams, "cont")));
  std::vector<std::string> cat = without_repeats(params.strings(param_spec(kParams, "cat")));
  std::vector<std::string> set_aside;
  // The order of these two calls makes cont win over cat. After they run both lists may be empty,
  // which the next test rejects.
  set_aside_names(cont, response, {}, set_aside);
  set_aside_names(cat, response, cont, set_aside);
  if (cont.empty() && cat.empty()) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Select at least one explanatory variable (continuous or categorical).",
                "请至少选择一个解释变量(连续或类别)。");
  }

  Settings settings;
  settings.methods = read_methods(params, !cont.empty());
  settings.intervals = read_intervals(params);
  const bool fct_sig = params.boolean(param_spec(kParams, "fct_sig"));
  const bool gdverse = params.choice(param_spec(kParams, "eco_method")) == "gdverse";

  const ColumnView y_field = layer.column(response);
  if (!is_numeric(y_field)) {
    const std::string q = quote_name(response);
    throw_error(VELMOR_E_INVALID_INPUT, "The response " + q + " must be numeric.", "因变量 " + q + " 必须是数值型。");
  }
  std::vector<ColumnView> fields;
  for (const std::string& name : cont) {
    fields.push_back(layer.column(name));
    if (!is_numeric(fields.back())) {
      const std::string q = quote_name(name);
      throw_error(VELMOR_E_INVALID_INPUT, "The continuous factor " + q + " must be numeric.",
                  "连续因子 " + q + " 必须是数值型。");
    }
  }
  for (const std::string& name : cat) fields.push_back(layer.column(name));

  // Complete rows: present in the response and in every factor.
  std::vector<ColumnView> present{y_field};
  present.insert(present.end(), fields.begin(), fields.end());
  // used.kept lists the layer rows where the response and every factor are present. Every factor
  // and y are taken at these rows in this order.
  const RowMap used = complete_rows(layer.n_rows(), present);
  require_rows(used, kMinRows, throw_too_few_rows);
  const std::vector<double> y = finite_values_at(used.kept, y_field, "The response", "因变量");
  // Every q divides by the response's sum of squares; a constant response is
  // left to the engine, whose candidates then all give NA.
  if (r::spread_of(y) == r::Spread::kOverflows) {
    r::throw_overflowing_variable(response, {"form its sums of squares", "计算平方和", "", ""});
  }

  std::vector<FactorInput> factors;
  std::vector<std::size_t> continuous;
  // Continuous factors come first, so their indices 0..cont.size()-1 are what continuous holds.
  // fields follows the same order, hence the cont.size() + j offset for categorical ones.
  for (std::size_t j = 0; j < cont.size(); ++j) {
    FactorInput f;
    f.name = cont[j];
    f.continuous = true;
    f.values = finite_values_at(used.kept, fields[j], "The continuous factor", "连续因子");
    factors.push_back(std::move(f));
    continuous.push_back(j);
  }
  for (std::size_t j = 0; j < cat.size(); ++j) {
    factors.push_back(categorical_factor(cat[j], fields[cont.size() + j], used.kept));
  }

  if (!set_aside.empty()) {
    const std::string names = join_names(set_aside);
    ctx.log("Not used as factors (already the response or a continuous factor): " + names + ".",
            "以下字段已是因变量或连续因子,不再作为因子:" + names + "。");
  }
  const std::string n_used = std::to_string(used.size());
  const std::string n_dropped = std::to_string(used.dropped());
  ctx.log("Rows used: " + n_used + " (" + n_dropped + " dropped for missing values).",
          "使用 " + n_used + " 行(因缺失值删除 " + n_dropped + " 行)。");

  // run_core writes the stratification of each continuous factor into factors, which tables and
  // charts then read.
  const CoreResult core = run_core(y, factors, continuous, settings, ctx);
  ctx.progress(1.0, "Writing results");

  Result out;
  // RunView and ChartInputs point at these locals, which stay alive until build_charts returns.
  const RunView run{layer, factors, used, y, core};
  add_tables(out, run);

  // The chart step reads "boundary" and "map_units" only now, so their
  // failures come after the engine has run.
  ChartInputs chart_in;
  chart_in.factors = &factors;
  chart_in.result = &core;
  chart_in.response = &y;
  chart_in.fct_sig = fct_sig;
  chart_in.gdverse = gdverse;
  // Geometry comes only from a string ".geom" column. Otherwise it stays empty and the risk-mean
  // maps are left out.
  if (const auto geom = layer.find(".geom"); geom && geom->type() == ColType::kString) chart_in.geometry = geom->strings();
  chart_in.rows = &used.kept;
  chart_in.geographic = params.geographic("layer");
  chart_in.boundary = charts::load_boundary(params, inputs, ctx);
  chart_in.map_units = params.map_units();
  build_charts(out, chart_in, ctx);
  return out;
}

}  // namespace velmor::methods::opgd
