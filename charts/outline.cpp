/*
 * Turns a "boundary" parameter and an optional polygon layer into the outline data that maps draw.
 * Both read the string column ".geom" of a table. Boundary texts go through clip_to_boundary,
 * which yields the ring text and the mask of points inside. Layer texts go through
 * parse_layer_polygons, which yields one ring text per row. make_map_outline combines both into
 * one MapOutline, and map_columns_for_outline turns it into ring columns whose unit rows line up
 * with maps that keep only the rows inside.
 */
#include "charts/outline.hpp"

#include "charts/document.hpp"
#include "charts/wkt.hpp"

#include <string>
#include <utility>

namespace velmor::charts {

namespace {

constexpr std::string_view kGeometryColumn = ".geom";

// The ".geom" texts of the layer named by "boundary" (which must be present),
// or nothing when that layer has no string column of that name.
std::optional<std::span<const char* const>> boundary_texts(const Params& params, const Inputs& inputs) {
  const std::string name = params.string("boundary");
  const TableView& table = inputs.table(name);
  const std::optional<ColumnView> geom = table.find(kGeometryColumn);
  // A geometry column of another type counts as absent, just like a missing one.
  if (!geom || geom->type() != ColType::kString) return std::nullopt;
  return geom->strings();
}

}  // namespace

std::string load_boundary(const Params& params, const Inputs& inputs, Context& ctx) {
  if (!params.has("boundary")) return {};
  const auto texts = boundary_texts(params, inputs);
  if (!texts) {
    ctx.log("The boundary layer has no geometry here: the maps draw no outline.",
            "边界图层在此没有几何:地图不画轮廓。");
    return {};
  }
  // Empty x and y spans skip the point test, so only the ring text is kept.
  std::string rings = clip_to_boundary(*texts, {}, {}).boundary_rings;
  if (rings.empty())
    ctx.log("The boundary layer has no polygon: the maps draw no outline.", "边界图层没有面:地图不画轮廓。");
  return rings;
}

std::optional<MapOutline> make_map_outline(const Params& params, const Inputs& inputs, std::span<const double> x,
                                           std::span<const double> y, Context& ctx, const TableView* layer) {
  const std::size_t n = x.size();
  std::optional<MapOutline> outline;
  if (params.has("boundary")) {
    const auto texts = boundary_texts(params, inputs);
    if (!texts) {
      ctx.log("The boundary layer has no geometry here: the maps show every cell.",
              "边界图层在此没有几何:地图显示全部格元。");
    } else {
      // Each failure below is logged and leaves outline empty, so the maps fall back to showing
      // every cell.
      MapOutline o = clip_to_boundary(*texts, x, y);
      if (o.boundary_rings.empty()) {
        ctx.log("The boundary layer has no polygon: the maps show every cell.",
                "边界图层没有面:地图显示全部格元。");
      } else if (o.inside_count == 0) {
        ctx.log("No grid cell lies inside the boundary (is it in another coordinate system?): the maps show every cell.",
                "没有格元位于边界内(坐标系是否不同?):地图显示全部格元。");
      } else {
        // For 40 of 100 points inside, k is "40" and total is "100".
        const std::string k = std::to_string(o.inside_count);
        const std::string total = std::to_string(n);
        ctx.log("The maps show the " + k + " of " + total + " cells inside the boundary; the fields and tables keep them all.",
                "地图显示边界内的 " + k + " 个格元(共 " + total + " 个);字段和各表保留全部格元。");
        outline = std::move(o);
      }
    }
  }

  if (layer != nullptr) {
    std::vector<std::optional<std::string>> units = load_layer_polygons(*layer, ctx);
    // Unit rings are kept only when there is one entry per map point, so that row i matches x[i]
    // and y[i].
    if (!units.empty() && units.size() == n) {
      if (!outline) {
        // Without a usable boundary, every row counts as inside, so inside_unit_rings keeps every
        // unit.
        outline.emplace();
        outline->inside.assign(n, 1);
        outline->inside_count = n;
      }
      outline->unit_rings = std::move(units);
    }
  }
  return outline;
}

std::optional<std::span<const char* const>> layer_polygon_texts(const TableView& table) {
  const std::optional<ColumnView> geom = table.find(kGeometryColumn);
  if (!geom || geom->type() != ColType::kString) return std::nullopt;
  const std::span<const char* const> texts = geom->strings();
  // Tested at the very first character, without skipping blanks.
  for (const char* t : texts) {
    // A text with leading blanks or a lowercase keyword does not qualify, and one polygon text
    // anywhere in the column makes the whole column count.
    if (t != nullptr && (std::string_view(t).starts_with("POLYGON") || std::string_view(t).starts_with("MULTIPOLYGON"))) {
      return texts;
    }
  }
  return std::nullopt;
}

std::vector<std::optional<std::string>> load_layer_polygons(const TableView& table, Context& ctx) {
  const auto texts = layer_polygon_texts(table);
  if (!texts) return {};

  bool overflow = false;
  LayerPolygons p = parse_layer_polygons(*texts, &overflow);
  // A status of 1 is the only case that yields rings; any other status returns none, with a log
  // entry only when the overflow flag was set.
  if (p.status == 1) return std::move(p.unit_rings);
  if (overflow) {
    const std::string u = std::to_string(kMaxUnits);
    const std::string v = std::to_string(kMaxVertices);
    ctx.log("The maps do not draw the layer's polygons (more than " + u + " units or " + v + " vertices).",
            "地图不绘制图层的面(超过 " + u + " 个单元或 " + v + " 个顶点)。");
  }
  return {};
}

Json boundary_columns(std::string_view name, const std::string& boundary_rings) {
  if (boundary_rings.empty()) return Json();
  // The whole boundary becomes a single row of the column.
  const std::optional<std::string> rings[] = {boundary_rings};
  Json columns = Json::array();
  columns.push(string_column(std::string(name), bilingual_text("Study-area boundary", "研究区边界"), rings));
  return columns;
}

Json map_columns(std::string_view name, const std::string& boundary_rings,
                 std::span<const std::optional<std::string>> unit_rings) {
  Json columns = boundary_columns(name, boundary_rings);
  if (unit_rings.empty()) return columns;
  // With no boundary, the units column starts a new array instead of being pushed onto null.
  if (columns.kind == Json::Kind::null) columns = Json::array();
  columns.push(string_column("units", bilingual_text("Polygons", "面"), unit_rings));
  return columns;
}

std::vector<std::optional<std::string>> inside_unit_rings(const MapOutline& outline) {
  // Only the units of rows inside the boundary, so that they line up with map
  // columns that keep only those rows.
  std::vector<std::optional<std::string>> inside_units;
  const std::size_t rows = outline.unit_rings.size();
  for (std::size_t i = 0; i < rows; ++i) {
    // Rows past the end of the mask count as outside; for example, a mask of 1, 0, 1 keeps the
    // unit rings of rows 0 and 2.
    if (i < outline.inside.size() && outline.inside[i] != 0) inside_units.push_back(outline.unit_rings[i]);
  }
  return inside_units;
}

Json map_columns_for_outline(std::string_view name, const MapOutline* outline) {
  // A null Json means there are no columns.
  if (outline == nullptr) return Json();
  return map_columns(name, outline->boundary_rings, inside_unit_rings(*outline));
}

}  // namespace velmor::charts
