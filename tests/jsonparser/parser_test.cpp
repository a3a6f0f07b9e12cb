// The lenient parser: what it accepts and how it names and types members, what it refuses
// and which error-log entries that leaves; loading from files; the nesting bound.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

#include "json_test_support.h"

namespace {

using jsontest::describe;

struct Accepted {
  const char* text;
  const char* tree;  // describe() of the root
};

class ParserAccepts : public ::testing::TestWithParam<Accepted> {};

// With a second argument, even 0, loadDocument takes the text itself; with one argument it takes a
// file path. The empty log matters as much as the tree: what the parser tolerates, it tolerates
// without an entry.
TEST_P(ParserAccepts, BuildsTheTree) {
  const Accepted& c = GetParam();
  jsontest::LogCapture log;
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(c.text, 0), 0) << c.text;
  EXPECT_EQ(describe(document), c.tree) << c.text;
  EXPECT_TRUE(log.messages().empty());
}

// A member without a single character is skipped and uses up no index, so the 2 in [1,,2,] is
// element 1. A container in an array gets no index either: in [1, [2], 3] the 3 is element 1.
// Integers keep their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1, while twenty nines first
// saturate at 2^63 - 1, whose low 32 bits are all ones, hence -1. Brackets are counted but not
// paired by kind, so a } may close a [ inside the root.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserAccepts,
    ::testing::Values(
        Accepted{"{}", ".={}"}, Accepted{"[]", ".=[]"}, Accepted{"{ }", ".={}"},
        Accepted{"[\n]", ".=[]"}, Accepted{" \t\f\v\r\n{\"a\":{\n    }}\n ", ".={a={}}"},
        Accepted{"[1,,2,]", ".=[0@=i1,1@=i2]"},
        Accepted{"[,1]", ".=[0@=i1]"},
        Accepted{"[1, [2], 3]", ".=[0@=i1,@=[0@=i2],1@=i3]"},
        Accepted{"[{\"a\":1},{}]", ".=[@={a=i1},@={}]"},
        Accepted{R"({a:1,"b":2,""c"":3,"  d  ":4})", ".={a=i1,b=i2,c=i3,d=i4}"},
        Accepted{R"({"k":1,"k":2})", ".={k=i1,k=i2}"},
        Accepted{R"({"e\"x":1})", ".={e\\\"x=i1}"},  // escapes in names stay as written
        Accepted{"[+5,007,1-2,-,+]", ".=[0@=i5,1@=i7,2@=i1,3@=i0,4@=i0]"},
        Accepted{"[2147483648,4294967297,-2147483649]",
                 ".=[0@=i-2147483648,1@=i1,2@=i2147483647]"},
        Accepted{"[99999999999999999999]", ".=[0@=i-1]"},  // saturates at 64 bits first
        Accepted{"[1.50,1.5e3,1e5,1.5E-2,.5,5.,0.1e,e]",
                 ".=[0@=d1.5/2,1@=e1500/1,2@=e100000/0,3@=e0.014999999999999999/1,4@=d0.5/1,"
                 "5@=d5/0,6@=e0.10000000000000001/1,7@=e0/0]"},
        Accepted{"[1.5E3e9]", ".=[0@=e1500/3]"},  // digits counted up to the first 'e'
        // An exponent number keeps every significant digit of its mantissa.
        Accepted{"[123e65,12.345e3,1500e0,0.5e1,-0.0012e2,1-2e5]",
                 ".=[0@=e1.2300000000000001e+67/2,1@=e12345/4,2@=e1500/3,3@=e5/1,"
                 "4@=e-0.12/4,5@=e1/0]"},
        Accepted{"[1e999,-1e999]", ".=[0@=einf/0,1@=e-inf/0]"},
        Accepted{R"(["",  "a b" , "x\ty"])", ".=[0@=\"\",1@=\"a b\",2@=\"x\\ty\"->\"x%09y\"]"},
        Accepted{R"(["abc"d, "xy])", ".=[0@=\"abc\"\",1@=\"x\"]"},  // the last character goes
        Accepted{R"([""x"])", ".=[0@=\"x\"]"},
        Accepted{R"(["a\",]"])", ".=[0@=\"a\\\",]\"->\"a\",]\"]"},
        Accepted{R"([["x:y"]])", ".=[@=[0@=\"x:y\"]]"},
        Accepted{R"({"a":[1,2}})", ".={a=[0@=i1,1@=i2]}"},
        Accepted{R"({"a":{"b":1]})", ".={a={b=i1}}"},
        Accepted{R"({[1], "k": 2})", ".={=[0@=i1],k=i2}"},  // an unnamed container member
        Accepted{R"([{"a":"\u00e9\u20ac"}])",
                 ".=[@={a=\"\\u00e9\\u20ac\"->\"%e9\\u20ac\"}]"},
        Accepted{"[null,true,false]", ".=[0@=null,1@=true,2@=false]"},
        Accepted{"[{}, 7]", ".=[@={},0@=i7]"}));

