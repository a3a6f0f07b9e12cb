// executeCurl: the program's one URL transfer (HTTP(S) requests, FTP(S) upload and
// download) over libcurl's easy interface, with its write callback and formatter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int TRANSFER_GET = 0;
constexpr int TRANSFER_POST = 1;
constexpr int TRANSFER_PUT = 2;
constexpr int TRANSFER_DELETE = 3;
constexpr int TRANSFER_UPLOAD = 4;
constexpr int TRANSFER_DOWNLOAD = 5;

// PEM file of certificate authorities trusted for "https:" and "ftps:" transfers in
// addition to the system store; relative to the program's folder. A missing file adds
// nothing; a file that others than its owner (root) may write is ignored.
extern const char* trustedCaFile;

// The answer body of one transfer, collected in memory by mwriteHandler.
struct WriteBuffer {
  std::unique_ptr<char[]> data;  // zero-filled, null until the first bytes arrive
  uint64_t capacity = 0;         // the stored bytes stay below it, followed by a zero
  uint64_t length = 0;
};

size_t mwriteHandler(char* bytes, size_t size, size_t count, void* record);

// True exactly when the server answered with the scheme's response code (200 for
// "http", 226 for "ftp"). Form one adds "Content-Type: application/json" for the HTTP
// methods and sends header after it; form two sends exactly headers.
// stallSeconds > 0 ends a transfer that moves less than one byte a second for that long,
// also when the time-out is 0 (none).
bool executeCurl(const char* url, int method, int family, const char* header, void* data,
                 char* response, uint64_t responseSize, bool verify, bool verbose,
                 int64_t timeout, const char* user, const char* password,
                 int64_t stallSeconds = 0);
bool executeCurl(const char* url, int method, int family, const std::vector<std::string>& headers,
                 void* data, char* response, uint64_t responseSize, bool verify, bool verbose,
                 int64_t timeout, const char* user, const char* password,
                 int64_t stallSeconds = 0);

// Whether value may stand in a request header line: a CR or LF would end the line and start
// one of the value's choosing, so no control character (a byte below 0x20, or 0x7f) passes.
inline bool fitsHeaderLine(const char* value) {
  if (value == nullptr) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p != 0; ++p)
    if (*p < 0x20 || *p == 0x7f) return false;
  return true;
}

// While one lives, the answers of the transfers made may carry secrets (a product key, an
// access token, encrypted credentials): an answer with an unexpected response code is then
// logged without its body.
class ScopedSecretAnswers {
 public:
  ScopedSecretAnswers();
  ~ScopedSecretAnswers();
  ScopedSecretAnswers(const ScopedSecretAnswers&) = delete;
  ScopedSecretAnswers& operator=(const ScopedSecretAnswers&) = delete;

 private:
  bool previous_;
};

namespace fmt {

// Measures with a first pass, then prints into a string of that length.
// format is always one of the program's own texts.
template <typename... Args>
std::string sprintf(const char* format, Args... args) {
  const int length = snprintf(nullptr, 0, format, args...);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  snprintf(&text[0], text.size() + 1, format, args...);
  return text;
}

}  // namespace fmt
