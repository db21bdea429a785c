// The run function of "sie": parameters and fields, folds and groups of
// models, the run paths, then statistics, tables, the local SIE and messages.
#include "methods/sie/run_sie.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>

#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/name_list.hpp"
#include "core/number_text.hpp"
#include "core/thread_pool.hpp"
#include "charts/outline.hpp"
#include "methods/sie/charts.hpp"
#include "methods/sie/engine.hpp"
#include "methods/sie/grid.hpp"
#include "methods/sie/tables.hpp"
#include "rcompat/binning.hpp"
#include "rcompat/spread.hpp"
#include "methods/sie/params.hpp"

namespace velmor::methods::sie {

namespace {

constexpr auto kKeys = param_keys(kParams);

[[noreturn]] void throw_tau() {
  throw_error(VELMOR_E_INVALID_PARAMS, "Parameter 'tau' must be a positive number.", "参数“tau”必须是正数。");
}

[[noreturn]] void throw_no_predictions() {
  throw_error(VELMOR_E_INVALID_PARAMS, "Choose at least one prediction field.", "请至少选择一个预测字段。");
}

[[noreturn]] void throw_chosen_twice(const std::string& name) {
  throw_error(VELMOR_E_INVALID_PARAMS, "Prediction field '" + name + "' is chosen twice.",
              "预测字段“" + name + "”被选了两次。");
}

[[noreturn]] void throw_fold_type(const std::string& fold) {
  throw_error(VELMOR_E_INVALID_INPUT, "The fold field '" + fold + "' must be numeric or categorical.",
              "折号字段“" + fold + "”必须是数值型或类别型。");
}

[[noreturn]] void throw_fold_empty(const std::string& fold) {
  throw_error(VELMOR_E_INVALID_INPUT, "The fold field '" + fold + "' has no values.", "折号字段“" + fold + "”没有取值。");
}

[[noreturn]] void throw_no_values(const std::string& name) {
  throw_error(VELMOR_E_INVALID_INPUT, "Prediction field '" + name + "' has no values.",
              "预测字段“" + name + "”没有取值。");
}

SieSettings read_settings(const Params& params) {
  SieSettings s;
  s.nbins = static_cast<std::int32_t>(params.integer(param_spec(kParams, "nbins")));
  s.scales.clear();
  for (std::int64_t g : params.integers(param_spec(kParams, "scales"))) s.scales.push_back(static_cast<std::int32_t>(g));
  if (s.scales.empty()) throw_scales_error();
  s.tau = params.number(param_spec(kParams, "tau"), throw_tau);
  return s;
}

// A numeric field of the layer and where its values go.
struct NumericField {
  ColumnView column;
  std::vector<double>* values;
};

// Finds the field and raises the error of a field that is not numeric.
NumericField numeric_field(const TableView& layer, const std::string& name, std::vector<double>& values) {
  const ColumnView column = layer.column(name);
  if (column.type() != ColType::kDouble && column.type() != ColType::kInteger) (void)column.to_doubles();
  return {column, &values};
}

// 'a', 'b', ...
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i > 0 ? ", '" : "'") + names[i] + "'";
  return out;
}

bool has_infinite(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double a) { return std::isinf(a); });
}

// The 1-based row of the first infinite value (the field has one).
std::size_t first_infinite_row(const std::vector<double>& v) {
  return static_cast<std::size_t>(std::find_if(v.begin(), v.end(), [](double a) { return std::isinf(a); }) -
                                  v.begin()) +
         1;
}

// The bins failed because infinite values filled several of them: the
// refusal names the field whose infinite values did it, the response when it
// has any (they reach every residual too), else the failing model.
[[noreturn]] void throw_infinite_bins(const SieInput& input, const std::string& y_name, const Error& e) {
  if (has_infinite(input.y)) r::throw_infinite_variable(y_name, first_infinite_row(input.y));
  std::size_t named = input.models.size();
  for (std::size_t m = 0; m < input.models.size(); ++m) {
    if (!has_infinite(input.predictions[m])) continue;
    const std::string prefix = model_prefix_en(input.models[m]);
    const bool failing = e.en().compare(0, prefix.size() + 1, prefix + ":") == 0 ||
                         e.en().compare(0, prefix.size() + 1, prefix + ",") == 0;
    if (named == input.models.size() || failing) named = m;
    if (failing) break;
  }
  if (named == input.models.size()) throw e;
  r::throw_infinite_variable(input.models[named], first_infinite_row(input.predictions[named]));
}

