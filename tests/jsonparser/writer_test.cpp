// The writers: pretty and compact layouts, the three targets, numbers, the debug listing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "json_test_support.h"

namespace {

// Compares the text of the writers byte for byte: pretty and compact layout, output to a buffer,
// to a file path and to a stream for the debug listing. The helper first checks that the root has
// a type, which an unloaded document lacks, so that an empty text is not mistaken for a layout
// problem. Several tests load the written text again to see what survives a round trip. The
// remaining ones pin down the edges: cut buffers, documents without content, paths that cannot be
// opened and the number of digits printed.
std::string write(JsonDocument& document, json_format_t format) {
  EXPECT_NE(document.getType(""), JSON_TYPE_NONE);  // loaded
  return jsontest::writeText(document, format);
}

struct Layout {
  const char* text;
  const char* pretty;
  const char* compact;
};

class WriterLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(WriterLayout, WritesBothLayouts) {
  const Layout& c = GetParam();
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(c.text, 0), 0) << c.text;
  // One loaded document is written three times, so writing must leave it unchanged for the later
  // comparisons to hold.
  EXPECT_EQ(write(document, JSON_FORMAT_PRETTY), c.pretty);
  EXPECT_EQ(write(document, JSON_FORMAT_COMPACT), c.compact);
  EXPECT_EQ(write(document, json_format_t(7)), c.compact);  // any other value is compact
}

// Pretty output breaks lines for object members only; arrays stay on one line, and an object
// inside one opens right after the bracket. An empty object still gets a line break between its
// braces, while an empty array stays "[]". Numbers keep the count of fraction digits they were
// read with: 1.50 stays 1.50 and "2." becomes 2. For exponents without a decimal point the digits
// after the first one count, so 123e65 is written as 1.23e+67 and 1500E0 as 1.500e+03.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterLayout,
    ::testing::Values(
        Layout{R"({"a":1,"b":[1,2],"c":{"d":true},"e":[{"f":null}],"g":{}})",
               "{\n"
               "    \"a\": 1,\n"
               "    \"b\": [1, 2],\n"
               "    \"c\": {\n"
               "        \"d\": true\n"
               "    },\n"
               "    \"e\": [{\n"
               "        \"f\": null\n"
               "    }],\n"
               "    \"g\": {\n"
               "    }\n"
               "}\n",
               R"({"a":1,"b":[1,2],"c":{"d":true},"e":[{"f":null}],"g":{}})"},
        Layout{"{}", "{\n}\n", "{}"}, Layout{"[]", "[]\n", "[]"},
        Layout{R"({"o":{"p":{}}})", "{\n    \"o\": {\n        \"p\": {\n        }\n    }\n}\n",
               R"({"o":{"p":{}}})"},
        Layout{"[[1,2],[],[3]]", "[[1, 2], [], [3]]\n", "[[1,2],[],[3]]"},
        Layout{R"([{"a":1},{"b":"x"}])",
               "[{\n    \"a\": 1\n}, {\n    \"b\": \"x\"\n}]\n", R"([{"a":1},{"b":"x"}])"},
        Layout{R"({"s":"a\tb \u00e9"})", "{\n    \"s\": \"a\\tb \\u00e9\"\n}\n",
               R"({"s":"a\tb \u00e9"})"},  // the text form as read
        Layout{"[1.50,2.,1.5e3,1E5,-0.0]", "[1.50, 2, 1.5e+03, 1e+05, -0.0]\n",
               "[1.50,2,1.5e+03,1e+05,-0.0]"},
        Layout{"[123e65,1500E0]", "[1.23e+67, 1.500e+03]\n", "[1.23e+67,1.500e+03]"},
        Layout{R"({[1],"k":2})", "{\n    [1],\n    \"k\": 2\n}\n", R"({[1],"k":2})"},
        // A scalar member keeps an empty name, or the text would not load again.
        Layout{R"({"":0,"a":{"":"x"}})",
               "{\n    \"\": 0,\n    \"a\": {\n        \"\": \"x\"\n    }\n}\n",
               R"({"":0,"a":{"":"x"}})"}));

TEST(Writer, NumbersAsThePrecisionSays) {
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  document.setValue<double>("a", JSON_TYPE_DOUBLE, 1.5, 2);
  // For a new member 0 is taken as the real count and 2.0 is written as "2"; on a found node 0
  // would keep the existing count.
  document.setValue<double>("b", JSON_TYPE_DOUBLE, 2.0, 0);
  document.setValue<double>("c", JSON_TYPE_EXPONENTIAL, 1500.0, 1);
  // 0.125 is exact in binary, so two digits are a tie, which rounds to the even 0.12.
  document.setValue<double>("d", JSON_TYPE_DOUBLE, 0.125, 2);
  // Written as a subtraction because 2147483648 does not fit an int, so the smallest value cannot
  // be spelled as one int literal.
  document.setValue<int>("e", JSON_TYPE_INTEGER, -2147483647 - 1);
  EXPECT_EQ(write(document, JSON_FORMAT_COMPACT),
            R"({"a":1.50,"b":2,"c":1.5e+03,"d":0.12,"e":-2147483648})");
  JsonDocument again;
  ASSERT_EQ(again.loadDocument(write(document, JSON_FORMAT_COMPACT).c_str(), 0), 0);
  EXPECT_EQ(again.getType("b"), JSON_TYPE_INTEGER);  // no fraction digits: an integer now
}

