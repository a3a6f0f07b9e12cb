// Typed reads and writes: defaults, no conversion between types, creation of the last member.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "json_test_support.h"

namespace {

using jsontest::describe;

// Exercises getValue and setValue together with the size and type queries, using the compact text
// or describe() to see what a write did to the whole document. Reads fall back to a default of the
// requested type when the node is missing or holds another type. Writes change a found node in
// place or append the last member of the path, so the containers above it have to exist first. The
// helper writes through a fixed buffer of 1024 bytes, and the writer still returns 0 when it cuts
// a text, so documents compared this way must stay below that size.
std::string compact(JsonDocument& document) {
  char buffer[1024];
  EXPECT_EQ(document.writeDocument(JSON_FORMAT_COMPACT, buffer, sizeof buffer), 0);
  return buffer;
}

class TypedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a loaded
    // document. The literal is raw, which means that s reaches the parser as a backslash followed
    // by t.
    ASSERT_EQ(document.loadDocument(
                  R"({"n":"5","b":1,"t":true,"d":2.5,"e":1.5e3,"a":[1,2],"o":{},"s":"a\tb"})", 0),
              0);
  }
  JsonDocument document;
};

TEST_F(TypedRead, NoValueIsConvertedBetweenTypes) {
  jsontest::LogCapture log;
  EXPECT_EQ(document.getValue<int>("n"), 0);
  EXPECT_FALSE(document.getValue<bool>("b"));
  EXPECT_TRUE(document.getValue<bool>("t"));
  // The default is returned, not the truncated value: 2.5 read as an int gives 0 and not 2.
  EXPECT_EQ(document.getValue<int>("d"), 0);
  EXPECT_EQ(document.getValue<double>("d"), 2.5);
  EXPECT_EQ(document.getValue<double>("e"), 1500.0);
  EXPECT_EQ(document.getValue<double>("b"), 0.0);
  EXPECT_STREQ(document.getValue<char*>("b"), "");
  EXPECT_STREQ(document.getValue<char*>("n"), "5");
  EXPECT_EQ(document.getValue<int>("a[1]"), 2);
  // Index 2 is past the end of the two elements. The result is the same 0 as for a type mismatch,
  // so the value alone does not tell the caller which of them happened.
  EXPECT_EQ(document.getValue<int>("a[2]"), 0);
  // Mismatches and misses are ordinary results here, and none of the reads above may leave a log
  // entry.
  EXPECT_TRUE(log.messages().empty());
}

// A size of 0 is returned for anything that is not an array, missing nodes included, so only
// getType tells these cases apart. "a" and "a[]" both mean the array itself.
TEST_F(TypedRead, ArraySizeAndType) {
  struct Case {
    const char* path;
    int64_t size;
    json_type_t type;
  };
  const Case cases[] = {
      {"a", 2, JSON_TYPE_ARRAY},  {"a[]", 2, JSON_TYPE_ARRAY},  {"o", 0, JSON_TYPE_OBJECT},
      {"x", 0, JSON_TYPE_NONE},   {"n", 0, JSON_TYPE_STRING},   {"b", 0, JSON_TYPE_INTEGER},
      {"d", 0, JSON_TYPE_DOUBLE}, {"e", 0, JSON_TYPE_EXPONENTIAL}, {"t", 0, JSON_TYPE_BOOLEAN},
      {"", 0, JSON_TYPE_OBJECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(document.getArraySize(c.path), c.size);
    EXPECT_EQ(document.getType(c.path), c.type);
  }
}

TEST_F(TypedRead, StringsReadAsTheirRawValue) {
  // This literal is not raw, so it holds a real tab: the read returns the decoded character, not
  // the two-character escape of the document.
  EXPECT_STREQ(document.getValue<char*>("s"), "a\tb");
  // Exactly large enough for the three decoded characters and the terminator; the escaped form
  // would not fit.
  char buffer[4];
  EXPECT_STREQ(document.getValue<char*>("s", buffer, sizeof buffer), "a\tb");
}

TEST(TypedReadBuffer, CopiesAtMostSizeMinusOneBytes) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"v":"abcdef"})", 0), 0);
  char buffer[4];
  // The buffer form returns the caller's own buffer, cut to "abc" because the fourth byte is
  // needed for the terminator.
  EXPECT_EQ(document.getValue<char*>("v", buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "abc");

  char cleared[8];
  memset(cleared, 'x', sizeof cleared);
  document.getValue<char*>("missing", cleared, sizeof cleared);
  // The whole buffer is zeroed on a miss, not just its first byte.
  for (char c : cleared) EXPECT_EQ(c, '\0');

  char untouched[2] = {'x', 'y'};
  // With size 0 there is no room even for a terminator, so nothing is written.
  document.getValue<char*>("v", untouched, 0);
  EXPECT_EQ(untouched[0], 'x');

  JsonDocument empty;  // not loaded: still an empty, cleared buffer
  memset(cleared, 'x', sizeof cleared);
  EXPECT_STREQ(empty.getValue<char*>("v", cleared, sizeof cleared), "");
  EXPECT_EQ(cleared[7], '\0');
}

TEST(TypedWrite, MakesSureOfObjectsWithoutTouchingThem) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"o":{"k":1}})", 0), 0);
  // The object already exists, so the call succeeds and its member k stays.
  EXPECT_EQ(document.setValue<void*>("o", JSON_TYPE_OBJECT, nullptr), 0);
  EXPECT_EQ(document.setValue<void*>("o->p", JSON_TYPE_OBJECT, nullptr), 0);
  // Only the last member can be created; a is missing, so b has nowhere to go.
  EXPECT_EQ(document.setValue<void*>("a->b", JSON_TYPE_OBJECT, nullptr), -1);
  EXPECT_EQ(describe(document), ".={o={k=i1,p={}}}");
  // With a type other than null nothing is stored, whatever the found node holds.
  EXPECT_EQ(document.setValue<void*>("o->k", JSON_TYPE_OBJECT, nullptr), 0);
  EXPECT_EQ(document.getValue<int>("o->k"), 1);
}