// One fold per distinct value (ascending), its rows ascending; `key` gives
// the value of a row or nullopt when missing.
template <class T, class Key, class Label>
std::vector<Fold> folds_by_value(std::size_t n, Key key, Label label, std::size_t& missing) {
  // A fold field has few distinct values: they are kept in a short sorted
  // list instead of sorting every row; the same list in the end.
  constexpr std::size_t kFewValues = 256;
  std::vector<T> distinct;
  bool few = true;
  for (std::size_t i = 0; i < n && few; ++i) {
    const auto v = key(i);
    if (!v) continue;
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), *v);
    if (at != distinct.end() && !(*v < *at)) continue;
    if (distinct.size() == kFewValues) {
      few = false;
    } else {
      distinct.insert(at, *v);
    }
  }
  if (!few) {
    distinct.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (const auto v = key(i)) distinct.push_back(*v);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  }
  std::vector<Fold> folds(distinct.size());
  for (std::size_t k = 0; k < distinct.size(); ++k) folds[k].label = label(distinct[k]);
  missing = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = key(i);
    if (!v) {
      ++missing;
      continue;
    }
    folds[static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), *v) - distinct.begin())]
        .rows.push_back(i);
  }
  return folds;
}

std::vector<Fold> read_folds(const ColumnView& field, const std::string& name, std::size_t n, std::size_t& missing) {
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(field.size(), 0));
  n = std::min(n, size);
  std::vector<Fold> folds;
  switch (field.type()) {
    case ColType::kDouble: {
      const std::span<const double> v = field.doubles();
      folds = folds_by_value<double>(
          n, [&](std::size_t i) { return std::isnan(v[i]) ? std::nullopt : std::optional<double>(v[i]); },
          [](double x) { return format_as_character(x); }, missing);
      break;
    }
    case ColType::kInteger:
    case ColType::kLogical:
    case ColType::kCategorical: {
      const std::span<const std::int32_t> v = field.ints();
      const auto key = [&](std::size_t i) {
        return v[i] == na_integer ? std::nullopt : std::optional<std::int32_t>(v[i]);
      };
      if (field.type() == ColType::kInteger) {
        folds = folds_by_value<std::int32_t>(n, key, [](std::int32_t c) { return std::to_string(c); }, missing);
      } else if (field.type() == ColType::kLogical) {
        folds = folds_by_value<std::int32_t>(n, key, [](std::int32_t c) { return std::string(c == 0 ? "FALSE" : "TRUE"); },
                                             missing);
      } else {
        const std::span<const char* const> labels = field.labels();
        // The inputs were validated: every code names a label.
        folds = folds_by_value<std::int32_t>(
            n, key, [&](std::int32_t c) { return std::string(labels[static_cast<std::size_t>(c) - 1]); }, missing);
      }
      break;
    }
    default:
      throw_fold_type(name);
  }
  if (folds.empty()) throw_fold_empty(name);
  return folds;
}

// R² squares the observations and the residuals, and the bins of constant
// observations are undefined; infinite values are warned about, not tested.
// The observations and each model are read in tasks of their own; the errors
// are raised afterwards in the same order as one after another.
void check_spreads(const SieInput& input, const std::string& y_name, Context& ctx) {
  const std::size_t M = input.models.size();
  std::exception_ptr y_failure;
  std::vector<unsigned char> overflows(M, 0);
  parallel_for(ctx, static_cast<std::int64_t>(M + 1), 1, [&](std::int64_t task) {
    ctx.check_cancel();
    if (task == 0) {
      std::vector<double> y;
      y.reserve(input.y.size());
      for (const double v : input.y) {
        if (std::isfinite(v)) y.push_back(v);
      }
      try {
        r::require_spread(y, y_name,
                          {"form its sums of squares for R²", "计算 R² 的平方和",
                           "its equal-frequency bins and R² are undefined, so the SIE is undefined; choose "
                           "observations that vary",
                           "等频分箱与 R² 均无定义,SIE 也无定义;请选择有变化的观测值"});
      } catch (...) {
        y_failure = std::current_exception();
      }
      return;
    }
    const std::size_t m = static_cast<std::size_t>(task) - 1;
    const std::vector<double>& pred = input.predictions[m];
    // A difference of two finite values that overflows reads as kOverflows too.
    std::vector<double> e;
    e.reserve(input.y.size());
    for (std::size_t i = 0; i < input.y.size(); ++i) {
      if (std::isfinite(input.y[i]) && std::isfinite(pred[i])) e.push_back(input.y[i] - pred[i]);
    }
    overflows[m] = r::spread_of(e) == r::Spread::kOverflows ? 1 : 0;
  });
  if (y_failure) std::rethrow_exception(y_failure);
  for (std::size_t m = 0; m < M; ++m) {
    if (overflows[m]) {
      r::throw_overflowing_variable(input.models[m],
                                    {"form the sums of squares of its residuals", "计算残差的平方和", "", ""});
    }
  }
}

