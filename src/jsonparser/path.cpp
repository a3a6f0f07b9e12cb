// Path expressions: member names joined by "->", "name[n]" for an element, "name[]" for the
// array itself. A segment that matches a member which is not an object does not descend, so
// the next name is searched among the same members ("status->status_message").
#include <cstring>
#include <exception>
#include <string>

#include "jsonparser/json_document.h"
#include "base/errorlog.h"
#include "base/nls.h"

using JsonNode = JsonDocument::JsonNode;

namespace {

constexpr size_t kMaxSegment = 255;

struct Segment {
  const char* begin;
  const char* end;
};

// Cuts the next segment off *cursor; false when the path is used up.
bool nextSegment(const char*& cursor, bool& more, Segment& segment) {
  if (!more) return false;
  const char* separator = strstr(cursor, "->");
  segment.begin = cursor;
  if (separator == nullptr) {
    segment.end = cursor + strlen(cursor);
    more = false;
  } else {
    segment.end = separator;
    cursor = separator + 2;
  }
  return true;
}

bool segmentsFit(const char* path) {
  const char* cursor = path;
  bool more = true;
  Segment segment;
  while (nextSegment(cursor, more, segment)) {
    if (static_cast<size_t>(segment.end - segment.begin) > kMaxSegment) return false;
  }
  return true;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What sscanf("%u]") reads: blanks, a sign, decimal digits; 0 when there are no digits.
unsigned readIndex(const char* p, const char* end) {
  while (p < end && isBlank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  unsigned long value = 0;
  bool overflow = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    unsigned long digit = static_cast<unsigned long>(*p - '0');
    if (value > (~0UL - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  // Out of range, strtoul answers ULONG_MAX whatever the sign; within it, a sign negates.
  if (overflow) {
    value = ~0UL;
  } else if (negative) {
    value = 0UL - value;
  }
  return static_cast<unsigned>(value);
}

struct Step {
  const char* nameEnd;  // end of the name part
  bool bracketed = false;
  bool arrayForm = false;
  unsigned index = 0;
};

Step readStep(const Segment& segment) {
  Step step;
  const char* open = static_cast<const char*>(
      memchr(segment.begin, '[', static_cast<size_t>(segment.end - segment.begin)));
  step.nameEnd = open == nullptr ? segment.end : open;
  if (open != nullptr) {
    step.bracketed = true;
    step.arrayForm = open + 1 < segment.end && open[1] == ']' && open + 2 == segment.end;
    if (!step.arrayForm) step.index = readIndex(open + 1, segment.end);
  }
  return step;
}

JsonNode* findMember(const JsonDocument::NodeList& candidates, const char* begin,
                     const char* end) {
  size_t length = static_cast<size_t>(end - begin);
  for (const auto& node : candidates) {
    const char* name = node->getName();
    if (strncmp(name, begin, length) == 0 && name[length] == '\0') return node.get();
  }
  return nullptr;
}

void logCaught(const char* what) {
  logError("src/jsonparser", __LINE__, STATUS_ERROR, "%s: %s", _("exception caught"), what);
}

}  // namespace

namespace {

// Resolves a path from the root. forParent: answer instead the container a new member of
// that path goes into (the last object entered, or the array whose element an index chose),
// and never enter an element's members.
JsonNode* walkPath(JsonNode* root, const char* path, bool forParent) {
  if (root == nullptr || !segmentsFit(path)) return nullptr;
  JsonNode* current = root;
  JsonNode* container = root;
  const JsonDocument::NodeList* candidates = &root->getNodeList();
  const char* cursor = path;
  bool more = true;
  Segment segment;
  while (nextSegment(cursor, more, segment)) {
    if (segment.begin == segment.end) continue;
    Step step = readStep(segment);
    if (step.nameEnd != segment.begin) {
      JsonNode* match = findMember(*candidates, segment.begin, step.nameEnd);
      if (match == nullptr) return nullptr;
      current = match;
      if (match->getType() == JSON_TYPE_OBJECT) {
        candidates = &match->getNodeList();
        container = match;
      }
    }
    if (!step.bracketed) continue;
    if (current->getType() != JSON_TYPE_ARRAY) return nullptr;
    if (step.arrayForm) return forParent ? container : current;
    candidates = &current->getNodeList();
    if (step.index >= candidates->size()) return nullptr;
    container = current;
    current = (*candidates)[step.index].get();
    if (!forParent && current->getType() == JSON_TYPE_OBJECT) candidates = &current->getNodeList();
  }
  return forParent ? container : current;
}

}  // namespace

JsonNode* JsonDocument::findNode(const char* path) { return walkPath(root(), path, false); }

JsonNode* JsonDocument::findParentNode(const char* path) {
  if (strcmp(path, ".") == 0) return root();
  return walkPath(root(), path, true);
}

JsonNode* JsonDocument::insertNode(const char* path, json_type_t type) {
  try {
    if (!segmentsFit(path)) return nullptr;
    const char* last = nullptr;
    for (const char* p = strstr(path, "->"); p != nullptr; p = strstr(p + 2, "->")) last = p;
    std::string parent = last == nullptr ? std::string(".") : std::string(path, last);
    const char* newName = last == nullptr ? path : last + 2;

    JsonNode* container;
    const char* open = strchr(newName, '[');
    if (open != nullptr) {
      std::string lookup;
      if (parent != ".") lookup = parent + "->";
      lookup.append(newName, open + 1);
      lookup += ']';
      container = findNode(lookup.c_str());
    } else {
      container = findParentNode(parent.c_str());
    }
    if (container == nullptr) return nullptr;

    auto node = std::make_unique<JsonNode>();
    if (type == JSON_TYPE_OBJECT || type == JSON_TYPE_ARRAY) {
      node->makeRootNode(newName, type, container->type);
    } else {
      node->setName(newName);
      node->setType(type);
    }
    JsonNode* created = node.get();
    container->nodeList.push_back(std::move(node));
    return created;
  } catch (const std::exception& e) {
    logCaught(e.what());
    return nullptr;
  }
}
