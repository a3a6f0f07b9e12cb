// Helpers for the JSON document tests: error-log capture, a one-line picture of a tree, and
// a literal copy-based splitter to check the single-pass parser against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jsonparser/json_document.h"
#include "base/errorlog.h"
#include "base/globals.h"
#include "support/test_support.h"

namespace jsontest {

using Node = JsonDocument::JsonNode;
using NodeList = JsonDocument::NodeList;

using LogCapture = ErrorLogCapture;

inline std::string hexBytes(const std::string& text) {
  std::string out;
  char digits[4];
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      snprintf(digits, sizeof digits, "%%%02x", c);
      out += digits;
    }
  }
  return out;
}

// name, '@' for an array element, '=', and the value: i5, d1.5/2 (value/fraction digits),
// e1500/1, "text form" (with ->"raw" when the raw value differs), true, false, null, none,
// {members} or [elements].
// asWritten: a fixed-notation number without fraction digits shows as the integer the
// writers make of it (it reads back as one).
inline void describe(const Node& node, std::string& out, bool asWritten = false) {
  out += node.getName();
  if (node.isArrayElement()) out += '@';
  out += '=';
  char number[64];
  switch (node.getType()) {
    case JSON_TYPE_OBJECT:
    case JSON_TYPE_ARRAY: {
      bool object = node.getType() == JSON_TYPE_OBJECT;
      out += object ? '{' : '[';
      bool first = true;
      for (const auto& child : node.getNodeList()) {
        if (!first) out += ',';
        first = false;
        describe(*child, out, asWritten);
      }
      out += object ? '}' : ']';
      break;
    }
    case JSON_TYPE_STRING:
      out += '"' + hexBytes(node.getString()) + '"';
      if (strcmp(node.getString(), node.getUnescapedString()) != 0) {
        out += "->\"" + hexBytes(node.getUnescapedString()) + '"';
      }
      break;
    case JSON_TYPE_INTEGER:
      out += 'i' + std::to_string(node.getNumberInteger());
      break;
    case JSON_TYPE_DOUBLE:
    case JSON_TYPE_EXPONENTIAL:
      if (asWritten && node.getType() == JSON_TYPE_DOUBLE && node.getNumberDoublePrecision() == 0 &&
          node.getNumberDouble() == double(int32_t(node.getNumberDouble()))) {
        out += 'i' + std::to_string(int32_t(node.getNumberDouble()));
        break;
      }
      snprintf(number, sizeof number, "%c%.17g/%d",
               node.getType() == JSON_TYPE_DOUBLE ? 'd' : 'e', node.getNumberDouble(),
               node.getNumberDoublePrecision());
      out += number;
      break;
    case JSON_TYPE_BOOLEAN:
      out += node.getBoolean() ? "true" : "false";
      break;
    case JSON_TYPE_NULL:
      out += "null";
      break;
    default:
      out += "none";
      break;
  }
}

inline std::string describe(const Node* node, bool asWritten = false) {
  std::string out;
  if (node != nullptr) describe(*node, out, asWritten);
  return out;
}

// The root of a document (the empty path names it), or null.
inline std::string describe(JsonDocument& document, bool asWritten = false) {
  return describe(document.findNode(""), asWritten);
}

// A text that can stand between double quotes in a document: every double quote escaped and
// no backslash left without its character.
inline bool wellFormedBody(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\\') {
      if (*++text == '\0') return false;
    } else if (*text == '"') {
      return false;
    }
  }
  return true;
}

// True when the writers can represent the tree, so that its written text loads back as the
// same text. Not so, by design of the lenient parser, for a string or name stored with a raw
// double quote or a dangling backslash, and for a number whose count of fraction digits does not
// pin its value down (12.345e3 is written 1.234e+04; 1e20 written with no fraction digits
// reads back as a 32-bit integer).
inline bool writesBackExactly(const Node& node) {
  if (!wellFormedBody(node.getName())) return false;
  switch (node.getType()) {
    case JSON_TYPE_STRING:
      return wellFormedBody(node.getString());
    case JSON_TYPE_DOUBLE:
    case JSON_TYPE_EXPONENTIAL: {
      JsonDocument written;
      if (written.createDocument(JSON_TYPE_ARRAY) != 0) return false;
      written.setValue<double>("[0]", node.getType(), node.getNumberDouble(),
                               node.getNumberDoublePrecision());
      char first[1024];
      written.writeDocument(JSON_FORMAT_COMPACT, first, sizeof first);
      JsonDocument again;
      if (again.loadDocument(first, 0) != 0) return false;
      char second[1024];
      again.writeDocument(JSON_FORMAT_COMPACT, second, sizeof second);
      return strcmp(first, second) == 0 && strlen(first) < sizeof first - 1;
    }
    default:
      break;
  }
  for (const auto& child : node.getNodeList()) {
    if (!writesBackExactly(*child)) return false;
  }
  return true;
}

