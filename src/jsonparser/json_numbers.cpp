#include "jsonparser/json_numbers.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace jsonnumbers {
namespace {

locale_t cLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Text that reads back as the same infinity in the same notation and with the same count
// of fraction digits; printf's "inf" would not load again.
void appendInfinity(std::string& out, double value, int precision, bool exponent) {
  if (value < 0) out += '-';
  if (exponent) {
    out += '1';
  } else {
    out += '1';
    out.append(std::numeric_limits<double>::max_exponent10 + 1, '0');
  }
  if (precision > 0) {
    out += '.';
    out.append(static_cast<size_t>(precision), '0');
  }
  if (exponent) out += "e+999";
}

void appendFormatted(std::string& out, double value, int precision, bool exponent) {
  if (std::isnan(value)) {
    out += "null";
    return;
  }
  if (std::isinf(value)) {
    appendInfinity(out, value, precision, exponent);
    return;
  }
  if (precision < 0) precision = 6;  // as printf treats a negative precision
  // Fixed notation of the largest double has 309 integer digits.
  size_t room = static_cast<size_t>(precision) + 400;
  size_t start = out.size();
  out.resize(start + room);
  char* first = &out[start];
  auto result = std::to_chars(first, first + room, value,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed,
                              precision);
  out.resize(result.ec == std::errc() ? start + static_cast<size_t>(result.ptr - first) : start);
}

}  // namespace

double toDouble(const char* begin, const char* end) {
  const char* p = begin;
  // from_chars takes no leading '+'; strtod takes exactly one sign.
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) return 0.0;
  }
  double value = 0.0;
  auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec == std::errc()) return value;
  // No digits, or out of range: strtod's answer (0.0, a denormal, or +-HUGE_VAL).
  std::string copy(begin, end);
  return strtod_l(copy.c_str(), nullptr, cLocale());
}

int64_t toLong(const char* begin, const char* end) {
  const char* p = begin;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  bool overflow = false;
  for (; p < end && isDigit(*p); ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (!overflow && magnitude > (limit - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (overflow) magnitude = limit;
  if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min()
                                          : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

void appendFixed(std::string& out, double value, int precision) {
  appendFormatted(out, value, precision, false);
}

void appendExponent(std::string& out, double value, int precision) {
  appendFormatted(out, value, precision, true);
}

void appendInteger(std::string& out, int32_t value) {
  char text[16];
  auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

}  // namespace jsonnumbers