// A refusal comes in two forms: a plain -1 without an entry, for a wrong root or a stray closing
// bracket, and an exception from makeNode, which is logged and then also gives -1.
struct Refused {
  const char* text;
  const char* entry;  // the error-log message, "" for none
};

class ParserRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ParserRefuses, FailsWithTheEntry) {
  const Refused& c = GetParam();
  jsontest::LogCapture log;
  JsonDocument document;
  EXPECT_EQ(document.loadDocument(c.text, 0), -1) << c.text;
  std::vector<std::string> expected;
  // An empty entry leaves the expected list empty, so the comparison then demands that nothing was
  // logged.
  if (*c.entry != '\0') expected.push_back(c.entry);
  EXPECT_EQ(log.messages(), expected) << c.text;
  EXPECT_EQ(document.getType(""), JSON_TYPE_NONE);  // not loaded
}

#define KLV_MAKENODE "exception caught: JsonDocument::JsonNode::makeNode(): malformed document: "

// [1, ] fails where [1,,2,] loads: the blank makes the last member non-empty, and trimming it
// leaves no value. The root is judged by its first and last characters once outer blanks are gone,
// so [1] // note ends in e and is refused silently. [nul] and [tru] get the entry for the word
// they begin like, while [True], with its capital, gets the general one.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserRefuses,
    ::testing::Values(
        Refused{"", ""}, Refused{" \n\t ", ""}, Refused{"5", ""}, Refused{"\"s\"", ""},
        Refused{"true", ""}, Refused{"null", ""}, Refused{"{", ""}, Refused{"[}", ""},
        Refused{"{\"a\":1]]", ""},
        Refused{R"({"a":1 ] })", ""},  // a stray closing bracket
        Refused{"[1, ]", KLV_MAKENODE "empty value"},
        Refused{"[ , 1]", KLV_MAKENODE "empty value"},
        Refused{R"({"a":})", KLV_MAKENODE "empty value"},
        Refused{R"({"a"})", KLV_MAKENODE "missing a colon between the name/value pair"},
        Refused{R"(["""])", KLV_MAKENODE "string value made of double quotes only"},
        Refused{"[nul]", KLV_MAKENODE "value must be null"},
        Refused{"[nulls]", KLV_MAKENODE "value must be null"},
        Refused{"[tru]", KLV_MAKENODE "value must be true or false for boolean"},
        Refused{"[True]", KLV_MAKENODE
                "value must be a string in double quotes, or a number, or true or false or null"},
        Refused{"[1.2.3]", KLV_MAKENODE
                "value must be a string in double quotes, or a number, or true or false or null"},
        Refused{"[0x1F]", KLV_MAKENODE
                "value must be a string in double quotes, or a number, or true or false or null"},
        Refused{"[1] // note", ""},
        Refused{R"({"a": [1] [2]})", ""}));  // the member's text "[1] [2]" has a stray ']' 

// Under a decimal-comma locale the C library's strtod would stop at the full stop and read 1.5 as
// 1, and printf would write 1,5. The test builds such a locale in its own folder and points
// LOCPATH there, so it need not be installed.
TEST(Parser, NumbersUseAFullStopWhateverTheLocale) {
  jsontest::TempFolder folder;
  std::string command =
      "localedef -i de_DE -f UTF-8 " + folder.path() + "/de_DE.UTF-8 >/dev/null 2>&1";
  int made = system(command.c_str());
  setenv("LOCPATH", folder.path().c_str(), 1);
  const char* set = made == 0 ? setlocale(LC_ALL, "de_DE.UTF-8") : nullptr;
  bool comma = set != nullptr && localeconv()->decimal_point[0] == ',';
  if (comma) {
    JsonDocument document;
    EXPECT_EQ(document.loadDocument("[1.5,2.25e1]", 0), 0);
    EXPECT_EQ(document.getValue<double>("[0]"), 1.5);
    EXPECT_EQ(document.getValue<double>("[1]"), 22.5);
    char buffer[64];
    document.writeDocument(JSON_FORMAT_COMPACT, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "[1.5,2.25e+01]");
  }
  // The locale and the environment belong to the whole process, so both are put back before
  // GTEST_SKIP, which returns from the test.
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma could be made";
}

// A failed load does not bring the earlier tree back: b reads as 0 and writes are refused. This
// differs from createDocument, which keeps the tree when it refuses a type.
TEST(Parser, ALaterLoadReplacesTheTreeAndAFailedOneLeavesNothing) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"a":1})", 0), 0);
  ASSERT_EQ(document.loadDocument(R"({"b":2})", 0), 0);
  EXPECT_EQ(describe(document), ".={b=i2}");
  jsontest::LogCapture log;
  EXPECT_EQ(document.loadDocument("[1,", 0), -1);
  EXPECT_EQ(document.getValue<int>("b"), 0);
  EXPECT_EQ(document.setValue<int>("c", JSON_TYPE_INTEGER, 1), -1);
}

