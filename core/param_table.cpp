/*
 * Builds the Markdown parameter reference from the ParamTable list, and turns ParamSpec bounds and
 * choice strings into the texts that the reference and the getters' messages share. Each table
 * becomes a heading, a summary sentence, an inputs line and one row per key, and range_text fills
 * the range column from the choices, the bounds and the free-text note. parameter_reference walks
 * parameter_tables() in order twice: first for a contents list of anchor links, then for the
 * sections. The one-method form keeps only the sections whose method matches.
 */
#include "core/param_table.hpp"

#include <charconv>
#include <cmath>

namespace velmor {

namespace {

// The shortest text that reads back as the same double: without exponent
// ("0.0001", "-2147483647") unless it is nearer to 0 than 0.0001, then with a
// bare exponent ("1e-9").
std::string bound_text(double x) {
  // to_chars with a format but no precision writes the shortest digits that read back exactly, so
  // 0.1 stays "0.1". The 400 bytes hold the fixed form of the largest double, which is about 309
  // digits.
  char buf[400];
  if (x == 0 || std::fabs(x) >= 1e-4) {
    const auto fixed = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  const auto sci = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string out(buf, sci.ptr);
  const std::size_t e = out.find('e');
  // Trace for 1e-9: to_chars writes "1e-09". The exponent text "-09" loses its sign and then its
  // leading zero, and the result is "1e-9".
  std::string exponent = out.substr(e + 1);
  const bool negative = exponent[0] == '-';
  exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return out.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

std::string bounds_text(const Bounds& b) {
  // Examples by helper: between(0, 1) gives "0 to 1", at_least(1) gives "1 or above", above_to(0,
  // 1) gives "above 0, at most 1" and above_finite(0) gives "above 0, finite". An open infinite
  // upper end only adds "finite".
  const bool low = std::isfinite(b.min), high = std::isfinite(b.max);
  if (low && high && !b.min_open && !b.max_open) return bound_text(b.min) + " to " + bound_text(b.max);
  std::string out;
  if (low) out = b.min_open ? "above " + bound_text(b.min) : bound_text(b.min) + " or above";
  std::string upper;
  if (high) {
    upper = (b.max_open ? "below " : "at most ") + bound_text(b.max);
  } else if (b.max_open) {
    upper = "finite";
  }
  if (!upper.empty()) out += (out.empty() ? "" : ", ") + upper;
  return out;
}

std::string heading(const ParamTable& t) {
  std::string h(t.method);
  if (!t.step.empty()) h += " " + std::string(t.step) + " step";
  return h;
}

// The anchor a Markdown renderer gives a heading of lower-case words.
std::string anchor(const std::string& h) {
  // Only spaces are mapped, to hyphens, and every other character is kept, so the heading "a b
  // step" links as "#a-b-step".
  std::string a;
  for (char c : h) a += c == ' ' ? '-' : c;
  return a;
}

void section(const ParamTable& t, std::string& out) {
  out += "## " + heading(t) + "\n\n";
  std::string summary(t.summary);
  // Only an ASCII lower-case first letter is raised. The contents list prints the summary as
  // stored, so only the section text is capitalised.
  if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] = static_cast<char>(summary[0] - 'a' + 'A');
  out += summary + ".";
  if (!t.step.empty()) out += " Runs with `\"step\": \"" + std::string(t.step) + "\"`.";
  out += "\n\nInputs: " + std::string(t.inputs) + ".\n\n";
  out += "| key | type | default | range or choices | meaning |\n|---|---|---|---|---|\n";
  for (const ParamSpec& p : t.params) {
    out += "| `" + std::string(p.key) + "` | " + std::string(p.type) + " | " + std::string(p.fallback) + " | " +
           range_text(p) + " | " + std::string(p.meaning) + " |\n";
  }
  // This blank line closes each section. Both callers drop the final newline, so the text ends
  // with exactly one.
  out += "\n";
}

}  // namespace

std::vector<std::string_view> choice_list(const ParamSpec& entry) {
  std::vector<std::string_view> out;
  std::string_view rest = entry.choices;
  // Splits on ", " exactly. "auto, degrees, metres, km" gives four views into entry.choices, an
  // empty string gives none, and a trailing ", " adds no empty element.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    out.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return out;
}

std::string join_choices(const ParamSpec& entry, std::string_view separator) {
  std::string out;
  for (std::string_view c : choice_list(entry)) {
    if (!out.empty()) out += separator;
    out += c;
  }
  return out;
}

std::string range_text(const ParamSpec& entry) {
  // List types put "each" in front of their phrase, so a strings entry with choices "a, b" reads
  // "each of a, b". A choice entry shows its list bare, and any other type shows "one of ...".
  // Bounds are described only when they differ from the admit-all default, and the free-text note
  // follows after "; ".
  const bool list = entry.type == "strings" || entry.type == "numbers" || entry.type == "integers";
  std::string out;
  if (!entry.choices.empty()) {
    if (list) {
      out = "each of " + std::string(entry.choices);
    } else if (entry.type == "choice") {
      out = entry.choices;
    } else {
      out = "one of " + std::string(entry.choices);
    }
  } else if (!entry.bounds.any()) {
    out = (list ? "each " : "") + bounds_text(entry.bounds);
  }
  if (!entry.range.empty()) out += (out.empty() ? "" : "; ") + std::string(entry.range);
  return out.empty() ? "any" : out;
}

std::string parameter_reference() {
  std::string out =
      "# Method parameters\n\n"
      "Written by `velmor-run --reference` from the key tables that the methods check their parameters "
      "against; a test fails when this file and the tables differ. `velmor-run METHOD --help` prints the "
      "sections of one method.\n\n"
      "The parameters are one JSON object. A key that is absent or `null` takes its default; \"required\" "
      "means there is none. A key that is not in the method's (or step's) table fails with \"Unknown "
      "parameter\"; keys that begin with `_` are set by the host application and pass. Types: `string` a "
      "JSON string; `strings` a list of strings (a single string counts as a list of one); `number` a JSON "
      "number; `numbers` a list of numbers; `integer` a number without fraction; `integers` a list of them "
      "(a single number is refused); `boolean` true or false; `choice` one of the listed strings, exactly. "
      "A range \"a to b\" includes both ends; \"above a\" and \"below b\" exclude them; \"finite\" refuses "
      "infinite values. Column names are matched exactly (letter case matters).\n\n"
      "## Contents\n\n";
  for (const ParamTable& t : parameter_tables()) {
    const std::string h = heading(t);
    out += "- [" + h + "](#" + anchor(h) + "): " + std::string(t.summary) + "\n";
  }
  out += "\n";
  for (const ParamTable& t : parameter_tables()) section(t, out);
  // Removes the second newline of the last section's closing blank line.
  out.pop_back();
  return out;
}

std::string parameter_reference(std::string_view method) {
  std::string out;
  for (const ParamTable& t : parameter_tables()) {
    // Several tables can share one method name, one per step, and all of them are kept in table
    // order.
    if (t.method == method) section(t, out);
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace velmor
