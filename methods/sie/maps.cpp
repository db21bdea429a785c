// The maps of the local SIE: one map per model on a fixed 0..1 scale, in one
// panels document sized by the model count and the study area's shape.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "charts/document.hpp"
#include "charts/grid.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "charts/panel_text.hpp"
#include "charts/panels.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "core/thread_pool.hpp"
#include "methods/sie/charts.hpp"
#include "methods/sie/engine.hpp"

namespace velmor::methods::sie {

using charts::bilingual_text;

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

  // The maps share their x and y arrays and differ in the values: the
  // arrays are written once each, straight to text on the pool, and every map
  // without its numbers. A document tree of all the numbers would cost far
  // more than the text, and would be built, written and freed on the calling
  // thread. Each task writes its own slot.
  const std::size_t M = locals.size();
  std::vector<std::string> cut(M);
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
    cut[m] = map.dump();
  };
  std::optional<Context> own;
  if (ctx == nullptr) ctx = &own.emplace(1, Mode::normal);
  parallel_for(*ctx, static_cast<std::int64_t>(M), 1, [&](std::int64_t m) { draw(static_cast<std::size_t>(m)); });

  // Arrays: x, y, then each map's values.
  std::vector<charts::ArraySource> sources{charts::numbers_source(input.coord_x), charts::numbers_source(input.coord_y)};
  for (const LocalSie& local : locals) sources.push_back(charts::numbers_source(local.values));
  const std::vector<charts::ArrayText> texts = charts::array_texts(*ctx, sources);
  std::vector<charts::CutPanel> panels(M);
  for (std::size_t m = 0; m < M; ++m) {
    panels[m].parts = charts::cut_at_empty_arrays(cut[m], 3);
    panels[m].arrays = {&texts[0], &texts[1], &texts[2 + m]};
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
  return charts::dump_with_panels(doc, panels);
}

}  // namespace velmor::methods::sie
