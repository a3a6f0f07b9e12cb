// Path expressions: lookups, the lenient rule for members that are not objects, and insertion.
#include <gtest/gtest.h>

#include <string>

#include "json_test_support.h"

namespace {

using jsontest::describe;

// Checks how path strings resolve against a loaded document, in three stages: finding a node,
// finding the container that could take a new member, and inserting into that container. Table
// rows carry a JSON text, a path and the expected outcome, and the parameterized tests load a
// fresh document for each row, so no row sees another's changes. In the describe() texts the root
// is named ".", and an array element has "@" before its equals sign, with the index in front of it
// when the element is a number. Two plain tests cover the length limit of a segment and the choice
// of container.
struct Lookup {
  const char* document;
  const char* path;
  const char* found;  // describe() of the node, "" for none
};

class PathLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(PathLookup, FindsTheNamedNode) {
  const Lookup& c = GetParam();
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(c.document, 0), 0);
  // findNode returns null when the path leads nowhere and describe() turns that into an empty
  // text, so hits and misses share this one comparison.
  EXPECT_EQ(describe(document.findNode(c.path)), c.found);
}

// A segment that names a scalar does not move the search: in "c->a->b" c is 2, so a is still
// looked up in the root and b then inside a. Empty segments are skipped, which makes "a->->b"
// equal to "a->b". Indexes wrap to 32 bits: 4294967297 is 2^32 + 1 and selects element 1, while -1
// becomes 4294967295 and finds nothing. Brackets without a readable number select element 0, but a
// plain "[]" keeps the array itself.
INSTANTIATE_TEST_SUITE_P(
    Table, PathLookup,
    ::testing::Values(
        Lookup{R"({"a":1})", "", ".={a=i1}"}, Lookup{R"({"a":1})", "->", ".={a=i1}"},
        Lookup{R"({"a":1})", ".", ""},
        Lookup{R"({"a":{"b":1},"c":2})", "a->b", "b=i1"},
        Lookup{R"({"a":{"b":1},"c":2})", "a->c", ""},
        Lookup{R"({"a":{"b":1},"c":2})", "c->a->b", "b=i1"},
        Lookup{R"({"a":{"b":1},"c":2})", "a->->b", "b=i1"},
        Lookup{R"({"status":5,"status_message":"x"})", "status->status_message",
               "status_message=\"x\""},
        Lookup{R"({"ftp_servers":[{"url":"u"}],"control_ftp_server":1})",
               "ftp_servers->control_ftp_server", "control_ftp_server=i1"},
        Lookup{R"({"ftp_servers":[{"url":"u"}],"control_ftp_server":1})", "ftp_servers[0]->url",
               "url=\"u\""},
        Lookup{R"({"a":[10,20,30]})", "a[2]", "2@=i30"},
        Lookup{R"({"a":[10,20,30]})", "a[3]", ""},
        Lookup{R"({"a":[10,20,30]})", "a[-1]", ""},
        Lookup{R"({"a":[10,20,30]})", "a[4294967295]", ""},
        Lookup{R"({"a":[10,20,30]})", "a[4294967297]", "1@=i20"},  // read as sscanf "%u"
        Lookup{R"({"a":[10,20,30]})", "a[99999999999999999999999]", ""},
        // Out of range with a sign: sscanf "%u" gives 4294967295 too, not the negation.
        Lookup{R"({"a":[10,20,30]})", "a[-99999999999999999999999]", ""},
        Lookup{R"({"a":[10,20,30]})", "a[-18446744073709551615]", "1@=i20"},
        Lookup{R"({"a":[10,20,30]})", "a[ +1]", "1@=i20"},
        Lookup{R"({"a":[10,20,30]})", "a[]", "a=[0@=i10,1@=i20,2@=i30]"},
        Lookup{R"({"a":[10,20,30]})", "a", "a=[0@=i10,1@=i20,2@=i30]"},
        Lookup{R"({"a":[10,20,30]})", "a[1][9]", "1@=i20"},
        Lookup{R"({"a":[10,20,30]})", "a[x]", "0@=i10"},
        Lookup{R"({"a":[10,20,30]})", "a[", "0@=i10"},
        Lookup{R"({"a":[10,20,30]})", "a[]x", "0@=i10"},
        Lookup{R"({"a":[10,20,30]})", "a[]->zzz", "a=[0@=i10,1@=i20,2@=i30]"},
        // After a number element the next name is searched among the array's elements.
        Lookup{R"({"a":[10,20,30]})", "a[0]->1", "1@=i20"},
        Lookup{R"({"a":[10,20,30]})", "a[0]->a", ""},
        Lookup{R"({"a":1})", "a[0]", ""},
        Lookup{R"([{"n":1},{"n":2}])", "[1]->n", "n=i2"},
        Lookup{R"([{"n":1},{"n":2}])", "[]", ".=[@={n=i1},@={n=i2}]"},
        Lookup{R"([{"n":1},{"n":2}])", "[5]", ""},
        Lookup{R"({"a":1})", "[0]", ""}, Lookup{R"({"a":1})", "[]", ""},
        Lookup{R"({"k":1,"k":2})", "k", "k=i1"},
        Lookup{R"({"Status":1})", "status", ""},
        Lookup{R"({"a":[[1,2],[3]]})", "a[0][1]", "@=[0@=i1,1@=i2]"},  // only the first index
        Lookup{R"({"a":[[1,2],[3]]})", "a[1]->[0]", "0@=i3"}));

