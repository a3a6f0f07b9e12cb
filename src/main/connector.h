// The connector configuration file: the token URL, the grant type and the four credentials
// of the support case update, fetched from the control FTP server and decrypted in memory.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <string>

#define KLV_CONNECTOR_KEY_FILE "./etc/klv_connector.key"

constexpr size_t TOKEN_URL_SIZE = 1024;
constexpr size_t CONNECTOR_VALUE_SIZE = 256;
constexpr size_t CONNECTOR_KEY_LENGTH = 32;
// The download is collected in this buffer, so a longer file than its size minus one fails.
constexpr size_t CONNECTOR_FILE_SIZE = 4096;
// 16 bytes of initialisation vector and at most 240 of ciphertext.
constexpr int CONNECTOR_DECODED_LIMIT = 256;

// A text holding a secret (a request body with credentials), wiped when it goes out of scope.
struct WipedString {
  std::string text;
  ~WipedString() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};

// Fills the six zero-filled caller buffers (token URL TOKEN_URL_SIZE bytes, the others
// CONNECTOR_VALUE_SIZE each): 0, or 1 after a failure line on standard error, with the
// buffers then holding nothing to be used. Nothing of them is ever logged or stored.
int getConnectorDetails(char* tokenUrl, char* grantType, char* clientId, char* clientSecret,
                        char* userName, char* password);

// The connector key from path: exactly 32 ASCII characters, one trailing line break allowed,
// in a file only its owner can read. 0, or 1 after a line naming the file and the fault.
int readConnectorKey(const char* path, unsigned char (&key)[CONNECTOR_KEY_LENGTH]);

// The downloaded text read and decrypted into the six buffers, as getConnectorDetails does.
int decodeConnectorDetails(const char* text, const unsigned char (&key)[CONNECTOR_KEY_LENGTH],
                           char* tokenUrl, char* grantType, char* clientId, char* clientSecret,
                           char* userName, char* password);