// Every cell of a model without a local value: its column is all missing,
// and the counts say why.
void warn_no_local_values(const std::string& model, const LocalSie& l, Context& ctx) {
  const std::string g = std::to_string(l.g), few = std::to_string(l.n_few), alone = std::to_string(l.n_alone);
  const std::string flat = std::to_string(l.n_empty - l.n_few - l.n_alone), least = std::to_string(kMinWindowRows);
  std::string en = "Local SIE of '" + model + "': no cell at scale g = " + g +
                   " has a local value, so its column is all missing: " + few + " window(s) hold fewer than " + least +
                   " observations, " + alone + " have no occupied neighbouring cell and " + flat +
                   " carry no information about the response.";
  std::string zh = "“" + model + "”的局部 SIE:尺度 g = " + g + " 的格元都没有局部值,因此该列全部缺失:" + few +
                   " 个窗口的观测少于 " + least + " 个," + alone + " 个没有相邻的非空格元," + flat +
                   " 个对因变量不含信息。";
  if (l.n_alone > 0) {
    en += " Points far from the others crowd the rest into few cells: check the coordinates.";
    zh += "远离其余点的点会把其余点挤进少数格元:请检查坐标。";
  }
  ctx.warn(std::move(en), std::move(zh));
}

// Group by group, in order: a group without rows stops the run after the
// warnings of the groups before it.
void warn_groups(const std::vector<Data>& groups, std::size_t input_folds, Context& ctx) {
  for (const Data& g : groups) {
    if (g.y.empty()) throw_no_values(g.models.front());
    const std::string dropped = std::to_string(g.dropped), used = std::to_string(g.y.size());
    const std::string kept = std::to_string(g.folds.size()), lost = std::to_string(input_folds - g.folds.size());
    if (g.dropped > 0) {
      for (const std::string& m : g.models) {
        ctx.warn(model_prefix_en(m) + ": " + dropped + " row(s) with a missing prediction dropped; " + used + " used.",
                 model_prefix_zh(m) + ":删除了 " + dropped + " 个预测值缺失的观测,使用 " + used + " 个。");
      }
    }
    if (g.folds.size() < input_folds) {
      for (const std::string& m : g.models) {
        ctx.warn(model_prefix_en(m) + ": " + lost + " fold(s) have no prediction left; fold statistics use " + kept +
                     " fold(s).",
                 model_prefix_zh(m) + ":有 " + lost + " 折没有剩余的预测值;各折统计只用 " + kept + " 折。");
      }
    }
  }
}

}  // namespace

std::string format_as_character(double x) {
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  if (x == 0.0) return "0";
  return format_significant15(x);
}

