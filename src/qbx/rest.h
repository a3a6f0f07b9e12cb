// How every block of the backup product's section reaches the product's local HTTPS REST
// service: one URL format, the token header line, a zeroed answer buffer, verification
// always on and a 60-second time-out. No block builds its own URL, header or buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsonparser/json_document.h"

namespace qbx {

constexpr size_t URL_SIZE = 1024;
constexpr size_t HEADER_SIZE = 128;
constexpr size_t ANSWER_SIZE = 16384;
constexpr size_t VERSION_ANSWER_SIZE = 4096;
constexpr int64_t REST_TIMEOUT = 60;

// Resource paths; "%s" takes the API version (unchanged, also when empty).
constexpr const char* VERSION_PATH = "/qbx/version/";
constexpr const char* LICENSE_PATH = "/qbx/%s/license/";
constexpr const char* NOTIFY_PATH = "/qbx/%s/notify/";
constexpr const char* SMTP_PATH = "/qbx/%s/smtp/";
constexpr const char* SYSTEM_PATH = "/qbx/%s/system/";
constexpr const char* VOLUME_PATH = "/qbx/%s/volume/";
constexpr const char* DESTINATION_PATH = "/qbx/%s/destination/";
constexpr const char* BACKUP_PATH = "/qbx/%s/backup/";
constexpr const char* THREADS_PATH = "/qbx/threads/";

enum class RestResult {
  OK,               // response code 200 and the answer loaded into the document
  TRANSFER_FAILED,  // no connection, time-out, another code, answer too large (logged)
  NOT_JSON,         // 200, but the answer does not parse (the loader has logged it)
};

// The one transfer of the REST access: GET url with the one extra header line (null for
// none) into response. Tests and fuzz targets put a fake in place with ScopedTransfer.
using Transfer = bool (*)(const char* url, const char* header, char* response,
                          uint64_t responseSize);

class ScopedTransfer {
 public:
  explicit ScopedTransfer(Transfer replacement);
  ~ScopedTransfer();
  ScopedTransfer(const ScopedTransfer&) = delete;
  ScopedTransfer& operator=(const ScopedTransfer&) = delete;

 private:
  Transfer previous_;
};

// One request with the access convention: the "Authorization: Token ..." header line,
// ANSWER_SIZE bytes of answer, the answer loaded into answer.
RestResult requestResource(const char* pathFormat, int port, const char* token,
                           const char* apiVersion, JsonDocument& answer);

// The version request of the section's parameters: the version resource without any header
// line, into an answer of VERSION_ANSWER_SIZE bytes (a longer answer fails the transfer).
RestResult requestVersion(int port, JsonDocument& answer);

// As requestResource, but the answer text is handed back as it came (the threads dump
// writes it); false when the transfer failed.
bool fetchResource(const char* pathFormat, int port, const char* token, const char* apiVersion,
                   char* answer, size_t answerSize);

}  // namespace qbx