// printf would write "inf", which no parser reads back; these texts read back as the same
// infinity with the same type and count of fraction digits.
TEST(Writer, InfinitiesAreWrittenSoThatTheyLoadAgain) {
  JsonDocument document;
  // The first two overflow a double and become infinities, with one and zero fraction digits; 1.25
  // supplies a plain double with two digits.
  ASSERT_EQ(document.loadDocument("[1.5e999,-2e999,1.25]", 0), 0);
  // The count 0 leaves the node's two digits in place, which is why the expected text ends in
  // ".00".
  document.findNode("[2]")->setNumberDouble(HUGE_VAL, 0);
  std::string text = write(document, JSON_FORMAT_COMPACT);
  // A 1 with 309 zeros is 1e309, above the largest double of about 1.8e308, so it overflows to
  // infinity again when read. The exponential type uses the shorter exponent 999 for the same
  // effect.
  EXPECT_EQ(text, "[1.0e+999,-1e+999,1" + std::string(309, '0') + ".00]");
  JsonDocument again;
  ASSERT_EQ(again.loadDocument(text.c_str(), 0), 0);
  EXPECT_EQ(jsontest::describe(again), jsontest::describe(document));
}

TEST(Writer, AMemberWithoutTypeIsWrittenWithoutValue) {
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  // Storing the type none still creates the member and returns 0, so its name appears in the
  // output.
  ASSERT_EQ(document.setValue<void*>("n", JSON_TYPE_NONE, nullptr), 0);
  ASSERT_EQ(document.setValue<int>("i", JSON_TYPE_INTEGER, 1), 0);
  EXPECT_EQ(write(document, JSON_FORMAT_PRETTY), "{\n    \"n\": ,\n    \"i\": 1\n}\n");
}

TEST(Writer, BufferFormKeepsToSizeMinusOneBytes) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"a":"xyz"})", 0), 0);  // compact: 11 bytes
  struct Case {
    size_t size;
    std::string expected;
  };
  // Eleven bytes of text need a size of 12 for the terminator. With 11 the closing brace is lost,
  // and with 1 only the terminator fits. Each case returns 0, so the return value does not reveal
  // a cut text.
  for (const Case& c : {Case{12, R"({"a":"xyz"})"}, Case{11, R"({"a":"xyz")"}, Case{1, ""}}) {
    SCOPED_TRACE(c.size);
    char buffer[16];
    // The filler makes a stray write visible. The array is larger than the biggest size tested, so
    // buffer[c.size] stays a valid index.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(document.writeDocument(JSON_FORMAT_COMPACT, buffer, c.size), 0);
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(buffer[c.size], 'x');  // nothing beyond the buffer
  }
  char untouched = 'x';
  // A size of 0 must suppress the terminator as well, since a single char is all that is passed.
  EXPECT_EQ(document.writeDocument(JSON_FORMAT_COMPACT, &untouched, 0), 0);
  EXPECT_EQ(untouched, 'x');
}

class WriterFiles : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for each test, so each one works with its own
  // folder object.
  jsontest::TempFolder folder;
};

TEST_F(WriterFiles, WritesToAPathOnlyWhenLoaded) {
  std::string path = folder.path() + "/settings.json";
  JsonDocument empty;
  // The check for a loaded document has to come before the file is opened for writing, because
  // opening alone would create or empty the file.
  EXPECT_EQ(empty.writeDocument(JSON_FORMAT_PRETTY, path.c_str()), -1);
  struct stat info;
  EXPECT_NE(stat(path.c_str(), &info), 0);  // neither created nor truncated

  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"version":1})", 0), 0);
  ASSERT_EQ(document.writeDocument(JSON_FORMAT_PRETTY, path.c_str()), 0);
  // The file is read back while the document is still alive, so writeDocument must have flushed
  // everything by the time it returns.
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "{\n    \"version\": 1\n}\n");
}

TEST_F(WriterFiles, APathThatCannotBeOpenedIsLogged) {
  jsontest::LogCapture log;
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  // The parent folders do not exist, and opening a file for writing does not create them, which
  // gives a predictable system error text.
  std::string path = folder.path() + "/no/such/folder.json";
  EXPECT_EQ(document.writeDocument(JSON_FORMAT_PRETTY, path.c_str()), -1);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"fopen on " + path + " failed: No such file or directory"});
  // Unlike the loader's, the writer's entry has no line break of its own.
  const std::string text = log.text();
  // The last ten characters are the nine of "directory" and one line break; a second break would
  // shift the window and fail the comparison.
  EXPECT_EQ(text.substr(text.size() - 10), "directory\n") << text;
}

// The listing is not JSON: names and indexes stand in brackets, strings lose their quotes and each
// array element gets a line of its own. Numbers keep their digits as in the writers, so 2.50 and
// 1e+03 appear.
TEST(Writer, DebugListing) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"a":1,"b":[2.50,"x"],"c":{"d":null,"e":1e3}})", 0), 0);
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  document.dump(stream);
  // The stream has to be closed before text and size are read, since open_memstream only brings
  // them up to date on a flush or close.
  fclose(stream);
  EXPECT_EQ(std::string(text, size),
            "Object {\n"
            "    [a] => 1\n"
            "    [b] => Array (\n"
            "        [0] => 2.50\n"
            "        [1] => x\n"
            "    )\n"
            "    [c] => Object {\n"
            "        [d] => null\n"
            "        [e] => 1e+03\n"
            "    }\n"
            "}\n");
  // The memory belongs to the caller even after the stream is closed, and it is released only
  // after the comparison has used it.
  free(text);
}

}  // namespace
