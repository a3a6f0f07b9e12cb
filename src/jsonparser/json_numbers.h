// Number conversions for JSON text that ignore the process locale: "." is always the
// decimal point, whatever LC_NUMERIC says.
#pragma once

#include <cstdint>
#include <string>

namespace jsonnumbers {

// strtod of [begin, end): the longest valid prefix, 0.0 when there is none,
// +-HUGE_VAL on overflow.
double toDouble(const char* begin, const char* end);
// strtol in base 10 of [begin, end) into 64 bits, saturating at the limits.
int64_t toLong(const char* begin, const char* end);

// printf "%.*f", "%.*e" and "%d" in the C locale, appended to out.
void appendFixed(std::string& out, double value, int precision);
void appendExponent(std::string& out, double value, int precision);
void appendInteger(std::string& out, int32_t value);

}  // namespace jsonnumbers