std::vector<Data> build_groups(const SieInput& input, Context* ctx) {
  const std::size_t n = input.y.size(), M = input.models.size();
  // Each task writes only its own slot, so the groups are the same on any
  // thread count.
  const auto each = [ctx](std::size_t count, const auto& task) {
    if (ctx == nullptr) {
      for (std::size_t i = 0; i < count; ++i) task(i);
      return;
    }
    parallel_for(*ctx, static_cast<std::int64_t>(count), 1, [&](std::int64_t i) {
      ctx->check_cancel();
      task(static_cast<std::size_t>(i));
    });
  };

  // Where each model's prediction is present.
  std::vector<std::vector<unsigned char>> masks(M);
  each(M, [&](std::size_t m) {
    const std::vector<double>& pred = input.predictions[m];
    std::vector<unsigned char>& mask = masks[m];
    mask.resize(n);
    for (std::size_t i = 0; i < n; ++i) mask[i] = std::isnan(pred[i]) ? 0 : 1;
  });

  // A model joins the first group with its rows, or opens the next one.
  std::vector<std::size_t> first_model;  // of each group
  std::vector<std::size_t> group_of(M), slot_of(M);
  std::vector<Data> groups;
  for (std::size_t m = 0; m < M; ++m) {
    std::size_t gi = 0;
    while (gi < first_model.size() && masks[first_model[gi]] != masks[m]) ++gi;
    if (gi == first_model.size()) {
      first_model.push_back(m);
      groups.emplace_back();
    }
    Data& g = groups[gi];
    group_of[m] = gi;
    slot_of[m] = g.models.size();
    g.models.push_back(input.models[m]);
    g.model_index.push_back(m);
  }
  for (Data& g : groups) g.predictions.resize(g.models.size());

  // The rows of each group, the same for all its models, and the position of
  // each layer row within them (not needed when the group keeps every row).
  std::vector<RowMap> rows(groups.size());
  std::vector<std::vector<std::size_t>> position(groups.size());
  each(groups.size(), [&](std::size_t gi) {
    const std::vector<unsigned char>& mask = masks[first_model[gi]];
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += mask[i];
    RowMap& map = rows[gi];
    map.table_rows = static_cast<std::int64_t>(n);
    map.kept.reserve(count);
    for (std::size_t i = 0; i < n; ++i) {
      if (mask[i]) map.kept.push_back(i);
    }
    groups[gi].dropped = static_cast<std::size_t>(map.dropped());
    if (map.size() == n) return;
    position[gi] = map.positions(n);
  });

  // Then the copies, each in a task of its own: per group its response and
  // coordinates and its rows of every fold, per model its predictions.
  const std::size_t G = groups.size(), F = input.folds.size();
  std::vector<std::vector<Fold>> folds(G, std::vector<Fold>(F));
  each(G * (3 + F) + M, [&](std::size_t task) {
    if (task >= G * (3 + F)) {
      const std::size_t m = task - G * (3 + F);
      groups[group_of[m]].predictions[slot_of[m]] = rows[group_of[m]].gather(input.predictions[m]);
      return;
    }
    const std::size_t gi = task / (3 + F), part = task % (3 + F);
    const RowMap& map = rows[gi];
    const bool all = map.size() == n;
    Data& g = groups[gi];
    if (part == 0) {
      g.y = map.gather(input.y);
    } else if (part == 1) {
      g.coord_x = map.gather(input.coord_x);
    } else if (part == 2) {
      g.coord_y = map.gather(input.coord_y);
    } else {
      const Fold& f = input.folds[part - 3];
      Fold& local = folds[gi][part - 3];
      local.label = f.label;
      if (all) {
        local.rows = f.rows;
        return;
      }
      for (std::size_t r : f.rows) {
        if (position[gi][r] != n) local.rows.push_back(position[gi][r]);
      }
    }
  });
  for (std::size_t gi = 0; gi < G; ++gi) {
    for (Fold& f : folds[gi]) {
      if (!f.rows.empty()) groups[gi].folds.push_back(std::move(f));
    }
  }
  return groups;
}

