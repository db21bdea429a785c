#include "core/param_table.hpp"

namespace velmor {

namespace {

std::string heading(const ParamTable& t) {
  std::string h(t.method);
  if (!t.step.empty()) h += " " + std::string(t.step) + " step";
  return h;
}

// The anchor a Markdown renderer gives a heading of lower-case words.
std::string anchor(const std::string& h) {
  std::string a;
  for (char c : h) a += c == ' ' ? '-' : c;
  return a;
}

void section(const ParamTable& t, std::string& out) {
  out += "## " + heading(t) + "\n\n";
  std::string summary(t.summary);
  if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] = static_cast<char>(summary[0] - 'a' + 'A');
  out += summary + ".";
  if (!t.step.empty()) out += " Runs with `\"step\": \"" + std::string(t.step) + "\"`.";
  out += "\n\nInputs: " + std::string(t.inputs) + ".\n\n";
  out += "| key | type | default | range or choices | meaning |\n|---|---|---|---|---|\n";
  for (const ParamSpec& p : t.params) {
    out += "| `" + std::string(p.key) + "` | " + std::string(p.type) + " | " + std::string(p.fallback) + " | " +
           std::string(p.range.empty() ? "any" : p.range) + " | " + std::string(p.meaning) + " |\n";
  }
  out += "\n";
}

}  // namespace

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
      "Column names are matched exactly (letter case matters).\n\n"
      "## Contents\n\n";
  for (const ParamTable& t : parameter_tables()) {
    const std::string h = heading(t);
    out += "- [" + h + "](#" + anchor(h) + "): " + std::string(t.summary) + "\n";
  }
  out += "\n";
  for (const ParamTable& t : parameter_tables()) section(t, out);
  out.pop_back();
  return out;
}

std::string parameter_reference(std::string_view method) {
  std::string out;
  for (const ParamTable& t : parameter_tables()) {
    if (t.method == method) section(t, out);
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace velmor
