/*
 * Joins a samples table to the grid shared by the gcf select and predict steps. Each record goes
 * to one grid row, by ID text when "sampleId" is given and otherwise by the nearest cell. The
 * finite responses of matched records are gathered per row in an ordered map, and cells holding
 * several records are reduced to a mean or a median. The counts are logged and checked first; then
 * the model data, the spatial block ids and the index list of every sampled cell are built.
 * read_id_field gives the key texts that ID matching compares.
 */
#include "methods/gcf/sample_data.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/error.hpp"
#include "core/input_rows.hpp"
#include "core/number_text.hpp"
#include "gcf/model/fit.hpp"
#include "gcf/model/selection.hpp"
#include "methods/gcf/field/point_grid.hpp"

namespace velmor::methods::gcf {

namespace {

// NaN gives the empty key, which match_by_id skips, so a missing number never matches. Other
// values go through format_double, so equal numbers always give equal text.
std::string number_key(double v) { return std::isnan(v) ? std::string() : format_double(v); }

// Rewriting numeric-looking text through format_double lets a text ID " 7 " or "7.0" meet the
// number 7 of a numeric ID column in the other table. Text that does not parse, or parses to an
// infinite or NaN value, stays as the trimmed text.
std::string text_key(const char* s) {
  if (s == nullptr) return {};
  std::string_view t(s);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  // Empty or all-blank text gives the empty key, so it never matches.
  if (t.empty()) return {};
  double v = 0;
  if (parse_double(t, v) && std::isfinite(v)) return format_double(v);
  return std::string(t);
}

// Grid row of every record, -1 when unmatched: by exact key text; of several
// grid rows with one key the last counts, and an empty key never matches.
std::vector<std::int64_t> match_by_id(const Params& params, const TableView& grid, const TableView& samples) {
  const std::string sample_id = params.string("sampleId");
  const std::vector<std::string> sample_keys = read_id_field(samples, sample_id);
  // "gridId" defaults to the "sampleId" field name, so one name serves both tables when they share
  // it.
  const std::vector<std::string> grid_keys = read_id_field(grid, params.string("gridId", sample_id));
  std::map<std::string, std::int64_t> row_of;
  // An empty grid key is also stored here, but it is never looked up, because empty sample keys
  // are skipped below.
  for (std::size_t r = 0; r < grid_keys.size(); ++r) row_of[grid_keys[r]] = static_cast<std::int64_t>(r);
  std::vector<std::int64_t> match(sample_keys.size(), -1);
  for (std::size_t i = 0; i < sample_keys.size(); ++i) {
    if (sample_keys[i].empty()) continue;
    const auto it = row_of.find(sample_keys[i]);
    if (it != row_of.end()) match[i] = it->second;
  }
  return match;
}

// Grid row of every record, -1 when unmatched: the nearest grid cell within
// 0.75 times the grid's typical spacing.
std::vector<std::int64_t> match_by_position(const GcfCommonParams& common, const TableView& samples) {
  const auto [xn, yn] = velmor::gcf::table_coordinates(samples);
  const std::vector<double> sx = velmor::gcf::numeric_field(samples, xn);
  const std::vector<double> sy = velmor::gcf::numeric_field(samples, yn);
  require_distinct_locations(samples.name(), xn, yn, sx, sy);
  std::vector<std::int64_t> match(sx.size(), -1);
  // The first PointGrid, built with 1.0 as its third argument, only measures the typical spacing
  // s. The search grid is then rebuilt with twice that spacing, held at no less than 2e-9.
  // Example: s = 10 gives 20 for the search grid and a tolerance of 7.5, so a sample 7 units from
  // its nearest cell matches and one 8 units away stays -1.
  const double s = velmor::gcf::typical_spacing(velmor::gcf::PointGrid(common.grid_x, common.grid_y, 1.0));
  // Fewer than two usable cells: no spacing, so nothing can match.
  if (std::isnan(s)) return match;
  const velmor::gcf::PointGrid grid(common.grid_x, common.grid_y, std::max(s, 1e-9) * 2.0);
  const double tolerance = 0.75 * s;
  for (std::size_t i = 0; i < sx.size(); ++i) {
    // Records with a missing or infinite coordinate stay unmatched.
    if (!std::isfinite(sx[i]) || !std::isfinite(sy[i])) continue;
    const auto [row, d] = velmor::gcf::nearest_point(grid, sx[i], sy[i]);
    // A negative row from nearest_point means no cell was found, so the record stays -1.
    if (row >= 0 && d <= tolerance) match[i] = row;
  }
  return match;
}

// One value of a cell's responses, listed in record order.
template <class P>
double aggregate_cell(std::vector<double>& values, bool median) {
  // A single value is returned unchanged. P only affects the median path. The sort works in place,
  // so the caller's list for the cell is reordered. Example: {3, 1, 2} sorts to {1, 2, 3}, and its
  // median is 2.
  if (values.size() == 1) return values[0];
  if (!median) return velmor::gcf::two_pass_mean(values.data(), values.size());
  std::sort(values.begin(), values.end(), velmor::gcf::value_less);
  return velmor::gcf::sorted_median<P>(values.data(), values.size());
}

}  // namespace

template <class P>
SampleData<P> build_gcf_sample_data(const Params& params, const Inputs& inputs, const GcfCommonParams& common,
                                    Context& ctx, bool whole_grid) {
  const TableView& grid = inputs.table(common.grid);
  const TableView& samples = inputs.table(params.string("samples"));
  const std::vector<double> response = velmor::gcf::numeric_field(samples, params.string("y"));
  // Any choice other than "median" aggregates by the mean.
  const bool median = params.choice(param_spec(gcf_select_params, "aggregate")) == "median";

  // "sampleId" alone switches to ID matching; "gridId" without "sampleId" has no effect.
  const std::vector<std::int64_t> match =
      params.has("sampleId") ? match_by_id(params, grid, samples) : match_by_position(common, samples);

  std::int64_t records = samples.n_rows(), used = 0, unmatched = 0, without_y = 0, several = 0;
  std::map<std::int64_t, std::vector<double>> cells;
  // Each record is counted in exactly one of unmatched, without_y or used. The size test keeps a
  // response column shorter than the match list from being read past its end.
  for (std::size_t i = 0; i < match.size(); ++i) {
    if (match[i] < 0) {
      ++unmatched;
    } else if (i >= response.size() || !std::isfinite(response[i])) {
      ++without_y;
    } else {
      cells[match[i]].push_back(response[i]);
      ++used;
    }
  }
  std::vector<std::int64_t> rows;
  std::vector<double> y;
  rows.reserve(cells.size());
  y.reserve(cells.size());
  // The map iterates its keys in ascending order, so rows comes out sorted, with each grid row
  // once and y aligned to it. Example: records matched to rows 5, 2 and 5 with y = 4, 1 and 6 give
  // rows {2, 5}, y {1, 5} under the mean, and several = 1.
  for (auto& [row, values] : cells) {
    if (values.size() >= 2) ++several;
    rows.push_back(row);
    y.push_back(aggregate_cell<P>(values, median));
  }
  // The report comes before the other checks, so the counts are logged even when a later check
  // throws.
  report_sample_match(records, unmatched, without_y, several, rows, ctx);
  // With whole_grid, missing values are tested at every grid cell rather than only at the sampled
  // rows.
  velmor::gcf::check_missing_values(common.variables.names, common.grid_columns, rows, whole_grid, "sampled cells",
                                    "采样格元");
  velmor::gcf::check_response(y, params.string("y"));

  // Blocks come from the grid coordinates of each sampled cell, so all records of a cell share its
  // block.
  std::vector<double> bx(rows.size()), by(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto r = static_cast<std::size_t>(rows[k]);
    bx[k] = common.grid_x[r];
    by[k] = common.grid_y[r];
  }
  std::vector<std::string> blocks = velmor::gcf::spatial_block_ids(bx, by, common.block_size);
  std::vector<std::int64_t> train(rows.size());
  for (std::size_t k = 0; k < train.size(); ++k) train[k] = static_cast<std::int64_t>(k);
  // The model data covers all grid cells, and rows indexes into it.
  velmor::gcf::ModelData<P> model(common.variables.names, common.variables.groups, common.variables.categories,
                                  common.grid_columns);
  return SampleData<P>{std::move(rows), std::move(y), records, used, unmatched, without_y, several, std::move(model),
                       std::move(blocks), std::move(train)};
}

// Explicit instantiations for the three arithmetic policies, the only ones this file provides.
#define VELMOR_GCF_SAMPLE_DATA(P)                                                                        \
  template SampleData<P> build_gcf_sample_data<P>(const Params&, const Inputs&, const GcfCommonParams&, \
                                                  Context&, bool);
VELMOR_GCF_SAMPLE_DATA(velmor::gcf::SwiftArith)
VELMOR_GCF_SAMPLE_DATA(velmor::gcf::RLinuxArith)
VELMOR_GCF_SAMPLE_DATA(velmor::gcf::RArm64Arith)
#undef VELMOR_GCF_SAMPLE_DATA

std::vector<std::string> read_id_field(const TableView& table, const std::string& name) {
  const ColumnView col = table.column(name);
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(col.size()));
  // Integer columns are read as doubles, so 3 in an integer column and 3.0 in a double column give
  // the same key.
  switch (col.type()) {
    case ColType::kDouble:
    case ColType::kInteger:
      for (double v : col.to_doubles()) keys.push_back(number_key(v));
      break;
    case ColType::kCategorical: {
      const auto labels = col.labels();
      for (std::int32_t c : col.ints()) {
        // Category codes are 1-based. A code out of range, or one whose label is null, gives an
        // empty key that never matches.
        const bool known = c >= 1 && static_cast<std::size_t>(c) <= labels.size() && labels[c - 1] != nullptr;
        keys.push_back(known ? std::string(labels[c - 1]) : std::string());
      }
      break;
    }
    case ColType::kString:
      for (const char* s : col.strings()) keys.push_back(text_key(s));
      break;
    default:
      throw_error(VELMOR_E_INVALID_INPUT, "The ID field '" + name + "' must be a number or text.",
                  "ID 字段“" + name + "”必须是数值或文本。");
  }
  return keys;
}

void report_sample_match(std::int64_t records, std::int64_t unmatched, std::int64_t without_y,
                         std::int64_t several, const std::vector<std::int64_t>& rows, Context& ctx) {
  const std::string n = std::to_string(rows.size());
  const std::string rec = std::to_string(records);
  const std::string un = std::to_string(unmatched);
  const std::string wy = std::to_string(without_y);
  const std::string sv = std::to_string(several);
  ctx.log(n + " sampled cells from " + rec + " records (" + un + " unmatched, " + wy + " without y, " + sv +
              " cells with several records).",
          "共 " + rec + " 条记录,匹配到 " + n + " 个格元(" + un + " 条未匹配," + wy + " 条缺 y," + sv +
              " 个格元有多条记录)。");
  // The limit counts sampled cells, not records: 30 records that fall in 8 cells still fail.
  if (rows.size() < 10) {
    throw_error(VELMOR_E_INVALID_INPUT, "Fewer than 10 samples matched the grid.", "与格网匹配的样本少于 10 个。");
  }
}

}  // namespace velmor::methods::gcf
