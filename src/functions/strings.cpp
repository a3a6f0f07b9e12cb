/*
 * Edits and tests text in buffers whose size or count the caller passes, and builds new strings
 * for splitting and shell quoting. The two functions that can lengthen a text, format_number and
 * the string form of str_replace, first look for a terminator within size and work with a second
 * block of memory; if that cannot be had, the buffer keeps its text. The helpers that take a count
 * n check neither for null nor for a terminator.
 */
#include "functions/strings.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"

char* format_number(char* number, size_t size) {
  if (number == nullptr || size == 0 || number[0] == '\0') return number;
  const char separator = work::thousandsSeparator;
  // A separator of 0 turns grouping off.
  if (separator == 0) return number;

  const size_t length = strnlen(number, size);
  if (length == size) return number;  // no terminator inside the buffer

  std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
  if (!copy) return number;

  const size_t signLength = (number[0] == '+' || number[0] == '-') ? 1 : 0;
  const char* digits = number + signLength;
  const size_t digitsLength = length - signLength;
  const char* point = static_cast<const char*>(memchr(digits, '.', digitsLength));
  // Everything before the first full stop counts as digits, unchecked. The text must not be
  // grouped yet: with a comma as separator, "1,234" would become "1,,234".
  const size_t integerLength = point ? static_cast<size_t>(point - digits) : digitsLength;
  // 7 digits need 2 separators, 6 need 1 and 3 need none. The test for 0 keeps the unsigned
  // subtraction from wrapping.
  const size_t separators = integerLength > 0 ? (integerLength - 1) / 3 : 0;
  // Room for the terminator is included: "1234567.89" has 10 characters and takes 2 separators, so
  // size must be at least 13.
  if (length + separators >= size) return number;

  memcpy(copy.get(), digits, digitsLength + 1);
  // These zeros also supply the terminator, which the last memcpy leaves out.
  memset(number + signLength, 0, size - signLength);

  char* out = number + signLength;
  for (size_t i = 0; i < integerLength; ++i) {
    const size_t remaining = integerLength - i;
    // For "1234567" a separator goes in at i = 1 (6 digits remaining) and i = 4 (3 remaining),
    // giving "1,234,567" with a comma. The test i > 0 keeps "123456" from starting with one.
    if (i > 0 && remaining % 3 == 0) *out++ = separator;
    *out++ = copy[i];
  }
  memcpy(out, copy.get() + integerLength, digitsLength - integerLength);
  return number;
}

size_t str_replace(char* buffer, size_t size, const char* search, const char* replacement) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t length = strnlen(buffer, size);
  if (length == size) return length;  // no terminator inside the buffer: nothing is safe to do
  if (search == nullptr || search[0] == '\0') return length;
  if (replacement == nullptr) replacement = "";

  const size_t searchLength = strlen(search);
  const size_t replacementLength = strlen(replacement);
  size_t occurrences = 0;
  // Steps over whole matches, just as the copying loop does, because the area is sized from this
  // count: "aa" is found once in "aaa".
  for (const char* at = buffer; (at = strstr(at, search)) != nullptr; at += searchLength)
    ++occurrences;
  if (occurrences == 0) return length;

  // Signed, as a shorter replacement makes the difference negative: 5 characters with two matches
  // of 2 replaced by 1 give 5 - 2 + 1 = 4 bytes.
  const long areaSize = static_cast<long>(length) +
                        static_cast<long>(occurrences) *
                            (static_cast<long>(replacementLength) - static_cast<long>(searchLength)) +
                        1;
  std::unique_ptr<char[]> area(new (std::nothrow) char[areaSize]);
  if (!area) {
    logError("src/functions", __LINE__, STATUS_ERROR, _("buffer allocation of %ld bytes failed"),
             areaSize);
    return 0;
  }

  char* out = area.get();
  const char* from = buffer;
  // Searches the old text only, so a replacement that contains search is not replaced again.
  for (const char* at; (at = strstr(from, search)) != nullptr; from = at + searchLength) {
    memcpy(out, from, static_cast<size_t>(at - from));
    out += at - from;
    memcpy(out, replacement, replacementLength);
    out += replacementLength;
  }
  const size_t rest = strlen(from);
  memcpy(out, from, rest + 1);

  const size_t resultLength = static_cast<size_t>(areaSize) - 1;
  // A result of 10 characters in a buffer of 8 is cut to 7; the zero fill then ends it.
  const size_t kept = resultLength < size - 1 ? resultLength : size - 1;
  memset(buffer, 0, size);
  memcpy(buffer, area.get(), kept);
  return kept;
}

char* str_replace(char* buffer, size_t n, char a, char b) {
  for (size_t i = 0; i < n; ++i)
    if (buffer[i] == a) buffer[i] = b;
  return buffer;
}

char* str_tolower(char* buffer, size_t n) {
  for (size_t i = 0; i < n; ++i)
    buffer[i] = static_cast<char>(tolower(static_cast<unsigned char>(buffer[i])));
  return buffer;
}

char* str_toupper(char* buffer, size_t n) {
  for (size_t i = 0; i < n; ++i)
    buffer[i] = static_cast<char>(toupper(static_cast<unsigned char>(buffer[i])));
  return buffer;
}

// True for n = 0; a sign or a decimal point makes it false.
bool str_isnumeric(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

bool str_isalphanumeric(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!isalnum(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  // An empty delimiter would be found at from each time without moving on, and the loop would
  // never end.
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t from = 0;
  for (size_t at; (at = text.find(delimiter, from)) != std::string::npos;
       from = at + delimiter.size())
    pieces.push_back(text.substr(from, at - from));
  // Added even when empty, so "a," gives "a" and "", and an empty text gives one empty piece.
  pieces.push_back(text.substr(from));
  return pieces;
}

std::string quoteShellArgument(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    // These four stay special to sh inside double quotes. An empty value still becomes "", which
    // counts as an argument.
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}
