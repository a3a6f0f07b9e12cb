// The parser: a splitter that cuts a container's text into member texts at the commas that lie
// outside strings and brackets, and hands each container member back to itself.
//
// Everything works on pointers into the one text. A container member whose text is just
// "name: {...}" is parsed in the same pass as its parent ("speculatively": its end is where its
// own closing bracket falls). Anything else, or anything a speculative pass cannot decide, is
// split the exact way on the member's own text, so results match the plain splitter while
// ordinary documents are read in a single pass.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "jsonparser/json_document.h"
#include "jsonparser/json_numbers.h"
#include "base/errorlog.h"
#include "base/nls.h"

using JsonNode = JsonDocument::JsonNode;

struct JsonDocument::ParseState {
  ParseState(const char* begin, const char* end) : begin(begin), end(end) {}

  // Where the bracket opened at `open` closes, as one scan of the whole text sees it: the
  // closing bracket, `end` when it never closes, or null when that scan did not see an
  // opening bracket outside strings there (the caller must then walk on by itself).
  const char* matchingClose(const char* open);

  // A bracket whose speculative pass failed is split the exact way from then on (always
  // right, and it keeps a deep damaged text from being retried at every level).
  void markFailed(const char* open) {
    if (failed.empty()) failed.resize(size_t(end - begin));
    failed[size_t(open - begin)] = true;
  }
  bool hasFailed(const char* open) const {
    return !failed.empty() && failed[size_t(open - begin)];
  }

  const char* begin;  // the inside of the outermost container
  const char* end;
  // Escape errors met inside a speculative member; logged once the member is kept.
  JsonNode::ErrorSink pending;

 private:
  bool indexed = false;
  std::vector<std::pair<size_t, size_t>> brackets;  // opening and closing offsets
  std::vector<bool> failed;
};

namespace {

inline bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\n' || c == '\r';
}

inline void trim(const char*& begin, const char*& end) {
  while (begin < end && isWhite(*begin)) ++begin;
  while (end > begin && isWhite(end[-1])) --end;
}

inline bool allWhite(const char* begin, const char* end) {
  for (; begin < end; ++begin) {
    if (!isWhite(*begin)) return false;
  }
  return true;
}

void logCaught(const char* what) {
  logError("src/jsonparser", __LINE__, STATUS_ERROR, "%s: %s", _("exception caught"), what);
}

void checkDepth(int depth) {
  if (depth > JsonDocument::MAX_NESTING_DEPTH) {
    throw std::runtime_error(
        "JsonDocument::processEntity(): malformed document: nested deeper than 512 levels");
  }
}

// The digits from the first non-zero one to the end of the mantissa that strtod reads
// (a sign, digits, a point, digits).
int32_t significantMantissaDigits(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  int32_t count = 0;
  bool point = false;
  for (; p < end; ++p) {
    if (*p == '.' && !point) {
      point = true;
    } else if (*p >= '0' && *p <= '9') {
      if (count > 0 || *p != '0') ++count;
    } else {
      break;
    }
  }
  return count;
}

bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.';
}

}  // namespace

const char* JsonDocument::ParseState::matchingClose(const char* open) {
  constexpr size_t kOpen = ~size_t(0);
  if (!indexed) {
    indexed = true;
    std::vector<size_t> stack;
    for (const char* c = begin; c < end; ++c) {
      char ch = *c;
      if (ch == '"') {
        for (++c; c < end; ++c) {
          if (*c == '\\') {
            if (c + 1 < end) ++c;
          } else if (*c == '"') {
            break;
          }
        }
        if (c == end) break;
      } else if (ch == '{' || ch == '[') {
        stack.push_back(brackets.size());
        brackets.emplace_back(size_t(c - begin), kOpen);
      } else if ((ch == '}' || ch == ']') && !stack.empty()) {
        brackets[stack.back()].second = size_t(c - begin);
        stack.pop_back();
      }
    }
  }
  size_t offset = size_t(open - begin);
  auto found = std::lower_bound(
      brackets.begin(), brackets.end(), offset,
      [](const std::pair<size_t, size_t>& entry, size_t value) { return entry.first < value; });
  if (found == brackets.end() || found->first != offset) return nullptr;
  return found->second == kOpen ? end : begin + found->second;
}

