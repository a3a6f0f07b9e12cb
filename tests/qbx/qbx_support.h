// Test pieces of the backup product's blocks: parsed answer documents, a fake REST service
// behind qbx::ScopedTransfer, and the fixture files of tests/qbx/data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jsonparser/json_document.h"
#include "linux/capture.h"
#include "qbx/rest.h"
#include "support/test_support.h"

namespace qbx_support {

inline std::unique_ptr<JsonDocument> parse(const std::string& text) {
  auto document = std::make_unique<JsonDocument>();
  EXPECT_EQ(document->loadDocument(text.c_str(), text.size()), 0) << text;
  return document;
}

// The lines of a text, each without its line break.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// What write puts into the report log, caught in a report of its own so that one test can
// look at several runs apart.
template <typename Write>
std::string reportOf(Write write) {
  testing_support::MemoryStream own;
  FILE* saved = work::logOs;
  work::logOs = own.stream();
  write();
  work::logOs = saved;
  return own.text();
}

inline std::string dataPath(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/data/" + name;
}

inline std::string data(const std::string& name) {
  std::string text = readFile(dataPath(name));
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// A REST service of canned answers, keyed by URL. A URL without an answer fails like a
// service that is down; an answer that does not fit the caller's buffer with its terminating
// zero byte fails as the transfer routine does.
class FakeRest {
 public:
  FakeRest() : scoped_(transfer) { active() = this; }
  ~FakeRest() { active() = nullptr; }

  void answer(const std::string& url, const std::string& body) { answers_[url] = body; }
  // Answers taken in turn for one URL, one per request (the last one repeats).
  void answers(const std::string& url, const std::vector<std::string>& bodies) {
    sequences_[url] = bodies;
  }

  std::vector<std::string> urls;
  std::vector<std::string> headers;

 private:
  static FakeRest*& active() {
    static FakeRest* rest = nullptr;
    return rest;
  }
  static bool transfer(const char* url, const char* header, char* response, uint64_t size) {
    FakeRest& rest = *active();
    rest.urls.push_back(url);
    rest.headers.push_back(header != nullptr ? header : "");
    std::string body;
    auto sequence = rest.sequences_.find(url);
    if (sequence != rest.sequences_.end() && !sequence->second.empty()) {
      body = sequence->second.front();
      if (sequence->second.size() > 1) sequence->second.erase(sequence->second.begin());
    } else {
      auto found = rest.answers_.find(url);
      if (found == rest.answers_.end()) return false;
      body = found->second;
    }
    if (body == "<down>") return false;
    if (body.size() + 1 > size) return false;
    memcpy(response, body.data(), body.size());
    response[body.size()] = '\0';
    return true;
  }

  std::map<std::string, std::string> answers_;
  std::map<std::string, std::vector<std::string>> sequences_;
  qbx::ScopedTransfer scoped_;
};

}  // namespace qbx_support
