/*
 * Computes hex digests of files, runs AES-256-CBC in both directions and converts Base64, all
 * through libcrypto. The digest and cipher methods only pick a table entry, DigestKind or
 * CipherDirection, and hand it to one shared routine, so algorithms differ in data and not in
 * control flow. Base64 runs through a filter BIO chained to a memory BIO. No state outlives a
 * call, and the unique_ptr deleters release the library objects on early returns. Digests report
 * failure as -1 and ciphers as 0; the Base64 methods return 0 in either case, so their outputs
 * must be checked.
 */
#include "crypto/crypto.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/errorlog.h"
#include "base/nls.h"

namespace {

constexpr size_t READ_SIZE = 65536;

// The entries name the classic per-algorithm calls; the work is done through EVP.
struct DigestKind {
  const EVP_MD* (*algorithm)();
  const char* initName;
  const char* updateName;
  const char* finalName;
  // Two hex digits per digest byte plus the terminator: SHA-256 has 32 bytes, so 2 * 32 + 1 = 65.
  // The caller's buffer must hold this many, since all of them are cleared.
  unsigned textSize;
};

const DigestKind SHA256_KIND = {EVP_sha256, "SHA256_Init()", "SHA256_Update()", "SHA256_Final()", 65};
const DigestKind SHA1_KIND = {EVP_sha1, "SHA1_Init()", "SHA1_Update()", "SHA1_Final()", 41};
const DigestKind MD5_KIND = {EVP_md5, "MD5_Init()", "MD5_Update()", "MD5_Final()", 33};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct FileClose {
  void operator()(FILE* file) const { fclose(file); }
};
// Frees every BIO linked behind the one held, so whoever owns the filter owns the memory BIO too.
struct BioFreeAll {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};

// The line comes from the caller, because __LINE__ in here would give the same number for every
// failure.
void logCallFailed(unsigned line, const char* call) {
  logError("src/crypto", line, STATUS_ERROR, _("call to %s failed: %s"), call, strerror(errno));
}

// The digest of an open stream; path names it in the entries (escaped: the hashing mode
// passes names met in folder listings). The stream stays open.
int digestStream(const DigestKind& kind, FILE* file, const char* path, char* text) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), kind.algorithm(), nullptr) != 1) {
    logCallFailed(__LINE__, kind.initName);
    return -1;
  }
  // fread of whole blocks goes straight into our buffer; no stdio copy in between.
  setvbuf(file, nullptr, _IONBF, 0);

  unsigned char block[READ_SIZE];
  for (;;) {
    memset(block, 0, READ_SIZE);
    const size_t count = fread(block, 1, READ_SIZE, file);
    // Tested before count is used: a read that fails part way can still return bytes, and a digest
    // of a truncated file must not pass for a result.
    if (ferror(file)) {
      // Kept at once, since building the log arguments may change errno.
      const int error = errno;
      logError("src/crypto", __LINE__, STATUS_ERROR, _("fread on file %s failed: %s"),
               outsideText(path).c_str(), strerror(error));
      return -1;
    }
    // End of file. An empty file arrives here without any update and gets the digest of empty
    // input.
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), block, count) != 1) {
      logCallFailed(__LINE__, kind.updateName);
      return -1;
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
    logCallFailed(__LINE__, kind.finalName);
    return -1;
  }

  memset(text, 0, kind.textSize);
  // Each snprintf writes two digits and a terminator, which the next round overwrites. For SHA-1
  // the last byte is i = 19: 2 * 19 + 2 = 40 is below 41, so its digits go to 38 and 39 and the
  // terminator to 40.
  for (unsigned i = 0; i < digestLength && 2 * i + 2 < kind.textSize; ++i)
    snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return 0;
}

int digestFile(const DigestKind& kind, const char* path, char* text) {
  // The "e" opens the file close-on-exec, so a program started meanwhile does not inherit the
  // descriptor.
  std::unique_ptr<FILE, FileClose> file(fopen(path, "rbe"));
  if (!file) {
    const int error = errno;
    logError("src/crypto", __LINE__, STATUS_ERROR, "fopen on %s failed: %s\n",
             outsideText(path).c_str(), strerror(error));
    return -1;
  }
  return digestStream(kind, file.get(), path, text);
}

// Has no default label: a value cast from outside the enum falls through to the throw. computeHash
// calls this before any file is opened or text is touched.
const DigestKind& kindOf(crypto_type_t type) {
  switch (type) {
    case CRYPTO_TYPE_SHA256: return SHA256_KIND;
    case CRYPTO_TYPE_SHA1: return SHA1_KIND;
    case CRYPTO_TYPE_MD5: return MD5_KIND;
  }
  throw std::invalid_argument(
      "Crypto::computeHash(): unknown value passed for argument crypto_type_t");
}

// Logs the failing cipher call, then the library's own error lines on standard error.
int cipherFailed(unsigned line, const char* call) {
  logError("src/crypto", line, STATUS_ERROR, _("call to %s failed"), call);
  // Printing also empties the library's error queue, so a later failure does not show these lines
  // again.
  ERR_print_errors_fp(stderr);
  return 0;
}

// One direction of AES-256-CBC: its three library calls and the names its entries show.
struct CipherDirection {
  int (*init)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
              const unsigned char*);
  int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  int (*finish)(EVP_CIPHER_CTX*, unsigned char*, int*);
  const char* initName;
  const char* updateName;
  const char* finishName;
};

