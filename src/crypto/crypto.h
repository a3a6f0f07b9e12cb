// File digests as lower-case hex, AES-256-CBC and Base64 over libcrypto.
#pragma once

#include <cstdio>

enum crypto_type_t {
  CRYPTO_TYPE_SHA256 = 1,
  CRYPTO_TYPE_SHA1 = 2,
  CRYPTO_TYPE_MD5 = 3,
};

// Holds no key or state: every call brings its own inputs. Failures go to the error log.
class Crypto {
 public:
  Crypto();
  virtual ~Crypto();

  // The digest of the file at path into text (65, 41 or 33 bytes); 0, or -1 after an
  // error entry. Throws std::invalid_argument for a selector outside the three.
  int computeHash(crypto_type_t type, const char* path, char* text);
  // The same for a file the caller has opened (and checked); path names it in the entries.
  int computeHash(crypto_type_t type, FILE* file, const char* path, char* text);
  int computeSha256Hash(const char* path, char* text);
  int computeSha1Hash(const char* path, char* text);
  int computeMd5Hash(const char* path, char* text);

  // 32-byte key, 16-byte IV, PKCS#7 padding. The output holds the input length plus 16
  // bytes. The result is the output length, 0 after a failure (also for empty plaintext).
  int aes_256_decrypt(unsigned char* ciphertext, int length, unsigned char* key,
                      unsigned char* iv, unsigned char* plaintext);
  int aes_256_encrypt(unsigned char* plaintext, int length, unsigned char* key,
                      unsigned char* iv, unsigned char* ciphertext);

  // One-line Base64. decode stores the number of bytes decoded (0 or less when nothing
  // could be) in length; the output holds three quarters of the text's length, rounded up.
  int base64_decode(char* text, unsigned char* bytes, int& length);
  // The same with the output buffer's real size as the limit of what is decoded.
  int base64_decode(char* text, unsigned char* bytes, int size, int& length);
  // text holds 4 * ((length + 2) / 3) + 1 bytes.
  int base64_encode(unsigned char* bytes, int length, char* text);
};
