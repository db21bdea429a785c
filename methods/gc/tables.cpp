/*
 * Collects the rows of the three long tables variable by variable, then moves them into the
 * result. Each append extends every column of one table by the same count: the variable and method
 * columns are repeated once per entry of the record's x, so they line up as long as the record's
 * other vectors have that length. add_tables runs once, after all appends, and empties the
 * collected vectors by moving them.
 */
#include "methods/gc/tables.hpp"

#include <utility>

namespace velmor::methods::gc {
namespace {

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Each copy becomes a present optional string, so these columns hold no missing entries.
void repeat(std::vector<std::optional<std::string>>& to, const std::string& text, std::size_t count) {
  to.insert(to.end(), count, text);
}

}  // namespace

// A curve with 200 grid points adds 200 rows carrying the same variable and method.
void append_curve(TableRows& rows, const std::string& variable, const CurveFit& curve) {
  repeat(rows.curve_variable, variable, curve.x.size());
  append(rows.curve_x, curve.x);
  append(rows.curve_gc, curve.gc);
  repeat(rows.curve_method, curve.method, curve.x.size());
}

// The bins and bin_curve blocks grow independently: 20 bins and 200 curve points add 20 rows to
// one and 200 to the other.
void append_bins(TableRows& rows, const std::string& variable, const BinMeans& bins, const BinCurve& curve) {
  repeat(rows.bins_variable, variable, bins.x.size());
  append(rows.bins_bin, bins.bin);
  append(rows.bins_n, bins.n);
  append(rows.bins_x, bins.x);
  append(rows.bins_gc, bins.gc);
  append(rows.bins_lower, bins.lower);
  append(rows.bins_upper, bins.upper);
  repeat(rows.bin_curve_variable, variable, curve.x.size());
  append(rows.bin_curve_x, curve.x);
  append(rows.bin_curve_gc, curve.gc);
  append(rows.bin_curve_lower, curve.lower);
  append(rows.bin_curve_upper, curve.upper);
  repeat(rows.bin_curve_method, curve.method, curve.x.size());
}

// Column order here fixes the output column order; rows is left moved-from.
void add_tables(Result& out, TableRows&& rows) {
  Output& curve = out.add_table("curve");
  curve.columns.push_back(Column::strings("variable", std::move(rows.curve_variable)));
  curve.columns.push_back(Column::doubles("x", std::move(rows.curve_x)));
  curve.columns.push_back(Column::doubles("gc", std::move(rows.curve_gc)));
  curve.columns.push_back(Column::strings("method", std::move(rows.curve_method)));

  Output& bins = out.add_table("bins");
  bins.columns.push_back(Column::strings("variable", std::move(rows.bins_variable)));
  bins.columns.push_back(Column::ints("bin", std::move(rows.bins_bin)));
  bins.columns.push_back(Column::ints("n", std::move(rows.bins_n)));
  bins.columns.push_back(Column::doubles("x", std::move(rows.bins_x)));
  bins.columns.push_back(Column::doubles("gc", std::move(rows.bins_gc)));
  bins.columns.push_back(Column::doubles("lower", std::move(rows.bins_lower)));
  bins.columns.push_back(Column::doubles("upper", std::move(rows.bins_upper)));

  Output& bin_curve = out.add_table("bin_curve");
  bin_curve.columns.push_back(Column::strings("variable", std::move(rows.bin_curve_variable)));
  bin_curve.columns.push_back(Column::doubles("x", std::move(rows.bin_curve_x)));
  bin_curve.columns.push_back(Column::doubles("gc", std::move(rows.bin_curve_gc)));
  bin_curve.columns.push_back(Column::doubles("lower", std::move(rows.bin_curve_lower)));
  bin_curve.columns.push_back(Column::doubles("upper", std::move(rows.bin_curve_upper)));
  bin_curve.columns.push_back(Column::strings("method", std::move(rows.bin_curve_method)));
}

}  // namespace velmor::methods::gc