TEST(TypedWrite, StoresByTypeInPlace) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"i":3,"s":"text","o":{"k":1},"z":0})", 0), 0);
  EXPECT_EQ(document.setValue<char const*>("i", JSON_TYPE_STRING, "now \"text\""), 0);
  // A null type does overwrite the found node, and reading it as a string afterwards gives the
  // default "".
  EXPECT_EQ(document.setValue<void*>("s", JSON_TYPE_NULL, nullptr), 0);
  EXPECT_STREQ(document.getValue<char*>("s"), "");
  EXPECT_EQ(document.setValue<bool>("o", JSON_TYPE_BOOLEAN, true), 0);
  EXPECT_EQ(document.getType("o->k"), JSON_TYPE_NONE);  // the former members are out of sight
  EXPECT_EQ(document.setValue<int>("n", JSON_TYPE_INTEGER, -7), 0);
  // Changed members keep their positions even when their type changes, z between them is
  // untouched, and the new n comes last.
  EXPECT_EQ(compact(document), R"({"i":"now \"text\"","s":null,"o":true,"z":0,"n":-7})");
}

TEST(TypedWrite, VersionOnAnEmptyObject) {
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  EXPECT_EQ(document.setValue<int>("version", JSON_TYPE_INTEGER, 1), 0);
  EXPECT_EQ(compact(document), R"({"version":1})");
}

TEST(TypedWrite, DoublesGetFourOrEightFractionDigitsWhenCreated) {
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  EXPECT_EQ(document.setValue<double>("f", JSON_TYPE_DOUBLE, 1.5), 0);
  EXPECT_EQ(document.setValue<double>("e", JSON_TYPE_EXPONENTIAL, 1.5), 0);
  // An explicit count replaces the default of 4 or 8. 2.25 is exact in binary, and the tie rounds
  // to the even digit, giving 2.2.
  EXPECT_EQ(document.setValue<double>("g", JSON_TYPE_DOUBLE, 2.25, 1), 0);
  EXPECT_EQ(compact(document), R"({"f":1.5000,"e":1.50000000e+00,"g":2.2})");
  // A found node keeps its count; digits 0 keeps it too; another type stores nothing.
  EXPECT_EQ(document.setValue<double>("f", JSON_TYPE_DOUBLE, 2.0), 0);
  EXPECT_EQ(document.setValue<double>("g", JSON_TYPE_DOUBLE, 3.0, 0), 0);
  // The return value is 0 although nothing is stored: a double does not go into a node under the
  // integer type, and e stays 1.5.
  EXPECT_EQ(document.setValue<double>("e", JSON_TYPE_INTEGER, 9.0), 0);
  EXPECT_EQ(compact(document), R"({"f":2.0000,"e":1.50000000e+00,"g":3.0})");
}

TEST(TypedWrite, AnIndexOnlyEverAppends) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"x":[1,2]})", 0), 0);
  EXPECT_EQ(document.setValue<int>("x[5]", JSON_TYPE_INTEGER, 3), 0);
  // The element added by the first call sits at position 2, so "x[5]" is still not found and the
  // same path appends again.
  EXPECT_EQ(document.setValue<int>("x[5]", JSON_TYPE_INTEGER, 4), 0);
  EXPECT_EQ(document.getArraySize("x"), 4);
  EXPECT_EQ(document.getValue<int>("x[2]"), 3);
  EXPECT_EQ(document.getValue<int>("x[5]"), 0);
  EXPECT_EQ(compact(document), R"({"x":[1,2,3,4]})");
}

TEST(TypedWrite, TheEmptyPathStoresIntoTheRoot) {
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  // The root is a node like any other here, so storing through the empty path turns the object
  // into a bare integer.
  EXPECT_EQ(document.setValue<int>("", JSON_TYPE_INTEGER, 5), 0);
  EXPECT_EQ(document.getType(""), JSON_TYPE_INTEGER);
  EXPECT_EQ(compact(document), "5");
}

TEST(TypedWrite, NothingIsLoggedForAMissingContainer) {
  jsontest::LogCapture log;
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  // Two levels are missing; the call neither creates them nor leaves a part of the path behind.
  EXPECT_EQ(document.setValue<bool>("products->qbx->installed", JSON_TYPE_BOOLEAN, true), -1);
  EXPECT_EQ(compact(document), "{}");
  EXPECT_TRUE(log.messages().empty());
}

TEST(TypedWrite, SettingsLayers) {
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  // Each level is created before the one below it, because setValue does not create intermediate
  // objects. Changing this order would make the later calls return -1.
  ASSERT_EQ(document.setValue<void*>("products", JSON_TYPE_OBJECT, nullptr), 0);
  ASSERT_EQ(document.setValue<void*>("products->qbx", JSON_TYPE_OBJECT, nullptr), 0);
  ASSERT_EQ(document.setValue<bool>("products->qbx->installed", JSON_TYPE_BOOLEAN, false), 0);
  ASSERT_EQ(document.setValue<char const*>("products->qbx->package", JSON_TYPE_STRING, "q 1.0"),
            0);
  EXPECT_EQ(compact(document), R"({"products":{"qbx":{"installed":false,"package":"q 1.0"}}})");
}

}  // namespace
