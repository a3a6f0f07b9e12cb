/*
 * Checks the text helpers: digit grouping, replacement, case changes, character classes and
 * splitting. Most tests are tables of inputs with their exact results, and buffers are filled with
 * a marker letter first, so that bytes written or left alone behind the text can be told apart.
 * format_number() reads its separator from a global, which SeparatorScope sets for the length of
 * one test.
 */
#include "functions/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/globals.h"

namespace {

// Restores the global separator in its destructor, so a test that returns early from a failed
// assertion does not affect the next one.
class SeparatorScope {
 public:
  explicit SeparatorScope(char separator) : saved_(work::thousandsSeparator) {
    work::thousandsSeparator = separator;
  }
  ~SeparatorScope() { work::thousandsSeparator = saved_; }

 private:
  char saved_;
};

// The size is only the limit that format_number() is told; the real buffer has 128 bytes, so the
// text must be shorter than that.
std::string formatted(const char* text, size_t size = 64) {
  char buffer[128];
  memset(buffer, 'X', sizeof buffer);
  strcpy(buffer, text);
  format_number(buffer, size);
  return buffer;
}

TEST(FormatNumber, GroupsTheIntegerPartWithComma) {
  SeparatorScope comma(',');
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"16843009", "16,843,009"},  {"16843009.125", "16,843,009.125"},
      {"-4096", "-4,096"},         {"+4096.25", "+4,096.25"},
      {"123", "123"},              {"999", "999"},
      {".5", ".5"},                {"-", "-"},
      {"", ""},                    {"1000", "1,000"},
      {"100000", "100,000"},       {"1234567.1234567", "1,234,567.1234567"},
      {"1048576", "1,048,576"},    {"0.000", "0.000"},
      {"ab1234", "ab1,234"},  // characters are not tested
  };
  // Groups are counted back from the decimal point or the end, and a leading sign is left out:
  // "-4096" becomes "-4,096", not "-,409,6".
  for (const auto& c : cases) EXPECT_EQ(formatted(c.in), c.out) << c.in;
}

TEST(FormatNumber, NoSeparatorLeavesEveryTextUnchanged) {
  // A zero separator turns grouping off.
  SeparatorScope none(0);
  for (const char* text : {"16843009", "-4096", "+4096.25", "", "1000.5"})
    EXPECT_EQ(formatted(text), text);
}

TEST(FormatNumber, TextThatWouldNotFitStaysUnchanged) {
  SeparatorScope comma(',');
  // "1,234" needs six bytes with its terminator.
  EXPECT_EQ(formatted("1234", 6), "1,234");
  EXPECT_EQ(formatted("1234", 5), "1234");
}

TEST(FormatNumber, ReturnsTheSameBuffer) {
  SeparatorScope comma(',');
  char buffer[64] = "1000";
  EXPECT_EQ(format_number(buffer, sizeof buffer), buffer);
}

TEST(StrReplace, SubstringForm) {
  // The result is the new length, cut to size - 1 if needed: "/home/abcdefgh" and "/abc" make 18
  // characters, of which a size of 16 keeps 15. Inserted text is not searched again, or replacing
  // "ab" by "abab" would never end. Matches are taken from the left, so "aaa" gives "xa".
  const struct {
    const char* text;
    size_t size;
    const char* search;
    const char* replacement;
    const char* out;
    size_t result;
  } cases[] = {
      {"%HOME%/abc", 16, "%HOME%", "/home/abcdefgh", "/home/abcdefgh/", 15},
      {"ab", 16, "ab", "abab", "abab", 4},
      {"aaaa", 16, "aa", "b", "bb", 2},
      {"aaa", 16, "aa", "x", "xa", 2},
      {"a-b-c", 16, "-", "", "abc", 3},
      {"%A%%A%", 16, "%A%", "1", "11", 2},
      {"x%U%y", 16, "%U%", "%U%%U%", "x%U%%U%y", 8},
      {"path/%INSTALL%/log", 64, "%INSTALL%", "/opt/qbx", "path//opt/qbx/log", 17},
  };
  for (const auto& c : cases) {
    char buffer[64];
    memset(buffer, 'Z', sizeof buffer);
    strcpy(buffer, c.text);
    EXPECT_EQ(str_replace(buffer, c.size, c.search, c.replacement), c.result) << c.text;
    EXPECT_STREQ(buffer, c.out) << c.text;
    // The whole buffer behind the result is cleared.
    for (size_t i = strlen(buffer); i < c.size; ++i) ASSERT_EQ(buffer[i], '\0') << c.text;
  }
}

