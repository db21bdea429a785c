#include "charts/document.hpp"

#include <bit>
#include <cstdint>
#include <utility>

namespace velmor::charts {

Json bilingual_text(std::string_view en, std::string_view zh) {
  Json t = Json::object();
  t.set("en", Json(en));
  t.set("zh", Json(zh));
  return t;
}

Json number_array(std::span<const double> values) {
  constexpr std::uint64_t kExponent = 0x7FF0000000000000ULL;
  Json a = Json::array();
  for (double v : values) {
    // All exponent bits set: NaN or an infinity. Negative zero and subnormals
    // pass unchanged.
    if ((std::bit_cast<std::uint64_t>(v) & kExponent) == kExponent) {
      a.push(Json());
    } else {
      a.push(Json(v));
    }
  }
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
  for (const std::optional<std::string>& s : values) strings.push(s ? Json(*s) : Json());
  Json c = Json::object();
  c.set("name", Json(std::move(name)));
  c.set("label", std::move(label));
  c.set("strings", std::move(strings));
  return c;
}

Json axis_title(Json title) {
  Json axis = Json::object();
  axis.set("title", std::move(title));
  return axis;
}

Json document_opening(std::string_view kind, std::string_view id, Json title, double width_mm, double height_mm) {
  Json size = Json::object();
  size.set("width", Json(width_mm));
  size.set("height", Json(height_mm));

  Json doc = Json::object();
  doc.set("schema", Json(kSchema));
  doc.set("kind", Json(kind));
  doc.set("id", Json(id));
  doc.set("title", std::move(title));
  doc.set("size", std::move(size));
  return doc;
}

Json document_header(std::string_view kind, std::string_view id, Json title, Json columns) {
  Json data = Json::object();
  data.set("columns", std::move(columns));
  Json doc = document_opening(kind, id, std::move(title), 90, 80);
  doc.set("data", std::move(data));
  return doc;
}

}  // namespace velmor::charts
