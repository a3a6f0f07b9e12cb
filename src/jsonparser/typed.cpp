// Typed reads and writes by path. Reads answer a neutral default and writes -1 instead of
// raising anything; no value is converted between JSON types.
#include <cstring>
#include <exception>

#include "jsonparser/json_document.h"
#include "base/errorlog.h"
#include "base/nls.h"

using JsonNode = JsonDocument::JsonNode;

namespace {

// The string read answers with this array when it finds no string node. It is an array and not a
// literal because getValue<char*> returns a pointer to non-const characters; it has room for the
// terminator alone.
char emptyText[1] = "";

void logCaught(const char* what) {
  logError("src/jsonparser", __LINE__, STATUS_ERROR, "%s: %s", _("exception caught"), what);
}

}  // namespace

// The lookup behind all the readers. An unloaded document, a path without a node and a caught
// exception all come back as null, so a reader has one pointer to test before it looks at the
// type.
JsonNode* JsonDocument::nodeForRead(const char* path) {
  if (!loaded) return nullptr;
  try {
    return findNode(path);
  } catch (const std::exception& e) {
    logCaught(e.what());
    return nullptr;
  }
}

// Finds the node or inserts it. The type counts only for an insertion: a found node comes back
// with whatever type it has, and the caller's setter deals with it. created is only ever set to
// true, never to false, so the caller has to initialise it.
JsonNode* JsonDocument::nodeForWrite(const char* path, json_type_t type, bool* created) {
  if (!loaded) return nullptr;
  try {
    JsonNode* node = findNode(path);
    if (node != nullptr) return node;
    if (created != nullptr) *created = true;
    return insertNode(path, type);
  } catch (const std::exception& e) {
    logCaught(e.what());
    return nullptr;
  }
}

// An empty array answers 0 too, just like a missing path or a node of another type; getType tells
// these cases apart.
int64_t JsonDocument::getArraySize(const char* path) {
  JsonNode* node = nodeForRead(path);
  if (node == nullptr || node->type != JSON_TYPE_ARRAY) return 0;
  return static_cast<int64_t>(node->nodeList.size());
}

json_type_t JsonDocument::getType(const char* path) {
  JsonNode* node = nodeForRead(path);
  return node == nullptr ? JSON_TYPE_NONE : node->type;
}

// A stored false and a missing or non-boolean node give the same answer.
template <>
bool JsonDocument::getValue<bool>(const char* path) {
  JsonNode* node = nodeForRead(path);
  return node != nullptr && node->type == JSON_TYPE_BOOLEAN && node->boolean;
}

template <>
int JsonDocument::getValue<int>(const char* path) {
  JsonNode* node = nodeForRead(path);
  return node != nullptr && node->type == JSON_TYPE_INTEGER ? node->numberInteger : 0;
}

template <>
double JsonDocument::getValue<double>(const char* path) {
  JsonNode* node = nodeForRead(path);
  if (node == nullptr) return 0.0;
  // Both notations keep their value in numberDouble. An integer node is refused here, so a stored
  // 3 reads as 0.0 and not as 3.0.
  if (node->type != JSON_TYPE_DOUBLE && node->type != JSON_TYPE_EXPONENTIAL) return 0.0;
  return node->numberDouble;
}

// The pointer leads into the node's own string, so it holds only as long as that node lives and
// its text is not changed. The overload with a buffer gives the caller a copy instead.
template <>
char* JsonDocument::getValue<char*>(const char* path) {
  JsonNode* node = nodeForRead(path);
  if (node == nullptr || node->type != JSON_TYPE_STRING) return emptyText;
  return node->unescapedString.empty() ? node->string.data() : node->unescapedString.data();
}

template <>
char* JsonDocument::getValue<char*>(const char* path, char* buffer, size_t size) {
  // Cleared before the lookup: a failed read then leaves an empty string, and a successful one
  // finds its terminator already in place.
  if (size > 0) memset(buffer, 0, size);
  JsonNode* node = nodeForRead(path);
  if (node == nullptr || node->type != JSON_TYPE_STRING || size == 0) return buffer;
  const std::string& text = node->unescapedString.empty() ? node->string : node->unescapedString;
  // At most size - 1 bytes are copied: with a size of 8, a text of 10 bytes gives 7 and the last
  // byte stays zero. The test for size 0 above keeps the subtraction from wrapping round.
  memcpy(buffer, text.data(), text.size() < size - 1 ? text.size() : size - 1);
  return buffer;
}

template <>
int JsonDocument::setValue<bool>(const char* path, json_type_t type, bool value) {
  JsonNode* node = nodeForWrite(path, type, nullptr);
  if (node == nullptr) return -1;
  node->setBoolean(value);
  return 0;
}

template <>
int JsonDocument::setValue<char const*>(const char* path, json_type_t type, char const* value) {
  JsonNode* node = nodeForWrite(path, type, nullptr);
  if (node == nullptr) return -1;
  node->setString(value);
  return 0;
}

template <>
int JsonDocument::setValue<int>(const char* path, json_type_t type, int value) {
  JsonNode* node = nodeForWrite(path, type, nullptr);
  if (node == nullptr) return -1;
  node->setNumberInteger(value);
  return 0;
}

// The value is not used: JSON_TYPE_NULL makes the node null, any other type only makes sure
// the node exists ("products" as an object) and leaves a found node as it was.
template <>
int JsonDocument::setValue<void*>(const char* path, json_type_t type, void* /*value*/) {
  JsonNode* node = nodeForWrite(path, type, nullptr);
  if (node == nullptr) return -1;
  if (type == JSON_TYPE_NULL) node->setNull();
  return 0;
}

namespace {

// Any type other than these two leaves the node untouched, and the callers still answer 0.
void storeDouble(JsonNode* node, json_type_t type, double value, int digits) {
  if (type == JSON_TYPE_DOUBLE) {
    node->setNumberDouble(value, digits);
  } else if (type == JSON_TYPE_EXPONENTIAL) {
    node->setNumberExponential(value, digits);
  }
}

}  // namespace

template <>
int JsonDocument::setValue<double>(const char* path, json_type_t type, double value) {
  // Has to start as false, since nodeForWrite leaves it alone when the node was found.
  bool created = false;
  JsonNode* node = nodeForWrite(path, type, &created);
  if (node == nullptr) return -1;
  // A new node starts with 4 fraction digits (fixed) or 8 (exponent); a found one keeps its own.
  int digits = created ? (type == JSON_TYPE_EXPONENTIAL ? 8 : 4) : 0;
  storeDouble(node, type, value, digits);
  return 0;
}

template <>
int JsonDocument::setValue<double>(const char* path, json_type_t type, double value, int digits) {
  // No created flag is needed here: the caller's digits apply to new and found nodes alike.
  JsonNode* node = nodeForWrite(path, type, nullptr);
  if (node == nullptr) return -1;
  storeDouble(node, type, value, digits);
  return 0;
}
