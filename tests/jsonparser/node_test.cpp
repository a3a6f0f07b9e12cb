// The node's own operations and the document's life cycle.
#include <gtest/gtest.h>

#include <string>

#include "json_test_support.h"

namespace {

using jsontest::describe;
using Node = JsonDocument::JsonNode;

// With no tree loaded, the getters fall back to a neutral value (false, 0, 0.0 or an empty
// string), while setValue and writeDocument return -1. Nothing is logged, so the return value is
// the only sign of the failure.
TEST(Document, OnlyConstructedAnswersDefaultsAndRefusesWrites) {
  jsontest::LogCapture log;
  JsonDocument document;
  EXPECT_EQ(document.getArraySize("[]"), 0);
  EXPECT_FALSE(document.getValue<bool>("a"));
  EXPECT_EQ(document.getValue<int>("a"), 0);
  EXPECT_EQ(document.getValue<double>("a"), 0.0);
  EXPECT_STREQ(document.getValue<char*>("a"), "");
  EXPECT_EQ(document.getType(""), JSON_TYPE_NONE);
  EXPECT_EQ(document.setValue<int>("a", JSON_TYPE_INTEGER, 1), -1);
  EXPECT_EQ(document.setValue<bool>("a", JSON_TYPE_BOOLEAN, true), -1);
  EXPECT_EQ(document.setValue<char const*>("a", JSON_TYPE_STRING, "x"), -1);
  EXPECT_EQ(document.setValue<void*>("a", JSON_TYPE_OBJECT, nullptr), -1);
  EXPECT_EQ(document.setValue<double>("a", JSON_TYPE_DOUBLE, 1.0), -1);
  // Seven x and the closing NUL fill the buffer, so a refused write that stored even an empty
  // string would show in the comparison below.
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(document.writeDocument(JSON_FORMAT_COMPACT, buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "xxxxxxx");
  EXPECT_EQ(document.writeDocument(JSON_FORMAT_PRETTY, stdout), -1);
  EXPECT_TRUE(log.messages().empty());
}

// The string type is refused before the old tree is dropped, so a caller that ignores the -1 goes
// on working with the old data. An accepted type starts again from an empty root.
TEST(Document, CreateDocumentReplacesTheTreeOrLeavesItForAnotherType) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"a":1,"b":[2]})", 0), 0);
  EXPECT_EQ(document.createDocument(JSON_TYPE_STRING), -1);
  EXPECT_EQ(describe(document), ".={a=i1,b=[0@=i2]}");  // still loaded, unchanged
  EXPECT_EQ(document.getValue<int>("a"), 1);

  EXPECT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  EXPECT_EQ(describe(document), ".={}");
  EXPECT_EQ(document.getValue<int>("a"), 0);

  EXPECT_EQ(document.createDocument(JSON_TYPE_ARRAY), 0);
  EXPECT_EQ(describe(document), ".=[]");
  EXPECT_EQ(document.getType("[]"), JSON_TYPE_ARRAY);
  EXPECT_EQ(document.getArraySize("[]"), 0);

  JsonDocument fresh;
  EXPECT_EQ(fresh.createDocument(JSON_TYPE_NULL), -1);
  EXPECT_EQ(fresh.setValue<int>("a", JSON_TYPE_INTEGER, 1), -1);  // still not loaded
}

TEST(Document, CleanupDropsTheTree) {
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  EXPECT_EQ(document.cleanup(), 0);
  EXPECT_EQ(document.findNode(""), nullptr);
  EXPECT_EQ(document.setValue<int>("a", JSON_TYPE_INTEGER, 1), -1);
}

TEST(Node, NewNodeIsEmpty) {
  Node node;
  EXPECT_EQ(node.getType(), JSON_TYPE_NONE);
  EXPECT_FALSE(node.isArrayElement());
  EXPECT_STREQ(node.getName(), "");
  EXPECT_FALSE(node.getBoolean());
  EXPECT_EQ(node.getNumberInteger(), 0);
  EXPECT_EQ(node.getNumberDouble(), 0.0);
  EXPECT_EQ(node.getNumberDoublePrecision(), 0);
  EXPECT_STREQ(node.getString(), "");
  EXPECT_TRUE(node.getNodeList().empty());
}

// The getters do not convert between types: the integer 7 reads as 0.0 through getNumberDouble,
// not 7.0, and 2.5 reads as 0 through getNumberInteger, not 2. Check getType first where a real
// zero matters.
TEST(Node, GettersAnswerNeutralValuesForOtherTypes) {
  Node integer;
  integer.setNumberInteger(7);
  EXPECT_EQ(integer.getNumberDouble(), 0.0);
  EXPECT_STREQ(integer.getUnescapedString(), "");
  EXPECT_STREQ(integer.getString(), "");
  EXPECT_FALSE(integer.getBoolean());

  Node real;
  real.setNumberDouble(2.5, 1);
  EXPECT_EQ(real.getNumberInteger(), 0);
  EXPECT_EQ(real.getNumberDouble(), 2.5);
  real.setNumberExponential(3.5, 2);
  EXPECT_EQ(real.getType(), JSON_TYPE_EXPONENTIAL);
  EXPECT_EQ(real.getNumberDouble(), 3.5);

  Node text;
  text.setString("plain");
  EXPECT_STREQ(text.getUnescapedString(), "plain");  // no raw copy kept: the text form
  EXPECT_STREQ(text.getString(), "plain");
  text.setString("a\tb");
  EXPECT_STREQ(text.getString(), "a\\tb");
  EXPECT_STREQ(text.getUnescapedString(), "a\tb");

  text.setType(JSON_TYPE_BOOLEAN);  // the type alone decides what is read
  EXPECT_STREQ(text.getString(), "");
  EXPECT_FALSE(text.getBoolean());
}

