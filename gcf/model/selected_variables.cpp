/*
 * Builds the reports of a stability selection from a SelectionResult and the model's
 * VariableLists. add_selection_tables joins the raw and frequency lists with each name's group and
 * category to make table "selection". describe_selected_variables reads the optional catalogue CSV
 * into a CatalogLookup, checks that the lists agree, and gathers for each chosen variable its
 * catalogue texts and numbers and its correlation with the response. add_selected_vars_table then
 * lays those entries out in the chosen layout. catalog_text is the shared lookup, turning an
 * absent variable or column into an empty string.
 */
#include "gcf/model/selected_variables.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include "core/csv.hpp"
#include "core/error.hpp"
#include "core/number_text.hpp"
#include "core/text_file.hpp"
#include "rcompat/summary.hpp"

namespace velmor::gcf {

namespace {

// The description's own lists disagree with one another: a fault of the
// caller, reported instead of reading past a list.
[[noreturn]] void throw_description_mismatch(const std::string& what) {
  // Reported with status VELMOR_E_INTERNAL; `what` names the list that was checked, such as "the
  // sample rows".
  throw_error(VELMOR_E_INTERNAL, "Internal error: " + what + " do not match the model variables.",
              "内部错误:" + what + "与模型变量不符。");
}

// The catalogue file named by "catalog" (empty without the key). Every later
// row files its cells under its first cell; "NA" cells are left out.
CatalogLookup read_catalog_lookup(const Params& params) {
  CatalogLookup lookup;
  // An empty lookup makes every catalog_text empty and every catalog_number NA.
  if (!params.has("catalog")) return lookup;
  const std::vector<std::vector<CsvCell>> rows = parse_csv(read_file(params.string("catalog")));
  // A file holding only a header row, or whose header row is empty, also yields an empty lookup.
  if (rows.size() < 2 || rows[0].empty()) return lookup;
  const std::vector<CsvCell>& header = rows[0];
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<CsvCell>& row = rows[r];
    if (row.empty()) continue;
    // operator[] merges rows that share a first cell: a later row overwrites the earlier row's
    // cells column by column. The first cell is also filed under the first header name, because j
    // starts at 0.
    std::map<std::string, std::string>& cells = lookup[row[0].text];
    // Cells past the header are dropped. Columns past a short row stay absent.
    for (std::size_t j = 0; j < header.size() && j < row.size(); ++j) {
      // Leaving out "NA" makes that cell read back empty, the same as a missing column.
      if (row[j].text != "NA") cells[header[j].text] = row[j].text;
    }
  }
  return lookup;
}

// A catalogue number: its leading numeric part, R's NA for an empty text.
double catalog_number(const CatalogLookup& lookup, const std::string& name, const std::string& column) {
  // An "NA" cell was never stored, so it also gives NA here.
  const std::string text = catalog_text(lookup, name, column);
  return text.empty() ? velmor_na_real() : leading_number(text);
}

}  // namespace

// Uses find rather than operator[], so a lookup never inserts and the map can stay const.
std::string catalog_text(const CatalogLookup& lookup, const std::string& name, const std::string& column) {
  const auto row = lookup.find(name);
  if (row == lookup.end()) return {};
  const auto cell = row->second.find(column);
  return cell == row->second.end() ? std::string() : cell->second;
}

void add_selection_tables(Result& out, const SelectionResult& selection, const VariableLists& variables) {
  // Absent groups or categories become empty text. A repeated name keeps the pair of its last
  // index.
  std::map<std::string, std::pair<std::string, std::string>> kind;  // name -> (group, category)
  for (std::size_t i = 0; i < variables.names.size(); ++i) {
    const std::string group = i < variables.groups.size() ? variables.groups[i] : std::string();
    const std::string category = i < variables.categories.size() ? variables.categories[i] : std::string();
    kind[variables.names[i]] = {group, category};
  }
  // emplace keeps the first value when group_fire repeats a key.
  std::map<std::string, double> fire;
  for (const auto& [key, value] : selection.group_fire) fire.emplace(key, value);
  // Built from `selected`, which holds both the raw and the chosen names.
  const std::set<std::string> chosen(selection.selected.begin(), selection.selected.end());

  std::vector<std::optional<std::string>> variable, category, group;
  std::vector<std::int32_t> selected;
  std::vector<double> frequency, group_fire;
  // A name missing from the variable lists gets empty strings for group and category, not NA.
  const auto add_row = [&](const std::string& name, bool is_selected, double freq, bool raw) {
    const auto it = kind.find(name);
    const std::string g = it == kind.end() ? std::string() : it->second.first;
    const std::string c = it == kind.end() ? std::string() : it->second.second;
    variable.emplace_back(name);
    category.emplace_back(c);
    group.emplace_back(g);
    selected.push_back(is_selected ? 1 : 0);
    frequency.push_back(freq);
    if (raw) {
      group_fire.push_back(velmor_na_real());
    } else {
      // The key "group category" is built the same way as tally_selection's group keys. A key
      // missing from group_fire gives 0.
      const auto f = fire.find(g + " " + c);
      group_fire.push_back(f == fire.end() ? 0.0 : f->second);
    }
  };
  // Raw variables count as selected and have NA frequency and NA group_fire.
  for (const std::string& name : selection.raw) add_row(name, true, velmor_na_real(), true);
  // Keeps the order of the frequency list, which tally_selection sorts by descending frequency.
  for (const auto& [name, freq] : selection.frequency) add_row(name, chosen.count(name) > 0, freq, false);

  Output& t = out.add_table("selection");
  t.columns.push_back(Column::strings("variable", std::move(variable)));
  t.columns.push_back(Column::strings("category", std::move(category)));
  t.columns.push_back(Column::strings("group", std::move(group)));
  t.columns.push_back(Column::logicals("selected", std::move(selected)));
  t.columns.push_back(Column::doubles("frequency", std::move(frequency)));
  t.columns.push_back(Column::doubles("group_fire", std::move(group_fire)));
}

