// The string codec between the JSON text form and the raw value.
#include <gtest/gtest.h>

#include <string>

#include "json_test_support.h"

namespace {

// Text form read from a document (through the parser) -> raw value.
struct Decoding {
  const char* textForm;
  std::string raw;
};

TEST(Escapes, DecodesTheTextForm) {
  const Decoding cases[] = {
      {"plain text", "plain text"},
      {R"(a\"b\/c\\d)", "a\"b/c\\d"},
      {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
      {R"(\x7f\x01\xE9)", "\x7f\x01\xe9"},
      {R"(\u00e9\u00E9)", "\xe9\xe9"},
      {R"(\u20ac)", R"(\u20ac)"},  // above 00FF: the six characters stay
      {R"(\u0041x)", "Ax"},
      {R"(a\qb)", "a\\b"},  // an unknown escape keeps the backslash, drops the byte
      {R"(\x00z)", std::string("\0z", 2)},
  };
  for (const Decoding& c : cases) {
    SCOPED_TRACE(c.textForm);
    jsontest::LogCapture log;
    JsonDocument document;
    std::string text = std::string("[\"") + c.textForm + "\"]";
    ASSERT_EQ(document.loadDocument(text.c_str(), 0), 0);
    JsonDocument::JsonNode* node = document.findNode("[0]");
    EXPECT_STREQ(node->getString(), c.textForm);
    EXPECT_EQ(std::string(node->getUnescapedString(), c.raw.size()), c.raw);
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST(Escapes, MalformedEscapesAreLoggedOnceAndTheDocumentStillLoads) {
  const char* prefix = "exception caught: JsonDocument::JsonNode::";
  struct Case {
    const char* textForm;
    std::string entry;
  };
  const Case cases[] = {
      {R"(ab\)", "setUnescapedString(): malformed string: no further characters after a "
                 "reverse solidus"},
      {R"(\x4)", "setUnescapedString(): malformed string: expecting control character in the "
                 "format \\x<two-hex-digits>"},
      {R"(\u12)", "setUnescapedString(): malformed string: expecting unicode character in the "
                  "format \\u<four-hex-digits>"},
      {R"(\xg1)", "convertHexToNum(): invalid hexadecimal character encountered"},
      {R"(\u00zz)", "convertHexToNum(): invalid hexadecimal character encountered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textForm);
    jsontest::LogCapture log;
    JsonDocument document;
    // The string is the last element, so the lone backslash is the last byte of its text form.
    std::string text = std::string("[1, \"") + c.textForm + "\"]";
    ASSERT_EQ(document.loadDocument(text.c_str(), 0), 0);
    EXPECT_STREQ(document.getValue<char*>("[1]"), c.textForm);  // raw reads as the text form
    EXPECT_EQ(log.messages(), std::vector<std::string>{prefix + c.entry});
  }
}

TEST(Escapes, EncodesTheRawValue) {
  struct Case {
    std::string raw;
    const char* textForm;
    bool keepsRaw;
  };
  const Case cases[] = {
      {"plain text", "plain text", false},
      {"a\tb\nc\"d\\e", R"(a\tb\nc\"d\\e)", true},
      {"\b\f\r", R"(\b\f\r)", true},
      {"\x7f|\x01|\xe9|\x0b", R"(\x7f|\x01|\xe9|\x0b)", true},
      {"a/b", "a/b", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textForm);
    JsonDocument::JsonNode node;
    node.setString(c.raw.c_str());
    EXPECT_EQ(node.getType(), JSON_TYPE_STRING);
    EXPECT_STREQ(node.getString(), c.textForm);
    EXPECT_STREQ(node.getUnescapedString(), c.raw.c_str());
    // The raw copy is kept only when it differs: otherwise the raw value is the text form
    // itself, the very same storage.
    EXPECT_EQ(node.getUnescapedString() != node.getString(), c.keepsRaw);
  }
}

TEST(Escapes, EveryByteSurvivesAWriteAndARead) {
  std::string raw;
  for (int c = 1; c < 256; ++c) raw += static_cast<char>(c);
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  ASSERT_EQ(document.setValue<char const*>("all", JSON_TYPE_STRING, raw.c_str()), 0);
  char text[4096];
  ASSERT_EQ(document.writeDocument(JSON_FORMAT_PRETTY, text, sizeof text), 0);
  JsonDocument again;
  ASSERT_EQ(again.loadDocument(text, 0), 0);
  EXPECT_EQ(std::string(again.getValue<char*>("all")), raw);
}

TEST(Escapes, SingleEscapeHelpers) {
  std::string out;
  JsonDocument::JsonNode::encodeControl(0x7, out);
  JsonDocument::JsonNode::encodeUnicode(0x20ac, out);
  EXPECT_EQ(out, R"(\x07\u20ac)");
  EXPECT_EQ(JsonDocument::JsonNode::convertHexToNum('B'), 11);
  EXPECT_THROW(JsonDocument::JsonNode::convertHexToNum('G'), std::runtime_error);
}

}  // namespace