TEST(StrReplace, NoOccurrenceLeavesEveryByte) {
  char buffer[16];
  memset(buffer, 'Z', sizeof buffer);
  strcpy(buffer, "abcdef");
  char before[16];
  memcpy(before, buffer, sizeof buffer);
  EXPECT_EQ(str_replace(buffer, sizeof buffer, "xyz", "1"), 6u);
  EXPECT_EQ(memcmp(buffer, before, sizeof buffer), 0);
  // An empty search text counts as not found and returns the unchanged length.
  EXPECT_EQ(str_replace(buffer, sizeof buffer, "", "1"), 6u);
  EXPECT_EQ(memcmp(buffer, before, sizeof buffer), 0);
}

TEST(StrReplace, CharacterForm) {
  char buffer[] = "a.b.c.d";
  // The count limits the characters looked at: the dots at indexes 1 and 3 change, the one at 5
  // stays.
  EXPECT_EQ(str_replace(buffer, 4, '.', '_'), buffer);
  EXPECT_STREQ(buffer, "a_b_c.d");
  char none[] = "abc";
  str_replace(none, 0, 'a', 'z');
  EXPECT_STREQ(none, "abc");
}

TEST(StrCase, ChangesExactlyNCharacters) {
  // Characters behind the terminator reveal a conversion that runs past its count.
  char upper[8] = {'e', 'm', 'e', 'a', '\0', 'x', 'y', '\0'};
  EXPECT_EQ(str_toupper(upper, 4), upper);
  EXPECT_STREQ(upper, "EMEA");
  EXPECT_EQ(upper[5], 'x');  // nothing behind the terminator changes
  char lower[] = "Host-01.Example";
  str_tolower(lower, strlen(lower));
  EXPECT_STREQ(lower, "host-01.example");
  char part[] = "ABCD";
  str_tolower(part, 2);
  EXPECT_STREQ(part, "abCD");
}

TEST(StrClassTests, Tables) {
  EXPECT_TRUE(str_isnumeric("16843009", 8));
  EXPECT_FALSE(str_isnumeric("1684300a", 8));
  // The letter is at index 7, outside the seven characters tested. A count of zero accepts any
  // text, as the next line shows.
  EXPECT_TRUE(str_isnumeric("1684300a", 7));
  EXPECT_TRUE(str_isnumeric("xyz", 0));
  EXPECT_FALSE(str_isnumeric("-1", 2));
  EXPECT_FALSE(str_isnumeric("12 3", 4));
  EXPECT_TRUE(str_isalphanumeric("abc123XYZ", 9));
  EXPECT_FALSE(str_isalphanumeric("abc-123", 7));
  EXPECT_TRUE(str_isalphanumeric("-", 0));
}

TEST(Split, Pieces) {
  using V = std::vector<std::string>;
  // There is one piece more than there are separators, so a trailing separator gives an empty last
  // piece and an empty text gives one empty piece. An empty separator leaves the text whole.
  EXPECT_EQ(split("a,b,c", ","), (V{"a", "b", "c"}));
  EXPECT_EQ(split("a,b,", ","), (V{"a", "b", ""}));
  EXPECT_EQ(split("abc", ","), (V{"abc"}));
  EXPECT_EQ(split("", ","), (V{""}));
  EXPECT_EQ(split("a->b->c", "->"), (V{"a", "b", "c"}));
  EXPECT_EQ(split(",,", ","), (V{"", "", ""}));
  EXPECT_EQ(split("abc", ""), (V{"abc"}));
}

}  // namespace
