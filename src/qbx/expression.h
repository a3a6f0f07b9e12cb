// Path expressions of the backup product's answers, formatted with job, volume and rule
// indexes into a fixed 128-byte buffer, and the tick box text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace qbx {

constexpr size_t EXPRESSION_SIZE = 128;

struct Expression {
  char text[EXPRESSION_SIZE];
};

inline Expression at(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline Expression at(const char* format, ...) {
  Expression expression;
  va_list args;
  va_start(args, format);
  vsnprintf(expression.text, sizeof expression.text, format, args);
  va_end(args);
  return expression;
}

// What a tick box "[%s]" holds: "X" when ticked, a blank otherwise (neither is translated).
inline const char* tick(bool ticked) { return ticked ? "X" : " "; }

}  // namespace qbx
