// Numbers to and from text, with R's names for the special values (NA, NaN,
// Inf). Reading and writing never depend on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor {

// Reads a double. Blanks (space, tab, carriage return) around the number are
// ignored; "NA" is R's NA, "inf"/"infinity"/"nan" in any case are the special
// values; hexadecimal numbers are refused. Returns false and leaves `out`
// untouched when the text is not a number.
bool parse_double(std::string_view text, double& out);

// The leading number of `text` as strtod reads it in the C locale: leading
// white space skipped, then the longest prefix that forms a number (decimal,
// hexadecimal, "inf", "nan"); 0 when there is none.
double leading_number(std::string_view text);

// Reads a 32-bit integer (optional sign, decimal digits, or "NA" for
// na_integer). -2147483648 is refused because it is the NA code.
bool parse_int32(std::string_view text, std::int32_t& out);

// Writes a double as "%.17g" would in the C locale, and R's NA as "NA", other
// NaNs as "NaN", infinities as "Inf" and "-Inf".
std::string format_double(double x);

// The text R prints for a finite, non-zero number with 15 significant digits:
// trailing zeros of the mantissa dropped, then the fixed form unless the
// scientific one is strictly shorter ("123456", "1e+05", "0.000123", "1e-04",
// "0.333333333333333"). Callers that can meet zero, infinities or NaN give
// those their own texts; here they get format_double's.
std::string format_significant15(double x);

// printf into a buffer of `buffer` bytes, as a string: a longer text is cut at
// the last whole UTF-8 code point that fits, so it never carries half a
// character (a text of ASCII is cut where snprintf would cut it).
std::string format_limited(std::size_t buffer, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace velmor