int JsonNode::makeNode(const char* token, json_type_t parentType, uint32_t& counter) {
  return makeNode(token, token + strlen(token), parentType, counter, nullptr);
}

int JsonNode::makeNode(const char* begin, const char* end, json_type_t parentType,
                       uint32_t& counter, ErrorSink* deferredErrors) {
  const char* value = begin;
  if (parentType == JSON_TYPE_ARRAY) {
    char digits[16];
    auto written = std::to_chars(digits, digits + sizeof digits, counter);
    name.assign(digits, written.ptr);
    ++counter;
    arrayElement = true;
  } else {
    const char* colon = static_cast<const char*>(memchr(begin, ':', size_t(end - begin)));
    if (colon == nullptr) {
      throw std::runtime_error(
          "JsonDocument::JsonNode::makeNode(): malformed document: missing a colon between the "
          "name/value pair");
    }
    const char* nameBegin = begin;
    const char* nameEnd = colon;
    while (nameBegin < nameEnd && (isWhite(*nameBegin) || *nameBegin == '"')) ++nameBegin;
    while (nameEnd > nameBegin && (isWhite(nameEnd[-1]) || nameEnd[-1] == '"')) --nameEnd;
    name.assign(nameBegin, nameEnd);
    value = colon + 1;
  }
  trim(value, end);
  size_t length = size_t(end - value);
  if (length == 0) {
    throw std::out_of_range("JsonDocument::JsonNode::makeNode(): malformed document: empty value");
  }

  switch (*value) {
    case 'n':
      if (length != 4 || memcmp(value, "null", 4) != 0) {
        throw std::runtime_error(
            "JsonDocument::JsonNode::makeNode(): malformed document: value must be null");
      }
      type = JSON_TYPE_NULL;
      return 0;
    case 't':
    case 'f':
      if (length == 4 && memcmp(value, "true", 4) == 0) {
        boolean = true;
      } else if (length == 5 && memcmp(value, "false", 5) == 0) {
        boolean = false;
      } else {
        throw std::runtime_error(
            "JsonDocument::JsonNode::makeNode(): malformed document: value must be true or false "
            "for boolean");
      }
      type = JSON_TYPE_BOOLEAN;
      return 0;
    case '"': {
      if (length == 2) {
        string.clear();
      } else {
        // Leading quotes go, then the last character whatever it is.
        const char* text = value;
        while (text < end && *text == '"') ++text;
        if (text == end) {
          throw std::out_of_range(
              "JsonDocument::JsonNode::makeNode(): malformed document: string value made of "
              "double quotes only");
        }
        string.assign(text, end - 1);
      }
      unescape(deferredErrors);
      type = JSON_TYPE_STRING;
      return 0;
    }
    default:
      break;
  }

  const char* dot = nullptr;
  bool exponent = false;
  for (const char* p = value; p < end; ++p) {
    char c = *p;
    if (!isNumberCharacter(c) || (c == '.' && dot != nullptr)) {
      throw std::runtime_error(
          "JsonDocument::JsonNode::makeNode(): malformed document: value must be a string in "
          "double quotes, or a number, or true or false or null");
    }
    if (c == '.') dot = p;
    if (c == 'e' || c == 'E') exponent = true;
  }
  if (exponent) {
    type = JSON_TYPE_EXPONENTIAL;
    numberDouble = jsonnumbers::toDouble(value, end);
    numberDoublePrecision = 0;
    if (dot != nullptr) {
      size_t rest = size_t(end - dot);
      const char* letter = static_cast<const char*>(memchr(dot, 'e', rest));
      if (letter == nullptr) letter = static_cast<const char*>(memchr(dot, 'E', rest));
      if (letter != nullptr) numberDoublePrecision = int32_t(letter - dot - 1);
    }
    // Written with one digit before the point, "123e65" would lose digits ("1e+67"):
    // keep at least every significant digit of the mantissa.
    int32_t digits = significantMantissaDigits(value, end);
    if (digits - 1 > numberDoublePrecision) numberDoublePrecision = digits - 1;
  } else if (dot != nullptr) {
    type = JSON_TYPE_DOUBLE;
    numberDouble = jsonnumbers::toDouble(value, end);
    numberDoublePrecision = int32_t(end - dot - 1);
  } else {
    type = JSON_TYPE_INTEGER;
    // The low 32 bits of the 64-bit value.
    numberInteger = int32_t(uint32_t(uint64_t(jsonnumbers::toLong(value, end))));
  }
  return 0;
}