// The limit counts the characters of one segment: 255 is the last length that is looked up, and
// 256 makes the path fail even where the segments before it resolve.
TEST(PathLookupLength, SegmentsOfAtMost255CharactersAreLookedUp) {
  std::string name255(255, 'n');
  std::string name256(256, 'n');
  // The 256-character name really occurs in the text, with the value 2, so a null result for it
  // comes from the limit and not from an absent member.
  std::string text = "{\"" + name255 + "\":1,\"" + name256 + "\":2,\"a\":{\"b\":3}}";
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(text.c_str(), 0), 0);
  EXPECT_EQ(document.getValue<int>(name255.c_str()), 1);
  EXPECT_EQ(document.findNode(name256.c_str()), nullptr);
  EXPECT_EQ(document.findNode(("a->b->" + name256).c_str()), nullptr);  // anywhere in the path
  EXPECT_EQ(document.findParentNode(("a->" + name256).c_str()), nullptr);
  // Since a is an object, a shorter last name would be added to it; -1 shows that the length check
  // also guards the creating path.
  EXPECT_EQ(document.setValue<int>(("a->" + name256).c_str(), JSON_TYPE_INTEGER, 4), -1);
}

// An object named by the path is its own container, so "o->p" gives p, while a scalar or a whole
// array gives the object around it. An index gives the array, but only if that element exists:
// "a[1]" finds a and "a[5]" finds nothing. A missing name gives no container either, although
// insertNode accepts one as its last segment.
TEST(PathParent, FindsTheContainerForANewMember) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"o":{"p":{}},"s":"x","a":[{"k":1},2]})", 0), 0);
  struct Case {
    const char* path;
    const char* container;  // name of the container found, "-" for none
  };
  const Case cases[] = {
      {".", "."},      {"", "."},        {"o", "o"},  {"o->p", "p"},    {"s", "."},
      {"o->s", "-"},   {"s->o", "o"},    {"missing", "-"}, {"a", "."},
      {"a[]", "."},    {"a[1]", "a"},
      {"a[0]->k", "-"},  // the element's members are not entered
      {"a[5]", "-"},   {"s[0]", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    JsonDocument::JsonNode* node = document.findParentNode(c.path);
    // Null is mapped to "-" before getName() is called, so a miss neither dereferences the pointer
    // nor looks like one of the names in this document.
    EXPECT_STREQ(node == nullptr ? "-" : node->getName(), c.container);
  }
}

struct Insertion {
  const char* document;
  const char* path;
  // Also decides the starting value of the new node: 0, false, an empty string, an empty object or
  // an empty array.
  json_type_t type;
  const char* after;  // describe() of the document after the insertion
  // In the rows where this is false, the expected text equals the original document: a refused
  // insertion leaves no partial member behind.
  bool created;
};

class PathInsert : public ::testing::TestWithParam<Insertion> {};

TEST_P(PathInsert, AppendsInsideTheExistingContainerOnly) {
  const Insertion& c = GetParam();
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(c.document, 0), 0);
  EXPECT_EQ(document.insertNode(c.path, c.type) != nullptr, c.created);
  EXPECT_EQ(describe(document), c.after);
}

// Insertion appends and never replaces: "x[0]" on [1,2] adds a third element although element 0
// exists. The given index only ends up in the new element's name, as in "3@" for the second
// element of [1]. Quotes around a last name are dropped, and a missing or scalar array name
// refuses the insertion.
INSTANTIATE_TEST_SUITE_P(
    Table, PathInsert,
    ::testing::Values(
        Insertion{R"({"a":1})", "x", JSON_TYPE_INTEGER, ".={a=i1,x=i0}", true},
        Insertion{R"({"a":1})", "a->b", JSON_TYPE_INTEGER, ".={a=i1,b=i0}", true},
        Insertion{R"({"b":1})", "a->b", JSON_TYPE_INTEGER, ".={b=i1}", false},
        Insertion{R"({"q":"s"})", "q->r", JSON_TYPE_STRING, ".={q=\"s\",r=\"\"}", true},
        Insertion{R"({"o":{}})", "o->n", JSON_TYPE_OBJECT, ".={o={n={}}}", true},
        Insertion{R"({"o":{}})", "o->\"n\"", JSON_TYPE_ARRAY, ".={o={n=[]}}", true},
        Insertion{R"({"x":[1,2]})", "x[0]", JSON_TYPE_INTEGER, ".={x=[0@=i1,1@=i2,0@=i0]}", true},
        Insertion{R"({"x":[1,2]})", "x[0]", JSON_TYPE_OBJECT, ".={x=[0@=i1,1@=i2,x[0]@={}]}",
                  true},
        Insertion{R"({"x":1})", "y[0]", JSON_TYPE_INTEGER, ".={x=i1}", false},
        Insertion{R"({"y":1})", "y[0]", JSON_TYPE_INTEGER, ".={y=i1}", false},
        Insertion{R"([1])", "[3]", JSON_TYPE_INTEGER, ".=[0@=i1,3@=i0]", true},
        Insertion{R"({"a":{"x":[]}})", "a->x[9]", JSON_TYPE_BOOLEAN, ".={a={x=[9@=false]}}",
                  true}));

}  // namespace
