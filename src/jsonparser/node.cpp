// The node's own operations and the document's life cycle.
#include <cstring>
#include <exception>

#include "jsonparser/json_document.h"
#include "base/errorlog.h"
#include "base/nls.h"

using JsonNode = JsonDocument::JsonNode;

// Implements typed access to a node's value and the creation and clearing of the document tree. A
// type tag says which value field counts: setters change the tag with the value, and getters
// return a neutral default when the tag does not match. Each node owns its children through
// nodeList, and the document holds its root as the first entry of its own list, so resetting an
// entry frees that whole subtree.
JsonNode::JsonNode() = default;

JsonNode::~JsonNode() {
  string.clear();
  unescapedString.clear();
  // Children go first to last, each with its own subtree.
  for (auto& child : nodeList) child.reset();
}

bool JsonNode::getBoolean() const { return type == JSON_TYPE_BOOLEAN && boolean; }

int32_t JsonNode::getNumberInteger() const {
  return type == JSON_TYPE_INTEGER ? numberInteger : 0;
}

// No conversion takes place: a node holding the integer 5 yields 0.0 here.
double JsonNode::getNumberDouble() const {
  return type == JSON_TYPE_DOUBLE || type == JSON_TYPE_EXPONENTIAL ? numberDouble : 0.0;
}

const char* JsonNode::getString() const {
  return type == JSON_TYPE_STRING ? string.c_str() : "";
}

const char* JsonNode::getUnescapedString() const {
  if (type != JSON_TYPE_STRING) return "";
  return unescapedString.empty() ? string.c_str() : unescapedString.c_str();
}

void JsonNode::setBoolean(bool value) {
  type = JSON_TYPE_BOOLEAN;
  boolean = value;
}

void JsonNode::setNumberInteger(int value) {
  type = JSON_TYPE_INTEGER;
  numberInteger = value;
}

void JsonNode::setNumberDouble(double value, int precision) {
  type = JSON_TYPE_DOUBLE;
  numberDouble = value;
  // Zero keeps the earlier precision: after 3, passing 0 leaves 3.
  if (precision != 0) numberDoublePrecision = precision;
}

void JsonNode::setNumberExponential(double value, int precision) {
  type = JSON_TYPE_EXPONENTIAL;
  numberDouble = value;
  if (precision != 0) numberDoublePrecision = precision;
}

void JsonNode::setString(const char* value) {
  type = JSON_TYPE_STRING;
  unescapedString = value;
  setEscapedString();
}

// Unlike the other setters, this wipes the values left from earlier types; name and children stay.
void JsonNode::setNull() {
  type = JSON_TYPE_NULL;
  boolean = false;
  numberInteger = 0;
  numberDouble = 0.0;
  numberDoublePrecision = 0;
  string.clear();
  unescapedString.clear();
}

// "item[3]" stores the name "3" and marks an array element; text without '[' is stored whole.
void JsonNode::setName(const char* text) {
  const char* open = strchr(text, '[');
  if (open == nullptr) {
    name = text;
    return;
  }
  const char* close = strchr(open + 1, ']');
  // Without a closing bracket the rest counts, so "item[3" also gives "3".
  if (close == nullptr) close = open + 1 + strlen(open + 1);
  name.assign(open + 1, close);
  arrayElement = true;
}

void JsonNode::makeContainer(const char* nameBegin, const char* nameEnd, json_type_t nodeType,
                             json_type_t parentType) {
  while (nameBegin < nameEnd && *nameBegin == '"') ++nameBegin;
  while (nameEnd > nameBegin && nameEnd[-1] == '"') --nameEnd;
  name.assign(nameBegin, nameEnd);
  type = nodeType;
  if (parentType == JSON_TYPE_ARRAY) arrayElement = true;
}

void JsonNode::makeRootNode(const char* text, json_type_t nodeType, json_type_t parentType) {
  makeContainer(text, text + strlen(text), nodeType, parentType);
}

// Takes ownership, so the node must be heap-allocated and have no other owner.
void JsonNode::addNodeList(JsonNode* node) { nodeList.emplace_back(node); }

JsonDocument::JsonDocument() = default;

JsonDocument::~JsonDocument() {
  for (auto& node : nodeList) node.reset();
}

JsonNode* JsonDocument::root() const {
  return nodeList.empty() ? nullptr : nodeList.front().get();
}

// An unsupported type returns before parse, leaving the current tree intact; otherwise parse
// discards it first.
int JsonDocument::createDocument(json_type_t type) {
  const char* text;
  if (type == JSON_TYPE_OBJECT) {
    text = "{}";
  } else if (type == JSON_TYPE_ARRAY) {
    text = "[]";
  } else {
    return -1;
  }
  try {
    return parse(text, 2);
  } catch (const std::exception& e) {
    logError("src/jsonparser", __LINE__, STATUS_ERROR, "%s: %s", _("exception caught"), e.what());
    return -1;
  }
}

int JsonDocument::cleanup() {
  // Node pointers obtained earlier dangle from here on.
  for (auto& node : nodeList) node.reset();
  nodeList.clear();
  loaded = false;
  return 0;
}
