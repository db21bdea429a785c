/*
 * Builds the JSON pieces of a chart document, each helper returning a fresh Json that callers put
 * together. The document builders chain: chart_document calls document_opening, which calls
 * document_start and then sets "size", so each one adds its members after those of the builder it
 * calls. The column helpers pair a name and a label with either a "numbers" array, where
 * non-finite values become null, or a "strings" array, where an absent optional becomes null.
 */
#include "charts/document.hpp"

#include <bit>
#include <cstdint>
#include <utility>

namespace velmor::charts {

// Elements of an initializer list are const, so each value is copied into the object rather than
// moved.
Json object_of(std::initializer_list<std::pair<std::string_view, Json>> members) {
  Json o = Json::object();
  for (const auto& [key, value] : members) o.set(std::string(key), value);
  return o;
}

Json array_of(std::vector<Json> values) {
  Json a = Json::array();
  // The vector is taken by value so that each element can be moved into the array instead of
  // copied.
  for (Json& v : values) a.push(std::move(v));
  return a;
}

Json bilingual_text(std::string_view en, std::string_view zh) {
  Json t = Json::object();
  t.set("en", Json(en));
  t.set("zh", Json(zh));
  return t;
}

Json number_array(std::span<const double> values) {
  // This masks the eleven exponent bits of an IEEE 754 double. For 1.0, whose bits are
  // 0x3FF0000000000000, the masked value differs, so 1.0 is pushed as a number. For +infinity,
  // whose bits are 0x7FF0000000000000, and for every NaN, the masked value matches, so they become
  // null.
  constexpr std::uint64_t kExponent = 0x7FF0000000000000ULL;
  Json a = Json::array();
  for (double v : values) {
    // All exponent bits set: NaN or an infinity. Negative zero and subnormals
    // pass unchanged.
    if ((std::bit_cast<std::uint64_t>(v) & kExponent) == kExponent) {
      // A default-constructed Json is the null that the header promises for these values.
      a.push(Json());
    } else {
      a.push(Json(v));
    }
  }
  return a;
}

Json string_array(std::span<const std::string> values) {
  Json a = Json::array();
  for (const std::string& v : values) a.push(Json(v));
  return a;
}

Json number_column(std::string name, Json label, std::span<const double> values) {
  Json c = Json::object();
  c.set("name", Json(std::move(name)));
  c.set("label", std::move(label));
  c.set("numbers", number_array(values));
  return c;
}

Json string_column(std::string name, Json label, std::span<const std::optional<std::string>> values) {
  Json strings = Json::array();
  // Rows keep their positions: an absent text becomes a null entry instead of being skipped, so
  // the array is exactly as long as values.
  for (const std::optional<std::string>& s : values) strings.push(s ? Json(*s) : Json());
  Json c = Json::object();
  c.set("name", Json(std::move(name)));
  c.set("label", std::move(label));
  c.set("strings", std::move(strings));
  return c;
}

Json text_column(std::string name, Json label, std::span<const std::string> values) {
  Json c = Json::object();
  c.set("name", Json(std::move(name)));
  c.set("label", std::move(label));
  c.set("strings", string_array(values));
  return c;
}

Json data_of(std::vector<Json> columns) { return object_of({{"columns", array_of(std::move(columns))}}); }

Json size_of(double width_mm, double height_mm) { return object_of({{"width", width_mm}, {"height", height_mm}}); }

Json palette_of(std::string_view name) { return object_of({{"name", name}}); }

Json palette_of(std::string_view name, std::int32_t classes) {
  return object_of({{"name", name}, {"classes", classes}});
}

Json document_start(std::string_view kind, std::string_view id, Json title) {
  // kSchema is always the first member of every document opened here.
  return object_of({{"schema", kSchema}, {"kind", kind}, {"id", id}, {"title", std::move(title)}});
}

Json document_opening(std::string_view kind, std::string_view id, Json title, double width_mm, double height_mm) {
  Json doc = document_start(kind, id, std::move(title));
  doc.set("size", size_of(width_mm, height_mm));
  return doc;
}

Json chart_document(std::string_view kind, std::string_view id, Json title, std::string_view palette, double width_mm,
                    double height_mm) {
  Json doc = document_opening(kind, id, std::move(title), width_mm, height_mm);
  doc.set("palette", palette_of(palette));
  return doc;
}

Json document_header(std::string_view kind, std::string_view id, Json title, Json columns) {
  Json doc = document_opening(kind, id, std::move(title), 90, 80);
  doc.set("data", object_of({{"columns", std::move(columns)}}));
  return doc;
}

Json axis_title(Json title) { return object_of({{"title", std::move(title)}}); }

Json axis_from_zero(Json title) { return object_of({{"title", std::move(title)}, {"zero", true}}); }

Json ordered_axis(Json title, std::span<const std::string> order) {
  return object_of({{"title", std::move(title)}, {"order", string_array(order)}});
}

Json axis_range(Json title, double min, double max) {
  return object_of({{"title", std::move(title)}, {"min", min}, {"max", max}});
}

Json legend_at(std::string_view position) { return object_of({{"position", position}}); }

Json legend_at(std::string_view position, Json title) {
  return object_of({{"position", position}, {"title", std::move(title)}});
}

Json series_of(std::string_view mark, std::string_view x, std::string_view y) {
  return object_of({{"mark", mark}, {"x", x}, {"y", y}});
}

}  // namespace velmor::charts