// Makes a member that ended at a top-level comma or at the end of its container, the exact way.
int JsonDocument::makeMember(const char* begin, const char* end, json_type_t kind,
                             NodeList& list, json_type_t parentType, uint32_t& counter,
                             ParseState& state, int depth) {
  auto node = std::make_unique<JsonNode>();
  if (kind == JSON_TYPE_NONE) {
    node->makeNode(begin, end, parentType, counter, nullptr);
    list.push_back(std::move(node));
    return 0;
  }
  trim(begin, end);
  const char* nameBegin = begin;
  const char* nameEnd = begin;
  const char* text = begin;
  const char* textEnd = end;
  if (begin < end && *begin != '{' && *begin != '[') {
    const char* colon = static_cast<const char*>(memchr(begin, ':', size_t(end - begin)));
    if (colon != nullptr) {
      nameEnd = colon;
      trim(nameBegin, nameEnd);
      text = colon + 1;
      trim(text, textEnd);
    }
  }
  node->makeContainer(nameBegin, nameEnd, kind, parentType);
  JsonNode* member = node.get();
  list.push_back(std::move(node));
  return processEntity(text, textEnd, member->nodeList, kind, state, depth + 1);
}

int JsonDocument::processEntity(const char* begin, const char* end, NodeList& list,
                                json_type_t parentType, ParseState& state, int depth) {
  checkDepth(depth);
  if (end - begin <= 2) return 0;
  return walkEntity(begin + 1, end - 1, list, parentType, state, depth, false, nullptr) != nullptr
             ? 0
             : -1;
}

