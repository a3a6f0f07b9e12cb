/*
 * Checks the SHA-256, SHA-1 and MD5 texts that Crypto::computeHash() produces, both from a path
 * and from an open stream. digestOf() wraps the path form and turns a failure into an empty
 * string, while referenceDigest() computes the same digest directly with OpenSSL for data that has
 * no published answer. The remaining tests cover the terminator, the log entries for unreadable
 * input, and selectors that name no algorithm. Unreadable input gives -1 and a log entry, whereas
 * an unknown selector throws.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "crypto/crypto.h"
#include "support/test_support.h"

namespace {

std::string write(const TempFolder& folder, const std::string& name,
                  const std::string& content) {
  writeFile(folder / name, content);
  return folder / name;
}

// The buffer fits the longest text, 64 hex digits and a terminator. The status goes to result when
// the caller passes a pointer, since the empty string alone does not tell what was returned.
std::string digestOf(crypto_type_t type, const std::string& path, int* result = nullptr) {
  char text[65];
  memset(text, 'Z', sizeof text);
  Crypto crypto;
  int status = crypto.computeHash(type, path.c_str(), text);
  if (result) *result = status;
  return status == 0 ? std::string(text) : std::string();
}

std::string referenceDigest(const EVP_MD* md, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
  std::string text;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    // Two digits with a leading zero, so the byte 7 becomes "07"; pair needs its third byte for
    // the terminator.
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

TEST(Digest, KnownAnswers) {
  TempFolder folder;
  const std::string empty = write(folder, "empty", "");
  const std::string abc = write(folder, "abc", "abc");
  const std::string million = write(folder, "million", std::string(1000000, 'a'));
  // The file member is a reference, so the three path strings above must outlive the table.
  const struct {
    crypto_type_t type;
    const std::string& file;
    const char* digest;
  } cases[] = {
      {CRYPTO_TYPE_SHA256, empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {CRYPTO_TYPE_SHA256, abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {CRYPTO_TYPE_SHA256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {CRYPTO_TYPE_SHA1, empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {CRYPTO_TYPE_SHA1, abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CRYPTO_TYPE_SHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {CRYPTO_TYPE_MD5, empty, "d41d8cd98f00b204e9800998ecf8427e"},
      {CRYPTO_TYPE_MD5, abc, "900150983cd24fb0d6963f7d28e17f72"},
      {CRYPTO_TYPE_MD5, million, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  ErrorLogCapture log;
  for (const auto& c : cases) {
    int result = -2;
    EXPECT_EQ(digestOf(c.type, c.file, &result), c.digest) << c.type << " " << c.file;
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(log.entries(), 0u);
}

TEST(Digest, SizesAroundTheReadBlock) {
  TempFolder folder;
  // Sizes just below, at and just above 65536, then exactly twice that, and 200000, which is three
  // times 65536 with 3392 bytes left over.
  for (size_t size : {1u, 65535u, 65536u, 65537u, 131072u, 200000u}) {
    std::string data(size, '\0');
    // The multiplier is odd, so every 256 bytes in a row hold each byte value once, zero included;
    // the data starts 7, 138, 13. Code that stopped at a zero byte would give another digest.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xff);
    const std::string file = write(folder, "f" + std::to_string(size), data);
    EXPECT_EQ(digestOf(CRYPTO_TYPE_SHA256, file), referenceDigest(EVP_sha256(), data)) << size;
    EXPECT_EQ(digestOf(CRYPTO_TYPE_SHA1, file), referenceDigest(EVP_sha1(), data)) << size;
    EXPECT_EQ(digestOf(CRYPTO_TYPE_MD5, file), referenceDigest(EVP_md5(), data)) << size;
  }
}

TEST(Digest, TextIsTerminatedAtItsLength) {
  TempFolder folder;
  const std::string file = write(folder, "abc", "abc");
  Crypto crypto;
  const struct {
    crypto_type_t type;
    size_t length;
  } cases[] = {{CRYPTO_TYPE_SHA256, 64}, {CRYPTO_TYPE_SHA1, 40}, {CRYPTO_TYPE_MD5, 32}};
  for (const auto& c : cases) {
    char text[80];
    memset(text, 'Z', sizeof text);
    ASSERT_EQ(crypto.computeHash(c.type, file.c_str(), text), 0);
    EXPECT_EQ(strlen(text), c.length);
    // The terminator sits at index length, so the byte after it must still be the fill: for SHA-1,
    // text[40] is the terminator and text[41] stays 'Z'.
    EXPECT_EQ(text[c.length + 1], 'Z') << "wrote past its digest text";
  }
}

TEST(Digest, MissingFileAndFolderFailWithTheirEntries) {
  TempFolder folder;
  const std::string missing = folder.path() + "/missing";
  for (crypto_type_t type : {CRYPTO_TYPE_SHA256, CRYPTO_TYPE_SHA1, CRYPTO_TYPE_MD5}) {
    // A fresh capture for each algorithm, so that an entry from the previous round cannot satisfy
    // this one.
    ErrorLogCapture log;
    int result = 0;
    EXPECT_EQ(digestOf(type, missing, &result), "");
    EXPECT_EQ(result, -1);
    EXPECT_NE(log.text().find("fopen on " + missing + " failed: No such file or directory"),
              std::string::npos)
        << log.text();
    // The entry's own line break leaves an empty line behind it.
    EXPECT_NE(log.text().find("directory\n\n"), std::string::npos);

    // Nested inside the first capture: it is destroyed first and gives the log back to it, which
    // then restores the original.
    ErrorLogCapture folderLog;
    // On Linux a folder can be opened for reading, so the failure appears only at the first read
    // and the entry names fread, not fopen.
    EXPECT_EQ(digestOf(type, folder.path(), &result), "");
    EXPECT_EQ(result, -1);
    EXPECT_NE(folderLog.text().find("fread on file " + folder.path() + " failed: Is a directory"),
              std::string::npos)
        << folderLog.text();
    EXPECT_EQ(folderLog.entries(), 1u);
  }
}

TEST(Digest, UnknownSelectorThrows) {
  Crypto crypto;
  char text[65] = {0};
  for (int selector : {0, 4, -1}) {
    try {
      // /dev/null can be opened and read, so the selector is the only reason for this call to
      // fail.
      crypto.computeHash(static_cast<crypto_type_t>(selector), "/dev/null", text);
      // Reached only when the call returns, so a missing exception fails the test instead of
      // passing unnoticed.
      ADD_FAILURE() << "no exception for " << selector;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(),
                   "Crypto::computeHash(): unknown value passed for argument crypto_type_t");
    }
  }
}


// The form the hashing mode uses on a descriptor it has checked: the same digest as from the
// path, the stream left open, a folder's read failing with its entry naming the path given.
TEST(Digest, AnOpenStreamGivesTheDigestOfItsPathAndStaysOpen) {
  TempFolder folder;
  // More than 65536 bytes, so the stream form is also tried on data longer than that size.
  const std::string file = write(folder, "data", std::string(70000, 'q'));
  Crypto crypto;
  for (crypto_type_t type : {CRYPTO_TYPE_SHA256, CRYPTO_TYPE_SHA1, CRYPTO_TYPE_MD5}) {
    FILE* stream = fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char text[65] = {0};
    // The name serves only for log entries; the bytes come from the stream, so a name that matches
    // no file does no harm.
    EXPECT_EQ(crypto.computeHash(type, stream, "shown name", text), 0);
    EXPECT_EQ(text, digestOf(type, file));
    EXPECT_EQ(fseek(stream, 0, SEEK_SET), 0) << "the stream was closed";
    fclose(stream);

    FILE* listing = fopen(folder.path().c_str(), "rb");
    ASSERT_NE(listing, nullptr);
    ErrorLogCapture log;
    EXPECT_EQ(crypto.computeHash(type, listing, "shown name", text), -1);
    EXPECT_NE(log.text().find("fread on file shown name failed: Is a directory"),
              std::string::npos)
        << log.text();
    fclose(listing);
  }
  FILE* stream = fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char text[65] = {0};
  // The stream form rejects an unknown selector in the same way, and the stream is still the
  // caller's to close afterwards.
  EXPECT_THROW(crypto.computeHash(static_cast<crypto_type_t>(4), stream, "x", text),
               std::invalid_argument);
  fclose(stream);
}

}  // namespace