// The splitter exactly as written, copying each container's text: the reference the
// single-pass parser must agree with on every text.
class ReferenceSplitter {
 public:
  // 0 or -1 like JsonDocument::loadDocument, with the same error-log entries.
  int load(const char* text, std::unique_ptr<Node>& root) {
    root.reset();
    try {
      return parse(text, root);
    } catch (const std::exception& e) {
      logError("src/jsonparser", __LINE__, STATUS_ERROR, "%s: %s", "exception caught", e.what());
      return -1;
    }
  }

 private:
  static bool white(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\n' || c == '\r';
  }

  static std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && white(text[begin])) ++begin;
    while (end > begin && white(text[end - 1])) --end;
    return text.substr(begin, end - begin);
  }

  int parse(const char* text, std::unique_ptr<Node>& root) {
    std::string trimmed = trim(text);
    if (trimmed.empty()) return -1;
    json_type_t type;
    if (trimmed.front() == '{' && trimmed.back() == '}') {
      type = JSON_TYPE_OBJECT;
    } else if (trimmed.front() == '[' && trimmed.back() == ']') {
      type = JSON_TYPE_ARRAY;
    } else {
      return -1;
    }
    root = std::make_unique<Node>();
    root->makeRootNode(".", type, JSON_TYPE_NONE);
    return processEntity(trimmed, root->getNodeList(), type, 1);
  }

  int processEntity(const std::string& text, NodeList& list, json_type_t parentType, int depth) {
    if (depth > JsonDocument::MAX_NESTING_DEPTH) {
      throw std::runtime_error(
          "JsonDocument::processEntity(): malformed document: nested deeper than 512 levels");
    }
    if (text.size() <= 2) return 0;
    const size_t last = text.size() - 1;
    bool empty = true;
    for (size_t i = 1; i < last; ++i) empty = empty && white(text[i]);
    if (empty) return 0;

    std::string member;
    bool inString = false;
    std::vector<char> open;
    json_type_t kind = JSON_TYPE_NONE;
    uint32_t counter = 0;
    for (size_t i = 1; i < last; ++i) {
      char c = text[i];
      if (inString && c == '\\') {
        member += c;
        if (i + 1 < last) member += text[++i];
        continue;
      }
      if (c == '"') {
        inString = !inString;
      } else if (!inString && (c == '{' || c == '[')) {
        if (open.empty()) kind = c == '{' ? JSON_TYPE_OBJECT : JSON_TYPE_ARRAY;
        open.push_back(c);
      } else if (!inString && (c == '}' || c == ']')) {
        if (open.empty()) return -1;
        open.pop_back();
      } else if (!inString && open.empty() && c == ',') {
        if (!member.empty() && makeMember(member, kind, list, parentType, counter, depth) != 0) {
          return -1;
        }
        member.clear();
        kind = JSON_TYPE_NONE;
        continue;
      }
      member += c;
    }
    if (!member.empty()) return makeMember(member, kind, list, parentType, counter, depth);
    return 0;
  }

  int makeMember(const std::string& member, json_type_t kind, NodeList& list,
                 json_type_t parentType, uint32_t& counter, int depth) {
    auto node = std::make_unique<Node>();
    if (kind == JSON_TYPE_NONE) {
      node->makeNode(member.c_str(), parentType, counter);
      list.push_back(std::move(node));
      return 0;
    }
    std::string text = trim(member);
    std::string name;
    if (!text.empty() && text[0] != '{' && text[0] != '[') {
      size_t colon = text.find(':');
      if (colon != std::string::npos) {
        name = trim(text.substr(0, colon));
        text = trim(text.substr(colon + 1));
      }
    }
    node->makeRootNode(name.c_str(), kind, parentType);
    Node* container = node.get();
    list.push_back(std::move(node));
    return processEntity(text, container->getNodeList(), kind, depth + 1);
  }
};

// What loading a text gives: the result, the error-log messages and, when accepted, the tree.
struct Outcome {
  int result = -1;
  std::vector<std::string> entries;
  std::string tree;
  bool operator==(const Outcome& other) const {
    return result == other.result && entries == other.entries && tree == other.tree;
  }
};

inline Outcome load(JsonDocument& document, const char* text) {
  Outcome outcome;
  LogCapture log;
  outcome.result = document.loadDocument(text, strlen(text));
  outcome.entries = log.messages();
  if (outcome.result == 0) outcome.tree = describe(document);
  return outcome;
}

inline Outcome loadWithReference(const char* text) {
  Outcome outcome;
  std::unique_ptr<Node> root;
  LogCapture log;
  outcome.result = ReferenceSplitter().load(text, root);
  outcome.entries = log.messages();
  if (outcome.result == 0) outcome.tree = describe(root.get());
  return outcome;
}

inline std::string summary(const Outcome& outcome) {
  std::string text = std::to_string(outcome.result) + " " + outcome.tree;
  for (const std::string& entry : outcome.entries) text += "\n  log: " + entry;
  return text;
}

// The document as one writer call puts it on a stream.
inline std::string writeText(JsonDocument& document, json_format_t format) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  document.writeDocument(format, stream);
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

// A temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/klv_json_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace jsontest