// A count of 0 means "leave it", not "no digits": after 3, setting 1.5 with 0 still gives 3. Fixed
// and exponential numbers share this one count, so the 3 outlives the change of type, until the 5
// replaces it.
TEST(Node, ZeroFractionDigitsKeepThePreviousCount) {
  Node node;
  node.setNumberDouble(1.0, 3);
  node.setNumberDouble(1.5, 0);
  EXPECT_EQ(node.getNumberDoublePrecision(), 3);
  node.setNumberExponential(1.5, 0);
  EXPECT_EQ(node.getNumberDoublePrecision(), 3);
  node.setNumberExponential(1.5, 5);
  EXPECT_EQ(node.getNumberDoublePrecision(), 5);
}

// makeRootNode strips the run of double quotes at each end of the name and keeps those inside:
// "a"b" becomes a"b, and three quotes alone leave an empty name. Brackets mean nothing here, so
// x[3] stays whole; the array-element flag follows the parent type.
TEST(Node, ContainerNamingRule) {
  struct Case {
    const char* name;
    json_type_t parentType;
    const char* expected;
    bool arrayElement;
  };
  const Case cases[] = {
      {"\"\"a b\"\"", JSON_TYPE_ARRAY, "a b", true},
      {"\"k\"", JSON_TYPE_OBJECT, "k", false},
      {"x[3]", JSON_TYPE_OBJECT, "x[3]", false},
      {"\"a\"b\"", JSON_TYPE_OBJECT, "a\"b", false},
      {"\"\"\"", JSON_TYPE_OBJECT, "", false},
      {" \"k\" ", JSON_TYPE_OBJECT, " \"k\" ", false},  // blanks are not trimmed here
      {"", JSON_TYPE_ARRAY, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    node.makeRootNode(c.name, JSON_TYPE_OBJECT, c.parentType);
    EXPECT_STREQ(node.getName(), c.expected);
    EXPECT_EQ(node.getType(), JSON_TYPE_OBJECT);
    EXPECT_EQ(node.isArrayElement(), c.arrayElement);
  }
}

// Unlike the container rule, setName reads brackets: the name runs from the first [ to the next ],
// or to the end when none follows, and the node becomes an array element. In a[1]b] that gives 1,
// and the rest is dropped.
TEST(Node, ScalarNamingRule) {
  struct Case {
    const char* text;
    const char* expected;
    bool arrayElement;
  };
  const Case cases[] = {
      {"x[3]", "3", true}, {"x[3", "3", true}, {"[]", "", true},
      {"x", "x", false},   {"a[1]b]", "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Node node;
    node.setName(c.text);
    EXPECT_STREQ(node.getName(), c.expected);
    EXPECT_EQ(node.isArrayElement(), c.arrayElement);
  }
  Node element;
  element.setName("[0]");
  element.setName("plain");  // a name without brackets leaves the flag as it was
  EXPECT_TRUE(element.isArrayElement());
}

// setNull does not free the children: the list still has its entry, while the path o->k finds
// nothing and the writer puts null. Code that walks getNodeList directly must check the type
// first.
TEST(Node, SetNullKeepsChildrenOwnedButOutOfSight) {
  JsonDocument document;
  ASSERT_EQ(document.loadDocument(R"({"o":{"k":"v"},"s":"text"})", 0), 0);
  Node* object = document.findNode("o");
  ASSERT_NE(object, nullptr);
  object->setNull();
  EXPECT_EQ(object->getNodeList().size(), 1u);
  EXPECT_EQ(document.getType("o->k"), JSON_TYPE_NONE);
  char buffer[64];
  ASSERT_EQ(document.writeDocument(JSON_FORMAT_COMPACT, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, R"({"o":null,"s":"text"})");

  Node* text = document.findNode("s");
  text->setNull();
  EXPECT_STREQ(text->getString(), "");
  EXPECT_EQ(text->getNumberDoublePrecision(), 0);
}

// The parent's list takes over the very node passed in, not a copy, as the pointer comparison
// shows. The caller must not delete it, or it would be freed twice.
TEST(Node, AddNodeListAppendsAndOwns) {
  Node parent;
  parent.setType(JSON_TYPE_ARRAY);
  Node* child = new Node;
  child->setNumberInteger(4);
  parent.addNodeList(child);
  ASSERT_EQ(parent.getNodeList().size(), 1u);
  EXPECT_EQ(parent.getNodeList().front().get(), child);
}

}  // namespace
