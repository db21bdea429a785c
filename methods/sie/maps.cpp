// The maps of the local SIE: one map per model on a fixed 0..1 scale, in one
// panels document sized by the model count and the study area's shape.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charts/document.hpp"
#include "charts/grid.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "charts/panels.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"
#include "core/thread_pool.hpp"
#include "methods/sie/charts.hpp"
#include "methods/sie/engine.hpp"

namespace velmor::methods::sie {

using charts::bilingual_text;

namespace {

[[noreturn]] void throw_map_layout() {
  throw_error(VELMOR_E_INTERNAL, "A local map does not have its three number columns.", "局部地图缺少其三个数值列。");
}

// The text the Json writer gives an array of these numbers: null for NaN and
// the infinities.
std::string numbers_text(std::span<const double> values) {
  std::string out;
  out.reserve(values.size() * 18 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (std::isfinite(values[i])) {
      out += format_double(values[i]);
    } else {
      out += "null";
    }
  }
  out.push_back(']');
  return out;
}

// One map written without its numbers, cut where its x, y and value arrays
// go (in that order), and the text of its value array.
struct WrittenMap {
  std::array<std::string, 4> parts;
  std::string values;
};

// Cuts the text of a map whose three number arrays are empty. A key is the
// only place where these bytes can stand: inside a string every quote is
// escaped, and a string value is never followed by a colon.
std::array<std::string, 4> cut_at_numbers(const std::string& text) {
  static constexpr std::string_view kKey = "\"numbers\":", kEmpty = "\"numbers\":[]";
  std::array<std::string, 4> parts;
  std::size_t from = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t at = text.find(kEmpty, from);
    if (at == std::string::npos) throw_map_layout();
    parts[k] = text.substr(from, at + kKey.size() - from);
    from = at + kEmpty.size();
  }
  if (text.find(kKey, from) != std::string::npos) throw_map_layout();
  parts[3] = text.substr(from);
  return parts;
}

// The text of `doc` with the maps in its (empty) "panels" array: the same
// bytes as the document holding the maps with their numbers, written the way
// Json writes an object.
std::string dump_with_panels(const Json& doc, const std::vector<WrittenMap>& maps, const std::string& x_text,
                             const std::string& y_text) {
  std::size_t size = 4096;
  for (const WrittenMap& w : maps) {
    size += x_text.size() + y_text.size() + w.values.size() + 1;
    for (const std::string& p : w.parts) size += p.size();
  }
  std::string out;
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  for (const Json::Member& member : doc.members()) {
    if (!first) out.push_back(',');
    first = false;
    json_escape(member.first, out);
    out.push_back(':');
    if (member.first != "panels") {
      member.second.dump_to(out);
      continue;
    }
    out.push_back('[');
    for (std::size_t m = 0; m < maps.size(); ++m) {
      if (m > 0) out.push_back(',');
      const WrittenMap& w = maps[m];
      out += w.parts[0];
      out += x_text;
      out += w.parts[1];
      out += y_text;
      out += w.parts[2];
      out += w.values;
      out += w.parts[3];
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

}  // namespace

std::string build_local_maps(const SieInput& input, const std::vector<LocalSie>& locals, const std::string& x_name,
                             const std::string& y_name, const std::string& map_units, const std::string& boundary,
                             Context* ctx) {
  const auto n = static_cast<std::int32_t>(locals.size());
  const std::int32_t c = charts::panel_columns(n);
  const double aspect = charts::map_aspect(input.coord_x, input.coord_y);
  const double r = c > 0 && n % c == 0 ? 36.0 : 0.0;
  const double w = std::min((charts::kPanelMaxWidth - r) / std::max(c, 1), 95.0);
  // Many narrow panels would make the map part negative: it stops at 0, so a
  // panel keeps at least the room of its title (and legend).
  const double h = map_units.empty() ? charts::panel_height(std::max(w - 31.0, 0.0), aspect)
                                     : charts::panel_height_short(std::max(w - 3.0, 0.0), aspect);
  const bool tiles = charts::is_regular_grid(input.coord_x, input.coord_y);

  // The maps share their x and y arrays and differ in the values: the three
  // arrays are written once each, straight to text, and every map without
  // its numbers. A document tree of all the numbers would cost far more than
  // the text, and would be built, written and freed on the calling thread.
  // Each task writes its own slot.
  std::vector<WrittenMap> written(locals.size());
  std::string x_text, y_text;
  const auto draw = [&](std::size_t m) {
    const std::string& model = input.models.at(m);
    const std::string g = std::to_string(locals[m].g);
    charts::MapChartSpec setup;
    setup.id = "sie-local-map";
    setup.title = bilingual_text(model + " (g = " + g + ")", model + "(g = " + g + ")");
    setup.value_label = bilingual_text("Local SIE", "局部 SIE");
    setup.palette = "Spectral";
    setup.min = 0.0;
    setup.max = 1.0;
    setup.tiles = tiles;
    setup.x_label = bilingual_text(x_name, x_name);
    setup.y_label = bilingual_text(y_name, y_name);
    setup.outline_column = boundary.empty() ? "" : "boundary";
    setup.map_units = map_units;
    setup.north_arrow = false;
    Json map = charts::make_map_chart(setup);

    // High local SIE in the cool colours: the palette runs reversed.
    charts::reverse_fill_palette(map);
    map.set("size", charts::size_of(w, h));
    written[m].parts = cut_at_numbers(map.dump());
    written[m].values = numbers_text(locals[m].values);
  };
  // Tasks 0 .. M - 1 draw the maps, M and M + 1 write x and y.
  const std::size_t M = locals.size();
  const auto task = [&](std::size_t t) {
    if (ctx != nullptr) ctx->check_cancel();
    if (t < M) {
      draw(t);
    } else if (t == M) {
      x_text = numbers_text(input.coord_x);
    } else {
      y_text = numbers_text(input.coord_y);
    }
  };
  if (ctx != nullptr) {
    parallel_for(*ctx, static_cast<std::int64_t>(M + 2), 1, [&](std::int64_t t) { task(static_cast<std::size_t>(t)); });
  } else {
    for (std::size_t t = 0; t < M + 2; ++t) task(t);
  }

  const std::string least = std::to_string(kMinWindowRows);
  const Json caption = bilingual_text(
      "Local SIE of each model at one scale, the one (g) whose E is nearest its multi-scale E: for each grid cell, E "
      "from the observations of the cell and the cells around it, with fewer bins than the run's. Not drawn: windows "
      "with fewer than " +
          least + " observations, or where y carries no information about the cell. Neighbouring windows overlap.",
      "各模型在单一尺度上的局部 SIE,该尺度(g)的 E 最接近其多尺度 E:对每个格元,用该格元及其周围格元内的观测计算 "
      "E,分箱数少于整体计算。未绘制:观测少于 " +
          least + " 个的窗口,或 y 对格元不含信息的窗口。相邻窗口相互重叠。");
  Json doc = charts::make_panels_chart("sie-localmaps", bilingual_text("Maps of the local SIE", "局部 SIE 地图"), {}, c, 0,
                                       caption, charts::boundary_columns("boundary", boundary));
  charts::add_panel_key(doc, std::nullopt, Json());
  return dump_with_panels(doc, written, x_text, y_text);
}

}  // namespace velmor::methods::sie
