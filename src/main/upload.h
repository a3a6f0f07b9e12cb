// The upload mode: an archive file to the support region's FTP server under the case
// number, then the case update in the Corvane Support system.
#pragma once

#include <cstdint>
#include <string>

class JsonDocument;

#define KLV_CONFIG_FILE "./etc/klv_config.json"

// A connection that moves less than a byte a second for this long ends the upload; the
// upload itself has no time limit.
constexpr int64_t UPLOAD_STALL_SECONDS = 120;

// Uploads work::ftpArchiveFileName for work::ftpCaseNumber to the server of work::ftpRegion
// and updates the case; every failure ends the process with exit status 1.
void uploadToFtp();

// "klv: text" on standard error, the form of every failure line of the upload mode; failWith
// then ends the process with exit status 1.
void printFailure(const char* text);
[[noreturn]] void failWith(const char* text);

// The klv_config file into config, through the check of trusted files: 0, or -1 with the
// cause in the error log.
int loadKlvConfig(JsonDocument& config);

// The text after the last "/" of path, or the whole path.
const char* archiveBaseName(const char* path);

// "%s:%d/%s_%s" with the archive name percent-encoded, so that it is stored under exactly
// that name; cut to 1023 characters.
std::string uploadUrl(const char* server, int port, const char* caseNumber,
                      const char* archiveName);
