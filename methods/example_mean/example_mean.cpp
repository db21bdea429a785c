// The hidden method "__example_mean": the means of numeric columns. It shows,
// end to end, everything a method does: parameter keys, input fields,
// progress, a message, a table output and a chart document.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "methods/example_mean/example_mean.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::example_mean {

namespace {

// Only double and integer columns count as numeric; other types are skipped when no columns are
// named, and raise a type error when one is.
bool is_numeric(ColType t) { return t == ColType::kDouble || t == ColType::kInteger; }

// The counts column is 32-bit; a count that does not fit is missing, as an
// integer overflow is in R.
std::int32_t count_value(std::int64_t n) {
  return n <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(n) : na_integer;
}

}  // namespace

Result run_example_mean(const Params& params, const Inputs& inputs, Context& ctx) {
  // Only "columns" and "na_rm" are accepted; na_rm defaults to false.
  params.reject_unknown({"columns", "na_rm"});
  const TableView& table = inputs.primary();
  const bool na_rm = params.boolean("na_rm", false);

  std::vector<ColumnView> selected;
  // Named columns keep the order and any repeats of the list; without the key, every numeric
  // column is taken in table order.
  if (params.has("columns")) {
    for (const std::string& name : params.strings("columns")) {
      ColumnView c = table.column(name);
      if (!is_numeric(c.type())) c.type_error("numeric", "数值型");
      selected.push_back(c);
    }
  } else {
    for (std::int32_t j = 0; j < table.n_columns(); ++j) {
      if (is_numeric(table.column_at(j).type())) selected.push_back(table.column_at(j));
    }
  }
  // Reached when the table has no numeric column; the same error applies when "columns" is given
  // as an empty list.
  if (selected.empty()) {
    throw_error(VELMOR_E_INVALID_INPUT, "The input has no numeric field.", "输入数据没有数值型字段。");
  }

  const std::size_t k = selected.size();
  std::vector<std::optional<std::string>> names;
  std::vector<double> means;
  std::vector<std::int32_t> counts;
  for (std::size_t i = 0; i < k; ++i) {
    const ColumnView& c = selected[i];
    // Progress before each column runs from 0 to (k − 1) / k, and 1.0 is reported after the loop.
    ctx.progress(static_cast<double>(i) / static_cast<double>(k), c.name());
    // Without na_rm, n is the full column length, so missing values are counted.
    std::int64_t n = c.size();
    double mean;
    if (c.type() == ColType::kInteger) {
      auto v = c.ints();
      mean = r::mean(v, na_rm);
      if (na_rm) {
        n = 0;
        // Missing integers are marked by na_integer, so only the other values are counted.
        for (std::int32_t x : v) n += x != na_integer;
      }
    } else {
      auto v = c.doubles();
      mean = r::mean(v, na_rm);
      if (na_rm) {
        n = 0;
        // Missing doubles are NaN, so only non-NaN values are counted.
        for (double x : v) n += !std::isnan(x);
      }
    }
    names.emplace_back(std::string(c.name()));
    means.push_back(mean);
    counts.push_back(count_value(n));
  }
  ctx.progress(1.0);
  ctx.log("Computed " + std::to_string(k) + " column means.", "已计算 " + std::to_string(k) + " 个字段的均值。");

  Json x = Json::array();
  Json y = Json::array();
  for (std::size_t i = 0; i < k; ++i) {
    // Every entry of names was set by emplace_back, so each one holds a value to dereference; x
    // and y pair names with means in the same order.
    x.push(Json(*names[i]));
    y.push(Json(means[i]));
  }
  Json chart = Json::object();
  chart.set("type", Json("bar"));
  chart.set("x", std::move(x));
  chart.set("y", std::move(y));

  Result result;
  Output& out = result.add_table("means");
  out.columns.push_back(Column::strings("column", std::move(names)));
  out.columns.push_back(Column::doubles("mean", std::move(means)));
  out.columns.push_back(Column::ints("n", std::move(counts)));
  // The chart is serialized and stored as a document named "means_chart", beside the "means"
  // table.
  result.documents.push_back({"means_chart", chart.dump()});
  return result;
}

}  // namespace velmor::methods::example_mean