SelectedVariables describe_selected_variables(const Params& params, const SelectionResult& selection,
                                              const VariableLists& variables,
                                              const std::vector<std::vector<double>>& columns,
                                              const std::vector<std::int64_t>& rows, const std::vector<double>& y) {
  // The catalogue file is read anew on each call.
  const CatalogLookup lookup = read_catalog_lookup(params);
  const std::size_t nv = variables.names.size();
  // All three lists are checked before any of them is indexed by i below.
  if (variables.groups.size() != nv || variables.categories.size() != nv) throw_description_mismatch("the variable lists");
  if (y.size() != rows.size()) throw_description_mismatch("the sample responses");

  SelectedVariables out;
  std::map<std::string, std::size_t> position;
  std::set<double> buffers;
  std::set<std::string> seen_groups;
  for (std::size_t i = 0; i < nv; ++i) {
    const std::string& name = variables.names[i];
    // A repeated name maps to its last index.
    position[name] = i;
    const std::string& group = variables.groups[i];
    // Groups of raw and candidate variables alike, in order of first appearance.
    if (seen_groups.insert(group).second) out.groups.push_back(group);
    const double buffer = catalog_number(lookup, name, "buffer");
    // The std::set sorts the buffers and drops repeats, so buffers 500, 100 and 500 become {100,
    // 500}.
    if (variables.categories[i] != "X" && std::isfinite(buffer)) buffers.insert(buffer);
  }
  out.buffers.assign(buffers.begin(), buffers.end());

  const std::set<std::string> chosen(selection.selected.begin(), selection.selected.end());
  // Only names in the frequency list that are also selected get an entry, in that list's order.
  // Raw names, which are not in that list, get none.
  for (const auto& [name, freq] : selection.frequency) {
    (void)freq;
    if (chosen.count(name) == 0) continue;
    const auto at = position.find(name);
    // Also rejects a variable whose index has no column.
    if (at == position.end() || at->second >= columns.size()) throw_description_mismatch("the chosen variables");
    const std::size_t i = at->second;
    const std::vector<double>& column = columns[i];
    std::vector<double> x(rows.size());
    // Gathers the sample values; rows {4, 0} give x = {column[4], column[0]}. A row outside the
    // column throws instead of reading past it.
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (rows[k] < 0 || static_cast<std::size_t>(rows[k]) >= column.size())
        throw_description_mismatch("the sample rows");
      x[k] = column[static_cast<std::size_t>(rows[k])];
    }
    SelectedVariable e;
    e.name = name;
    e.group = variables.groups[i];
    e.category = variables.categories[i];
    e.op = catalog_text(lookup, name, "operator");
    e.scale = catalog_text(lookup, name, "scale");
    e.sign = catalog_text(lookup, name, "sign");
    e.buffer = catalog_number(lookup, name, "buffer");
    e.tau = catalog_number(lookup, name, "tau");
    // y comes first, so r is the correlation of the response with the variable.
    e.r = r::cor(y, x, r::CorUse::everything);
    out.entries.push_back(std::move(e));
  }
  return out;
}

void add_selected_vars_table(Result& out, const SelectedVariables& selected, const std::string& layout) {
  std::vector<std::optional<std::string>> variable, covariate, category, op, scale, sign;
  std::vector<double> buffer, tau, r;
  for (const SelectedVariable& e : selected.entries) {
    variable.emplace_back(e.name);
    covariate.emplace_back(e.group);
    // Variable and covariate stay as texts even when empty. The catalogue texts and the category
    // turn empty into NA.
    category.push_back(text_or_na(e.category));
    op.push_back(text_or_na(e.op));
    scale.push_back(text_or_na(e.scale));
    sign.push_back(text_or_na(e.sign));
    buffer.push_back(e.buffer);
    tau.push_back(e.tau);
    r.push_back(e.r);
  }
  Output& t = out.add_table("selected_vars");
  t.columns.push_back(Column::strings("variable", std::move(variable)));
  t.columns.push_back(Column::strings("covariate", std::move(covariate)));
  // Any layout other than "tau" or "sign" falls through to the category, operator and scale
  // columns.
  if (layout == "tau") {
    t.columns.push_back(Column::doubles("buffer", std::move(buffer)));
    t.columns.push_back(Column::doubles("tau", std::move(tau)));
  } else if (layout == "sign") {
    t.columns.push_back(Column::strings("sign", std::move(sign)));
    t.columns.push_back(Column::doubles("buffer", std::move(buffer)));
  } else {
    t.columns.push_back(Column::strings("category", std::move(category)));
    t.columns.push_back(Column::strings("operator", std::move(op)));
    t.columns.push_back(Column::strings("scale", std::move(scale)));
  }
  t.columns.push_back(Column::doubles("r", std::move(r)));
}

}  // namespace velmor::gcf