Result run_sie(const Params& params, const Inputs& inputs, Context& ctx) {
  params.reject_unknown(kKeys);
  const TableView& layer = layer_table(params, inputs);
  const SieSettings settings = read_settings(params);

  // The fields are found and their types checked one after another, so the
  // first bad one is reported; their values are copied afterwards, together.
  SieInput input;
  std::vector<NumericField> fields;
  const std::string y_name = params.string("y");
  fields.push_back(numeric_field(layer, y_name, input.y));
  const std::string x_name = params.string("coord_x");
  fields.push_back(numeric_field(layer, x_name, input.coord_x));
  const std::string yc_name = params.string("coord_y");
  fields.push_back(numeric_field(layer, yc_name, input.coord_y));

  input.models = params.strings("pred");
  if (input.models.empty()) throw_no_predictions();
  const std::size_t repeat = first_repeat(input.models);
  if (repeat < input.models.size()) throw_chosen_twice(input.models[repeat]);
  input.predictions.resize(input.models.size());
  for (std::size_t m = 0; m < input.models.size(); ++m) {
    fields.push_back(numeric_field(layer, input.models[m], input.predictions[m]));
  }
  parallel_for(ctx, static_cast<std::int64_t>(fields.size()), 1, [&](std::int64_t f) {
    const NumericField& field = fields[static_cast<std::size_t>(f)];
    *field.values = field.column.to_doubles();
  });

  check_coordinate_field(x_name, input.coord_x);
  check_coordinate_field(yc_name, input.coord_y);

  std::vector<std::string> infinite;
  if (has_infinite(input.y)) infinite.push_back(y_name);
  for (std::size_t m = 0; m < input.models.size(); ++m) {
    if (has_infinite(input.predictions[m])) infinite.push_back(input.models[m]);
  }
  if (!infinite.empty()) {
    const std::string list = quoted_list(infinite);
    ctx.warn("Infinite values in " + list + ": the bins then carry little information and E is not meaningful.",
             "字段 " + list + " 中有无穷大值:分箱几乎不含信息,E 没有意义。");
  }
  check_spreads(input, y_name, ctx);

  std::size_t without_fold = 0;
  if (params.has("fold")) {
    const std::string fold_name = params.string("fold");
    input.folds = read_folds(layer.column(fold_name), fold_name, input.y.size(), without_fold);
  }

  const std::vector<Data> groups = build_groups(input, &ctx);
  warn_groups(groups, input.folds.size(), ctx);

  std::vector<ModelResult> results;
  try {
    results = compute_results(input, groups, settings, ctx);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error& e) {
    if (infinite.empty() || std::string_view(e.en()).find(models::kInfiniteTies) == std::string_view::npos) throw;
    throw_infinite_bins(input, y_name, e);
  }
  std::vector<ModelStats> stats;
  for (const ModelResult& r : results) stats.push_back(model_stats(r));

  Result out;
  add_sie_table(out, input.models, stats);
  add_profile_table(out, input.models, results);
  if (!input.folds.empty()) add_folds_table(out, input.models, results);
  build_charts(out, chart_data(input, settings, stats, results));

  Output& local = out.add_fields("local", std::string(layer.name()));
  std::exception_ptr local_failure;
  std::vector<LocalSie> locals = local_sies(input, results, settings, ctx, local_failure);
  for (std::size_t m = 0; m < locals.size(); ++m) {
    const LocalSie& l = locals[m];
    const std::string& model = input.models[m];
    const std::string g = std::to_string(l.g), empty = std::to_string(l.n_empty), cells = std::to_string(l.n_cells);
    // The maps read the values afterwards only on layers they are drawn for.
    if (input.y.size() <= kMaxMapRows) {
      local.columns.push_back(Column::doubles("sie_local_" + model, l.values));
    } else {
      local.columns.push_back(Column::doubles("sie_local_" + model, std::move(locals[m].values)));
    }
    ctx.log("Local SIE of '" + model + "': scale g = " + g + "; " + empty + " of " + cells +
                " cells have no local value.",
            "“" + model + "”的局部 SIE:尺度 g = " + g + ";" + cells + " 个格元中有 " + empty + " 个没有局部值。");
    if (l.n_cells > 0 && l.n_empty == l.n_cells) warn_no_local_values(model, l, ctx);
  }
  if (local_failure) std::rethrow_exception(local_failure);
  if (input.y.size() <= kMaxMapRows) {
    const std::string map_units = params.map_units();
    const std::string boundary = charts::load_boundary(params, inputs, ctx);
    out.documents.push_back(
        Document{"localmaps", build_local_maps(input, locals, x_name, yc_name, map_units, boundary, &ctx)});
  }

  const std::string M = std::to_string(input.models.size()), N = std::to_string(input.y.size());
  const std::string B = std::to_string(settings.nbins), S = std::to_string(settings.scales.size());
  if (input.folds.empty()) {
    ctx.log("SIE of " + M + " model(s) on " + N + " observations; n_b = " + B + ", " + S +
                " scale(s); no fold field, so no fold standard errors.",
            "已对 " + N + " 个观测计算 " + M + " 个模型的 SIE;n_b = " + B + "," + S + " 个尺度;未指定折号字段,因此没有折标准误。");
  } else {
    const std::string K = std::to_string(input.folds.size());
    ctx.log("SIE of " + M + " model(s) on " + N + " observations; n_b = " + B + ", " + S + " scale(s), " + K +
                " folds.",
            "已对 " + N + " 个观测计算 " + M + " 个模型的 SIE;n_b = " + B + "," + S + " 个尺度," + K + " 折。");
  }
  if (without_fold > 0) {
    const std::string C = std::to_string(without_fold);
    ctx.warn(C + " observation(s) have no fold: they count in E but in no fold.",
             C + " 个观测没有折号:参与总体 E 的计算,但不属于任何一折。");
  }
  return out;
}

}  // namespace velmor::methods::sie
