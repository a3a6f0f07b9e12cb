#include "collect/wildcard.h"

#include <cstdio>
#include <cstring>

#include "linux/platform.h"
#include "base/errorlog.h"
#include "base/globals.h"

namespace {

// Longest prefix, suffix or inner text of a name pattern.
constexpr size_t PATTERN_PART_MAX = 255;

enum class PatternKind { ALL, PREFIX, SUFFIX, INNER, PREFIX_SUFFIX };

struct NamePattern {
  PatternKind kind = PatternKind::ALL;
  std::string prefix;  // also the inner text
  std::string suffix;
};

// Only the stars at the ends (or, with neither end a star, the first one) are
// wildcards; every other star is an ordinary character.
NamePattern classify(const std::string& text) {
  NamePattern pattern;
  size_t length = text.size();
  bool starFirst = text.front() == '*';
  bool starLast = text.back() == '*';
  if (text == "*") {
    pattern.kind = PatternKind::ALL;
  } else if (!starFirst && starLast) {
    pattern.kind = PatternKind::PREFIX;
    pattern.prefix = text.substr(0, length - 1);
  } else if (starFirst && !starLast) {
    pattern.kind = PatternKind::SUFFIX;
    pattern.suffix = text.substr(1);
  } else if (starFirst && starLast) {
    pattern.kind = PatternKind::INNER;
    pattern.prefix = text.substr(1, length - 2);
  } else {
    size_t star = text.find('*');
    pattern.kind = PatternKind::PREFIX_SUFFIX;
    pattern.prefix = text.substr(0, star);
    pattern.suffix = text.substr(star + 1);
  }
  return pattern;
}

bool beginsWith(const std::string& name, const std::string& prefix) {
  return name.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool matches(const NamePattern& pattern, const std::string& name) {
  switch (pattern.kind) {
    case PatternKind::ALL: return true;
    case PatternKind::PREFIX: return beginsWith(name, pattern.prefix);
    case PatternKind::SUFFIX: return endsWith(name, pattern.suffix);
    case PatternKind::INNER: return name.find(pattern.prefix) != std::string::npos;
    case PatternKind::PREFIX_SUFFIX:
      // Prefix and suffix may overlap: ab*bc matches abc.
      return beginsWith(name, pattern.prefix) && endsWith(name, pattern.suffix);
  }
  return false;
}

}  // namespace

void expandWildcard(const char* path, std::vector<std::string>& matchList) {
  matchList.clear();
  const char* slash = strrchr(path, '/');
  std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path)) : ".";
  std::string text = slash ? slash + 1 : path;

  if (text.find('*') == std::string::npos) {
    if (folder.find('*') != std::string::npos)
      logError("src/main", __LINE__, STATUS_WARNING,
               "a star is a wildcard only in the last path component: %s", path);
    return;
  }

  NamePattern pattern = classify(text);
  // An entry name has at most 255 bytes, so a longer literal part matches nothing.
  if (pattern.prefix.size() > PATTERN_PART_MAX || pattern.suffix.size() > PATTERN_PART_MAX) {
    logError("src/main", __LINE__, STATUS_WARNING, "name pattern too long: %s", path);
    return;
  }

  // An empty folder part (a pattern right under "/") fails to open and is logged there.
  std::vector<std::string> names;
  getDirectoryList(folder.c_str(), names);
  for (const std::string& name : names) {
    if (!matches(pattern, name)) continue;
    char joined[work::PATH_SIZE] = {0};
    snprintf(joined, sizeof joined, "%s/%s", folder.c_str(), name.c_str());
    matchList.emplace_back(joined);
  }
}
