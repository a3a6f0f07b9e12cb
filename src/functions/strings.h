// In-place edits and tests of text held in caller-owned, fixed-size buffers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Groups the integer part's digits in threes with work::thousandsSeparator.
// A text whose grouped form would not fit in size bytes is left as it was.
char* format_number(char* number, size_t size);

// Replaces every occurrence of search (left to right, no overlap) and returns the new
// length; the result is cut to size - 1 characters. 0 when the working area fails.
size_t str_replace(char* buffer, size_t size, const char* search, const char* replacement);
// Every one of the first n characters that equals a becomes b.
char* str_replace(char* buffer, size_t n, char a, char b);

// The count-based helpers visit exactly n characters, terminator or not.
char* str_tolower(char* buffer, size_t n);
char* str_toupper(char* buffer, size_t n);
bool str_isnumeric(const char* text, size_t n);
bool str_isalphanumeric(const char* text, size_t n);

// value inside double quotes for sh, with a backslash before ", \, $ and `, so that it
// reaches the started program as one unchanged argument.
std::string quoteShellArgument(const std::string& value);

// The pieces between occurrences of delimiter, the piece after the last one included.
std::vector<std::string> split(const std::string& text, const std::string& delimiter);
