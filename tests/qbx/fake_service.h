// A fake REST service in place of the transfer (qbx::ScopedTransfer): answers by resource
// path, and a record of every request with its URL and header line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "linux/capture.h"
#include "qbx/rest.h"

namespace testing_support {

struct FakeRequest {
  std::string url;
  int port = 0;
  std::string path;
  bool hasHeader = false;
  std::string header;
  uint64_t answerSize = 0;
};

class FakeService {
 public:
  FakeService() : scoped_(&FakeService::transfer) { active_ = this; }
  ~FakeService() { active_ = nullptr; }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // A path without an answer fails like a refused connection.
  void answer(const std::string& path, const std::string& body) { answers_[path] = body; }
  void fail(const std::string& path) { answers_.erase(path); }
  const std::vector<FakeRequest>& requests() const { return requests_; }
  std::vector<std::string> paths() const {
    std::vector<std::string> all;
    for (const FakeRequest& request : requests_) all.push_back(request.path);
    return all;
  }

 private:
  static bool transfer(const char* url, const char* header, char* response, uint64_t size) {
    FakeService& self = *active_;
    FakeRequest request;
    request.url = url;
    request.hasHeader = header != nullptr;
    if (header != nullptr) request.header = header;
    request.answerSize = size;
    const char* prefix = "https://localhost:";
    if (strncmp(url, prefix, strlen(prefix)) == 0) {
      char* rest = nullptr;
      request.port = static_cast<int>(strtol(url + strlen(prefix), &rest, 10));
      request.path = rest;
    }
    self.requests_.push_back(request);
    auto found = self.answers_.find(request.path);
    // As the transfer routine: an answer that does not fit with its zero byte fails.
    if (found == self.answers_.end() || found->second.size() + 1 > size) {
      snprintf(response, size, "%s", "Couldn't connect to server (7)");
      return false;
    }
    memcpy(response, found->second.data(), found->second.size());
    response[found->second.size()] = '\0';
    return true;
  }

  static FakeService* active_;
  qbx::ScopedTransfer scoped_;
  std::map<std::string, std::string> answers_;
  std::vector<FakeRequest> requests_;
};

inline FakeService* FakeService::active_ = nullptr;

// The text left-justified in at least width columns, as "%-*s" writes it.
inline std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A section test with the fake service in place.
class QbxBlockTest : public SurveyTest {
 protected:
  FakeService service_;
};

}  // namespace testing_support
