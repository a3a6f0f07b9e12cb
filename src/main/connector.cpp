/*
 * Obtains the credentials for the support case update: the key file is read first, then the
 * klv_config file supplies the control server's address, then the connector file is downloaded and
 * decoded into the caller's buffers. Each step returns 1 after a failure line, and the later steps
 * are then not run. Key, download, decoded bytes and plaintext sit in wrappers whose destructors
 * wipe them, so early returns need no cleanup of their own.
 */
#include "main/connector.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/globals.h"
#include "base/nls.h"
#include "crypto/crypto.h"
#include "functions/transfer.h"
#include "functions/trusted_file.h"
#include "jsonparser/json_document.h"
#include "main/upload.h"

namespace {

// Ample for the settings paths built below: with an eleven-character index,
// "ftp_servers[...]->port" takes 30 characters.
constexpr size_t PATH_TEXT_SIZE = 128;
constexpr size_t URL_SIZE = 1024;
constexpr int64_t DOWNLOAD_TIMEOUT = 60;
// Each decoded credential begins with its own initialisation vector; the ciphertext follows it.
constexpr int IV_LENGTH = 16;

// Wipes a secret's memory when it goes out of scope.
template <size_t N, typename Byte = unsigned char>
struct Wiped {
  Byte bytes[N] = {0};
  // OPENSSL_cleanse is used because a plain memset just before the memory dies may be optimised
  // away.
  ~Wiped() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// The same for a buffer whose size is known only at run time.
struct WipedBuffer {
  // Give it its size once: growth would move the bytes and leave the old block unwiped.
  std::vector<unsigned char> bytes;
  ~WipedBuffer() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Copies text with at most size - 1 bytes, so the caller's zeroes keep it terminated.
void copyCut(char* target, size_t size, const char* text) {
  // No terminator is written: the target must arrive zero-filled. A size of 1024 copies at most
  // 1023 bytes.
  const size_t length = strnlen(text, size - 1);
  memcpy(target, text, length);
}

}  // namespace

int readConnectorKey(const char* path, unsigned char (&key)[CONNECTOR_KEY_LENGTH]) {
  WipedString text;
  std::string reason;
  char line[1024] = {0};
  bool wrongShape = false;
  // Room for the key and a line break, and one byte more to tell a longer file.
  switch (trusted::readFile(path, true, CONNECTOR_KEY_LENGTH + 2, text.text, reason)) {
    case trusted::Result::TRUSTED: {
      std::string& value = text.text;
      // Just one line feed is dropped: 32 characters plus "\r\n" leave 33 and are refused.
      if (!value.empty() && value.back() == '\n') value.pop_back();
      bool ascii = value.size() == CONNECTOR_KEY_LENGTH;
      for (char c : value) ascii = ascii && c >= 0x20 && c <= 0x7e;
      if (ascii) {
        // Exactly 32 raw bytes without a terminator, so the key must not be used as a C string. On
        // failure it is left untouched.
        memcpy(key, value.data(), CONNECTOR_KEY_LENGTH);
        return 0;
      }
      wrongShape = true;
      break;
    }
    case trusted::Result::MISSING:
      snprintf(line, sizeof line, _("the connector key file %s is missing"), path);
      break;
    case trusted::Result::REFUSED:
      // A longer file is refused by the size limit above: it has the wrong shape too.
      wrongShape = reason.rfind("it is larger than", 0) == 0;
      // This depends on how the refusal text begins; if that wording changes, this test must
      // change with it.
      if (!wrongShape)
        snprintf(line, sizeof line,
                 _("the connector key file %s cannot be used: %s (it must be a regular file of "
                   "root that only its owner can read and write, e.g. mode 0600)"),
                 path, reason.c_str());
      break;
  }
  if (wrongShape)
    snprintf(line, sizeof line,
             _("the connector key file %s must hold exactly 32 ASCII characters and at most "
               "one line break"),
             path);
  printFailure(line);
  return 1;
}

// Works in two passes over the credentials, Base64 first and decryption second, and hands them
// over only when all four have succeeded. The token URL and grant type are stored in plain form
// and are copied earlier, so they may be filled even when 1 is returned.
int decodeConnectorDetails(const char* text, const unsigned char (&key)[CONNECTOR_KEY_LENGTH],
                           char* tokenUrl, char* grantType, char* clientId, char* clientSecret,
                           char* userName, char* password) {
  JsonDocument connector;
  if (text == nullptr || connector.loadDocument(text, strlen(text)) != 0) {
    printFailure(_("failed to load the returned JSON document"));
    return 1;
  }
  copyCut(tokenUrl, TOKEN_URL_SIZE, connector.getValue<char*>("authentication_url"));
  copyCut(grantType, CONNECTOR_VALUE_SIZE, connector.getValue<char*>("grant_type"));

  static const char* const names[] = {"client_id", "client_secret", "username", "password"};
  char* const targets[] = {clientId, clientSecret, userName, password};
  Crypto crypto;
  WipedBuffer decoded[4];
  int lengths[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    char* encoded = connector.getValue<char*>(names[i]);
    const size_t length = strlen(encoded);
    // Three quarters of the text's length, rounded up: all that Base64 can decode to.
    const size_t size = (length * 3 + 3) / 4;
    // The extra byte keeps the buffer non-empty for an empty value. Eight characters give a size
    // of 6 and 7 bytes allocated.
    decoded[i].bytes.assign(size + 1, 0);
    crypto.base64_decode(encoded, decoded[i].bytes.data(), static_cast<int>(size), lengths[i]);
    // The limit of 256 leaves at most 240 bytes of ciphertext, so the plaintext fits its 256-byte
    // zeroed buffer with a terminator to spare.
    if (lengths[i] > CONNECTOR_DECODED_LIMIT) {
      printFailure(_("failed to decode JSON values"));
      return 1;
    }
  }

  Wiped<CONNECTOR_VALUE_SIZE> plain[4];
  int plainLengths[4] = {0, 0, 0, 0};
  // The cipher only reads the key; its interface takes it unqualified.
  unsigned char* keyBytes = const_cast<unsigned char*>(key);
  for (int i = 0; i < 4; ++i) {
    unsigned char* bytes = decoded[i].bytes.data();
    // A value shorter than 16 bytes would give a negative ciphertext length; it is skipped, its
    // length stays 0 and the check below rejects it.
    if (lengths[i] >= IV_LENGTH)
      plainLengths[i] = crypto.aes_256_decrypt(bytes + IV_LENGTH, lengths[i] - IV_LENGTH,
                                               keyBytes, bytes, plain[i].bytes);
    if (plainLengths[i] <= 0) {
      printFailure(_("failed to decrypt JSON values"));
      return 1;
    }
  }
  // Only the plaintext bytes are copied; the terminator comes from the caller's zero-filled
  // buffers.
  for (int i = 0; i < 4; ++i)
    memcpy(targets[i], plain[i].bytes, static_cast<size_t>(plainLengths[i]));
  return 0;
}

int getConnectorDetails(char* tokenUrl, char* grantType, char* clientId, char* clientSecret,
                        char* userName, char* password) {
  // No request leaves before the key is known to be usable.
  Wiped<CONNECTOR_KEY_LENGTH> key;
  const std::string keyFile = work::programFile(KLV_CONNECTOR_KEY_FILE);
  if (readConnectorKey(keyFile.c_str(), key.bytes) != 0) return 1;

  JsonDocument config;
  if (loadKlvConfig(config) != 0) {
    printFailure(_("failed to load the klv_config file"));
    return 1;
  }
  const int index = config.getValue<int>("ftp_servers->control_ftp_server");
  char path[PATH_TEXT_SIZE] = {0};
  // The control server is chosen by its index in the list: 2 reads "ftp_servers[2]->url" and then
  // the port beside it.
  snprintf(path, sizeof path, "ftp_servers[%d]->url", index);
  const std::string host = config.getValue<char*>(path);
  snprintf(path, sizeof path, "ftp_servers[%d]->port", index);
  const int port = config.getValue<int>(path);
  char url[URL_SIZE] = {0};
  snprintf(url, sizeof url, "%s:%d/.connector", host.c_str(), port);

  Wiped<CONNECTOR_FILE_SIZE, char> response;
  ScopedSecretAnswers encryptedCredentials;
  if (!executeCurl(url, TRANSFER_DOWNLOAD, 0, nullptr, nullptr, response.bytes,
                   sizeof response.bytes, true, false, DOWNLOAD_TIMEOUT, KLV_SHORT_NAME,
                   nullptr)) {
    printFailure(_("failed to retrieve the connector configuration file"));
    return 1;
  }
  return decodeConnectorDetails(response.bytes, key.bytes, tokenUrl, grantType, clientId,
                                clientSecret, userName, password);
}