// Walks the inside of one container, from `from` up to `end`.
// Exact: [from, end) is the whole inside; returns end, or null for a malformed container.
// Speculative: the inside ends at the first closing bracket at this container's own level,
// which is returned; null when something comes up that only the exact split of the member can
// decide (the caller then splits it that way). A speculative walk logs nothing: its escape
// errors go to `sink`.
const char* JsonDocument::walkEntity(const char* from, const char* end, NodeList& list,
                                     json_type_t parentType, ParseState& state, int depth,
                                     bool speculative, JsonNode::ErrorSink* sink) {
  if (speculative && depth > MAX_NESTING_DEPTH) return nullptr;
  uint32_t counter = 0;
  const char* memberStart = from;
  json_type_t kind = JSON_TYPE_NONE;  // NONE: a scalar member
  int open = 0;
  bool separated = false;    // a top-level comma has been met
  bool exactMember = false;  // the current member is split the exact way

  // Makes the member [memberStart, memberEnd) unless it is empty: 0, or -1 (exact: a malformed
  // nested container; speculative: undecided). At the end of the container, an inside made
  // only of whitespace is an empty container.
  auto finishMember = [&](const char* memberEnd, bool atEnd) -> int {
    if (memberEnd == memberStart) return 0;
    if (atEnd && !separated && allWhite(memberStart, memberEnd)) return 0;
    if (kind != JSON_TYPE_NONE) {
      return makeMember(memberStart, memberEnd, kind, list, parentType, counter, state, depth);
    }
    auto node = std::make_unique<JsonNode>();
    if (!speculative) {
      node->makeNode(memberStart, memberEnd, parentType, counter, nullptr);
    } else {
      try {
        node->makeNode(memberStart, memberEnd, parentType, counter, sink);
      } catch (const std::exception&) {
        return -1;
      }
    }
    list.push_back(std::move(node));
    return 0;
  };

  const char* c = from;
  while (c < end) {
    char ch = *c;
    if (ch == '"') {
      for (++c; c < end;) {
        char s = *c;
        if (s == '\\') {
          c += c + 1 < end ? 2 : 1;  // the escaped character is taken literally
          continue;
        }
        ++c;
        if (s == '"') break;
      }
      continue;
    }
    if (ch == '{' || ch == '[') {
      if (open == 0) {
        kind = ch == '{' ? JSON_TYPE_OBJECT : JSON_TYPE_ARRAY;
        if (exactMember) {
          // Already split the exact way: skip to the bracket's own end when the scan of the
          // whole text knows it (from here on this walk sees what that scan saw).
          const char* close = state.matchingClose(c);
          if (close != nullptr) {
            if (close >= end) break;  // the member runs to the end
            c = close + 1;
            continue;
          }
          ++open;
          ++c;
          continue;
        }
        // A member "name: {" (or just "{") is parsed in this same pass.
        const char* nameBegin = memberStart;
        const char* nameEnd = memberStart;
        bool simple = !state.hasFailed(c) && allWhite(memberStart, c);
        if (!simple && !state.hasFailed(c)) {
          const char* colon =
              static_cast<const char*>(memchr(memberStart, ':', size_t(c - memberStart)));
          if (colon != nullptr && allWhite(colon + 1, c)) {
            simple = true;
            nameEnd = colon;
            trim(nameBegin, nameEnd);
          }
        }
        if (!simple && speculative) return nullptr;
        const char* close = nullptr;
        std::unique_ptr<JsonNode> node;
        if (simple) {
          node = std::make_unique<JsonNode>();
          node->makeContainer(nameBegin, nameEnd, kind, parentType);
          if (speculative) {
            close = walkEntity(c + 1, end, node->nodeList, kind, state, depth + 1, true, sink);
          } else {
            state.pending.clear();
            try {
              close = walkEntity(c + 1, end, node->nodeList, kind, state, depth + 1, true,
                                 &state.pending);
            } catch (const std::exception&) {
              close = nullptr;  // exhausted memory, say: the exact split will tell
            }
          }
          if (close == nullptr) state.markFailed(c);
        }
        if (close != nullptr) {
          const char* after = close + 1;
          while (after < end && isWhite(*after)) ++after;
          bool memberEnds = after == end ? !speculative
                                         : *after == ',' || (speculative && (*after == '}' ||
                                                                              *after == ']'));
          if (memberEnds) {
            list.push_back(std::move(node));
            if (!speculative) {
              for (const auto& text : state.pending) logCaught(text.c_str());
              state.pending.clear();
            }
            if (after == end) return end;
            if (*after != ',') return after;  // this container's own closing bracket
            memberStart = after + 1;
            kind = JSON_TYPE_NONE;
            separated = true;
            c = after + 1;
            continue;
          }
        }
        if (speculative) return nullptr;
        // Split this member the exact way: go on from its opening bracket.
        state.pending.clear();
        exactMember = true;
        continue;
      }
      ++open;
      ++c;
      continue;
    }
    if (ch == '}' || ch == ']') {
      if (open == 0) {
        if (!speculative) return nullptr;  // a closing bracket without an open one
        return finishMember(c, true) == 0 ? c : nullptr;
      }
      --open;
      ++c;
      continue;
    }
    if (ch == ',' && open == 0) {
      if (finishMember(c, false) != 0) return nullptr;
      memberStart = c + 1;
      kind = JSON_TYPE_NONE;
      exactMember = false;
      separated = true;
    }
    ++c;
  }
  if (speculative) return nullptr;  // no closing bracket of its own
  return finishMember(end, true) == 0 ? end : nullptr;
}

int JsonDocument::processEntity(const char* text, size_t length, NodeList& list,
                                json_type_t parentType) {
  if (length <= 2) return 0;
  ParseState state(text + 1, text + length - 1);
  return processEntity(text, text + length, list, parentType, state, 1);
}

int JsonDocument::parse(const char* text, size_t /*length*/) {
  for (auto& node : nodeList) node.reset();
  nodeList.clear();
  loaded = false;

  const char* begin = text;
  const char* end = text + strlen(text);
  trim(begin, end);
  if (begin == end) return -1;
  json_type_t type;
  if (*begin == '{' && end[-1] == '}') {
    type = JSON_TYPE_OBJECT;
  } else if (*begin == '[' && end[-1] == ']') {
    type = JSON_TYPE_ARRAY;
  } else {
    return -1;
  }
  auto rootNode = std::make_unique<JsonNode>();
  rootNode->name = ".";
  rootNode->type = type;
  JsonNode* top = rootNode.get();
  nodeList.push_back(std::move(rootNode));

  ParseState state(begin + 1, end - 1);
  int result = processEntity(begin, end, top->nodeList, type, state, 1);
  if (result == 0) loaded = true;
  return result;
}