// The initialisers go by position, so a call and its name must keep the order of the fields.
const CipherDirection DECRYPTION = {EVP_DecryptInit_ex,    EVP_DecryptUpdate,
                                    EVP_DecryptFinal_ex,   "EVP_DecryptInit_ex()",
                                    "EVP_DecryptUpdate()", "EVP_DecryptFinal_ex()"};
const CipherDirection ENCRYPTION = {EVP_EncryptInit_ex,    EVP_EncryptUpdate,
                                    EVP_EncryptFinal_ex,   "EVP_EncryptInit_ex()",
                                    "EVP_EncryptUpdate()", "EVP_EncryptFinal_ex()"};

// The whole input in one update, then the final block (which adds or checks the padding).
int runCipher(const CipherDirection& direction, const unsigned char* input, int length,
              const unsigned char* key, const unsigned char* iv, unsigned char* output) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return cipherFailed(__LINE__, "EVP_CIPHER_CTX_new()");
  // No lengths are passed: the cipher itself fixes how much is read, 32 bytes of key and 16 of iv.
  if (direction.init(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1)
    return cipherFailed(__LINE__, direction.initName);
  int written = 0;
  // Encrypting 20 bytes writes one block of 16 here and 16 more in finish, 32 in all. Decrypting
  // those 32 writes 16 here, holding the last block back for the padding check, and 4 in finish.
  if (direction.update(context.get(), output, &written, input, length) != 1)
    return cipherFailed(__LINE__, direction.updateName);
  int finalWritten = 0;
  // Output may already hold blocks from the update when this fails, so only the returned length
  // says whether it counts.
  if (direction.finish(context.get(), output + written, &finalWritten) != 1)
    return cipherFailed(__LINE__, direction.finishName);
  return written + finalWritten;
}

// A one-line Base64 filter in front of end; null (end released) when one cannot be made.
std::unique_ptr<BIO, BioFreeAll> base64Over(BIO* end) {
  if (end == nullptr) return nullptr;
  BIO* filter = BIO_new(BIO_f_base64());
  if (filter == nullptr) {
    // Nothing owns end yet, so it is released by hand; after BIO_push the chain does that.
    BIO_free(end);
    return nullptr;
  }
  std::unique_ptr<BIO, BioFreeAll> chain(BIO_push(filter, end));
  // Without this flag the encoder would break its output into lines and the decoder would expect
  // line ends.
  BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  return chain;
}

}  // namespace

Crypto::Crypto() = default;
Crypto::~Crypto() = default;

int Crypto::computeHash(crypto_type_t type, const char* path, char* text) {
  return digestFile(kindOf(type), path, text);
}

int Crypto::computeHash(crypto_type_t type, FILE* file, const char* path, char* text) {
  return digestStream(kindOf(type), file, path, text);
}

int Crypto::computeSha256Hash(const char* path, char* text) {
  return digestFile(SHA256_KIND, path, text);
}

int Crypto::computeSha1Hash(const char* path, char* text) {
  return digestFile(SHA1_KIND, path, text);
}

int Crypto::computeMd5Hash(const char* path, char* text) {
  return digestFile(MD5_KIND, path, text);
}

int Crypto::aes_256_decrypt(unsigned char* ciphertext, int length, unsigned char* key,
                            unsigned char* iv, unsigned char* plaintext) {
  return runCipher(DECRYPTION, ciphertext, length, key, iv, plaintext);
}

int Crypto::aes_256_encrypt(unsigned char* plaintext, int length, unsigned char* key,
                            unsigned char* iv, unsigned char* ciphertext) {
  return runCipher(ENCRYPTION, plaintext, length, key, iv, ciphertext);
}

int Crypto::base64_decode(char* text, unsigned char* bytes, int& length) {
  length = 0;
  if (text == nullptr) return 0;
  // Four characters give at most three bytes, so the text's own length is a limit that never cuts
  // the result.
  return base64_decode(text, bytes, static_cast<int>(strlen(text)), length);
}

int Crypto::base64_decode(char* text, unsigned char* bytes, int size, int& length) {
  length = 0;
  if (text == nullptr || size <= 0) return 0;
  // The -1 makes the library measure text with strlen, so it must be zero-terminated. The BIO
  // reads the caller's memory without copying it.
  std::unique_ptr<BIO, BioFreeAll> chain = base64Over(BIO_new_mem_buf(text, -1));
  if (chain) length = BIO_read(chain.get(), bytes, size);
  return 0;
}

int Crypto::base64_encode(unsigned char* bytes, int length, char* text) {
  // Set first, so that each early return below leaves an empty string.
  text[0] = '\0';
  BIO* sink = BIO_new(BIO_s_mem());
  // The chain now owns sink; the plain pointer stays only for BIO_get_mem_ptr and is not used if
  // this fails.
  std::unique_ptr<BIO, BioFreeAll> chain = base64Over(sink);
  if (!chain) return 0;
  if (length > 0 && BIO_write(chain.get(), bytes, length) != length) return 0;
  // The filter holds back an incomplete group of three until the flush. Of 4 bytes, the first
  // three give 4 characters and the last gives 4 more, ending in "==".
  if (BIO_flush(chain.get()) != 1) return 0;
  BUF_MEM* memory = nullptr;
  BIO_get_mem_ptr(sink, &memory);
  if (memory != nullptr && memory->length > 0) {
    // The memory still belongs to sink and goes with the chain, so it is copied out here. It
    // carries no terminator; the next line adds one.
    memcpy(text, memory->data, memory->length);
    text[memory->length] = '\0';
  }
  return 0;
}