// The root counts as level 1, so 512 nested containers load and the 513th is refused, even when it
// is an empty []. The 100000 case shows that the bound ends the recursion early, and that the
// error is logged once, not once per level.
TEST(Parser, NestingIsBoundedAt512Levels) {
  struct Case {
    int depth;
    int result;
  };
  for (Case c : {Case{512, 0}, Case{513, -1}, Case{100000, -1}}) {
    SCOPED_TRACE(c.depth);
    std::string arrays = std::string(size_t(c.depth), '[') + std::string(size_t(c.depth), ']');
    std::string objects;
    for (int i = 0; i < c.depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(size_t(c.depth), '}');
    for (const std::string* text : {&arrays, &objects}) {
      jsontest::LogCapture log;
      JsonDocument document;
      EXPECT_EQ(document.loadDocument(text->c_str(), 0), c.result);
      std::vector<std::string> expected;
      if (c.result != 0) {
        expected.push_back(
            "exception caught: JsonDocument::processEntity(): malformed document: nested deeper "
            "than 512 levels");
      }
      EXPECT_EQ(log.messages(), expected);
    }
  }
}

// The length covers both outer brackets but not the closing NUL, hence sizeof text - 1. In the
// last call the fourth character is taken as the closing bracket, which leaves a stray ] after the
// 1.
TEST(Parser, ProcessEntityFillsAListFromOneContainer) {
  JsonDocument document;
  JsonDocument::NodeList list;
  const char text[] = "[1, \"a\", [2]]";
  EXPECT_EQ(document.processEntity(text, sizeof text - 1, list, JSON_TYPE_ARRAY), 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[1]->getString(), "a");
  EXPECT_EQ(document.processEntity("[1]]", 4, list, JSON_TYPE_ARRAY), -1);
}

// An array element takes the counter as its name and advances it, here from 4 to 5; an object
// member leaves it alone. The two failures throw unrelated types: std::out_of_range is not a
// std::runtime_error, so a handler for both has to catch std::exception.
TEST(Parser, MakeNodeNamesByContainer) {
  uint32_t counter = 4;
  JsonDocument::JsonNode element;
  EXPECT_EQ(element.makeNode(" 12 ", JSON_TYPE_ARRAY, counter), 0);
  EXPECT_STREQ(element.getName(), "4");
  EXPECT_EQ(counter, 5u);
  EXPECT_TRUE(element.isArrayElement());
  JsonDocument::JsonNode member;
  EXPECT_EQ(member.makeNode(" \" k \" : true", JSON_TYPE_OBJECT, counter), 0);
  EXPECT_STREQ(member.getName(), "k");
  EXPECT_TRUE(member.getBoolean());
  EXPECT_EQ(counter, 5u);
  EXPECT_THROW(member.makeNode("k", JSON_TYPE_OBJECT, counter), std::runtime_error);
  EXPECT_THROW(member.makeNode("k: ", JSON_TYPE_OBJECT, counter), std::out_of_range);
}

class ParserFiles : public ::testing::Test {
 protected:
  // Binary mode keeps each byte as given, NUL included. The unnamed stream is destroyed at the end
  // of its statement, so the content is on disk before the path is returned.
  std::string file(const std::string& name, const std::string& content) {
    std::string path = folder.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  jsontest::TempFolder folder;
};

TEST_F(ParserFiles, LoadsAFileUpToItsFirstNulByte) {
  JsonDocument document;
  EXPECT_EQ(document.loadDocument(file("ok.json", "{\"a\": [1, 2]}\n").c_str()), 0);
  EXPECT_EQ(document.getArraySize("a"), 2);
  // The 12 counts seven characters of JSON, the NUL and four of junk; without it the string would
  // end at the NUL. Were the junk read too, the text would end in k and be refused.
  EXPECT_EQ(document.loadDocument(file("nul.json", std::string("{\"a\":1}\0junk", 12)).c_str()), 0);
  EXPECT_EQ(document.getValue<int>("a"), 1);
}

TEST_F(ParserFiles, RefusesEmptyAndScalarFilesSilently) {
  jsontest::LogCapture log;
  JsonDocument document;
  for (const char* content : {"", "   \n", "42", "\"text\"", "true", "false", "null"}) {
    EXPECT_EQ(document.loadDocument(file("f.json", content).c_str()), -1) << content;
  }
  EXPECT_TRUE(log.messages().empty());
}

// A file that cannot be opened returns -1 like an empty one, but leaves an entry with the path and
// the system's reason.
TEST_F(ParserFiles, AMissingFileIsLogged) {
  jsontest::LogCapture log;
  JsonDocument document;
  std::string path = folder.path() + "/missing.json";
  EXPECT_EQ(document.loadDocument(path.c_str()), -1);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"fopen on " + path + " failed: No such file or directory"});
  // The loader's entry ends with its own line break, which leaves an empty line behind it.
  const std::string text = log.text();
  EXPECT_EQ(text.substr(text.size() - 11), "directory\n\n") << text;
}

}  // namespace
