#include "core/number_text.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace velmor {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool equals_ignoring_case(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// strtod honours LC_NUMERIC; a C-locale object of our own keeps "." the
// decimal point whatever the host set. Created once, never freed.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Steps over one leading "+" or "-"; true when it was "-".
bool take_sign(std::string_view& s) {
  if (s.empty() || (s.front() != '-' && s.front() != '+')) return false;
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  return negative;
}

}  // namespace

bool parse_double(std::string_view text, double& out) {
  const std::string_view s = trim_blanks(text);
  if (s.empty()) return false;
  if (s == "NA") {
    out = velmor_na_real();
    return true;
  }
  std::string_view rest = s;
  const bool negative = take_sign(rest);
  if (rest.empty()) return false;
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    out = negative ? -inf : inf;
    return true;
  }
  if (equals_ignoring_case(rest, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!is_digit(rest.front()) && rest.front() != '.') return false;
  if (s.find_first_of("xX") != std::string_view::npos) return false;

  // strtod needs a terminated string; an embedded NUL stops it early and the
  // length test below refuses the text. Short numbers skip the allocation.
  const std::string_view number = negative ? s : rest;
  char small[64];
  std::string large;
  const char* c_text = small;
  if (number.size() < sizeof small) {
    std::memcpy(small, number.data(), number.size());
    small[number.size()] = '\0';
  } else {
    large.assign(number);
    c_text = large.c_str();
  }
  char* end = nullptr;
  const locale_t loc = c_locale();
  const double value = loc ? strtod_l(c_text, &end, loc) : std::strtod(c_text, &end);
  if (end != c_text + number.size()) return false;
  out = value;
  return true;
}

double leading_number(std::string_view text) {
  // The copy ends the text at its first NUL, as a C reader of the cell would.
  const std::string copy(text.substr(0, text.find('\0')));
  const locale_t loc = c_locale();
  return loc ? strtod_l(copy.c_str(), nullptr, loc) : std::strtod(copy.c_str(), nullptr);
}

bool parse_int32(std::string_view text, std::int32_t& out) {
  const std::string_view s = trim_blanks(text);
  if (s.empty()) return false;
  if (s == "NA") {
    out = na_integer;
    return true;
  }
  std::string_view digits = s;
  const bool negative = take_sign(digits);
  if (digits.empty()) return false;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
    // Stop before the product can overflow; anything past this is refused.
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
  }
  out = static_cast<std::int32_t>(negative ? -value : value);
  return true;
}

std::string format_double(double x) {
  if (std::isnan(x)) return velmor_is_na_real(x) ? "NA" : "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  // to_chars with precision 17 in general form gives exactly the digits of
  // "%.17g" and ignores the process locale.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

std::string format_significant15(double x) {
  if (x == 0.0 || !std::isfinite(x)) return format_double(x);
  // to_chars writes as printf does in the C locale, whatever the process locale.
  char sci[64];
  const auto sr = std::to_chars(sci, sci + sizeof sci - 1, std::fabs(x), std::chars_format::scientific, 14);
  *sr.ptr = '\0';
  const char* e = std::find(sci, sr.ptr, 'e');
  const int exponent = std::atoi(e + 1);
  // Significant digits left after dropping trailing zeros (sci is d.dddd...).
  int digits = 1;
  for (int pos = 15; pos >= 2; --pos) {
    if (sci[pos] != '0') {
      digits = pos;
      break;
    }
  }
  const int sign = x < 0 ? 1 : 0;
  const int decimals = std::max(0, digits - 1 - exponent);
  const int fixed_width = sign + std::max(0, exponent) + 1 + (decimals > 0 ? decimals + 1 : 0);
  const int sci_width = sign + (digits > 1 ? digits + 1 : 1) + (std::abs(exponent) >= 100 ? 5 : 4);
  char out[400];  // a fixed form of 1e-300 needs about 300 digits, never chosen there
  std::to_chars_result r{};
  if (sci_width < fixed_width) {
    r = std::to_chars(out, out + sizeof out, x, std::chars_format::scientific, digits - 1);
  } else {
    r = std::to_chars(out, out + sizeof out, x, std::chars_format::fixed, decimals);
  }
  return std::string(out, r.ptr);
}

std::string format_limited(std::size_t buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int len = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (len > 0) {
    text.resize(static_cast<std::size_t>(len) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(len));
  }
  va_end(again);
  const std::size_t limit = buffer == 0 ? 0 : buffer - 1;
  if (text.size() > limit) {
    std::size_t cut = limit;
    // A continuation byte at the cut means the cut splits a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

}  // namespace velmor
