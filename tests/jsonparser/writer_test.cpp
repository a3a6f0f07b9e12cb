#include <gtest/gtest.h>

#include <string>

#include "jsonparser/json_document.h"

namespace {

std::string write(JsonDocument& document, json_format_t format) {
  char buffer[4096];
  EXPECT_EQ(document.writeDocument(format, buffer, sizeof buffer), 0);
  return buffer;
}

std::string rewrite(const char* text, json_format_t format) {
  JsonDocument document;
  EXPECT_EQ(document.loadDocument(text, 0), 0) << text;
  return write(document, format);
}

TEST(Writer, PrettyLayoutExample) {
  const char* text = R"({"a":1,"b":[1,2],"c":{"d":true},"e":[{"f":null}],"g":{}})";
  EXPECT_EQ(rewrite(text, JSON_FORMAT_PRETTY),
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
            "}\n");
  EXPECT_EQ(rewrite(text, JSON_FORMAT_COMPACT), text);
}

}  // namespace
