#include "qbx/rest.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "functions/transfer.h"

namespace qbx {

namespace {

bool curlTransfer(const char* url, const char* header, char* response, uint64_t responseSize) {
  // The REST service's certificate and the host name "localhost" are always verified;
  // the trace stays off, so the token header line is never printed.
  // The licence answer holds the product key, a destination answer may hold share passwords.
  ScopedSecretAnswers secrets;
  return executeCurl(url, TRANSFER_GET, 0, header, nullptr, response, responseSize, true, false,
                     REST_TIMEOUT, nullptr, nullptr);
}

Transfer activeTransfer = curlTransfer;

// "https://localhost:%d" and the path, with the API version for a versioned path.
void formatUrl(char* url, size_t size, int port, const char* pathFormat, const char* apiVersion) {
  // pathFormat is always one of the resource paths of rest.h, never outside text.
  int length = snprintf(url, size, "https://localhost:%d", port);
  if (length < 0 || static_cast<size_t>(length) >= size) return;
  snprintf(url + length, size - length, pathFormat, apiVersion != nullptr ? apiVersion : "");
}

// One GET of a resource into a zeroed answer; header is null for none.
bool transferResource(const char* pathFormat, int port, const char* header, const char* apiVersion,
                      char* answer, size_t answerSize) {
  char url[URL_SIZE];
  formatUrl(url, sizeof url, port, pathFormat, apiVersion);
  memset(answer, 0, answerSize);
  return activeTransfer(url, header, answer, answerSize);
}

RestResult loadAnswer(bool transferred, const char* text, JsonDocument& answer) {
  if (!transferred) return RestResult::TRANSFER_FAILED;
  if (answer.loadDocument(text, strlen(text)) != 0) return RestResult::NOT_JSON;
  return RestResult::OK;
}

}  // namespace

ScopedTransfer::ScopedTransfer(Transfer replacement) : previous_(activeTransfer) {
  activeTransfer = replacement;
}

ScopedTransfer::~ScopedTransfer() { activeTransfer = previous_; }

bool fetchResource(const char* pathFormat, int port, const char* token, const char* apiVersion,
                   char* answer, size_t answerSize) {
  // A token with a line break would add header lines of its own to the request: none is
  // made with it (getQbxParameters has logged the configuration file).
  if (!fitsHeaderLine(token)) {
    memset(answer, 0, answerSize);
    return false;
  }
  char header[HEADER_SIZE];
  snprintf(header, sizeof header, "Authorization: Token %s", token != nullptr ? token : "");
  bool done = transferResource(pathFormat, port, header, apiVersion, answer, answerSize);
  // The header held the token: it leaves no copy behind on the stack.
  explicit_bzero(header, sizeof header);
  return done;
}

RestResult requestResource(const char* pathFormat, int port, const char* token,
                           const char* apiVersion, JsonDocument& answer) {
  std::unique_ptr<char[]> text(new char[ANSWER_SIZE]);
  const bool done = fetchResource(pathFormat, port, token, apiVersion, text.get(), ANSWER_SIZE);
  return loadAnswer(done, text.get(), answer);
}

RestResult requestVersion(int port, JsonDocument& answer) {
  std::unique_ptr<char[]> text(new char[VERSION_ANSWER_SIZE]);
  const bool done =
      transferResource(VERSION_PATH, port, nullptr, nullptr, text.get(), VERSION_ANSWER_SIZE);
  return loadAnswer(done, text.get(), answer);
}

}  // namespace qbx
