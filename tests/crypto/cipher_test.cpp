/*
 * Checks the AES-256-CBC and Base64 functions of Crypto against published vectors, round trips and
 * failing input. run() makes one cipher call and gathers its result, output, log and stderr text,
 * so a test can feed the output of an encryption straight into a decryption. encode() and decode()
 * do the same for Base64, sizing the buffers that the functions themselves only receive as
 * pointers. The last round trip joins both halves, and the final test covers the decoder that
 * takes a size limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits per byte and ignores an odd last digit; std::stoi() throws when a pair does not
// start with a hex digit.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256).
const Bytes KEY = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes IV = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes PLAIN = fromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Bytes CIPHER = fromHex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

struct CipherRun {
  int result;
  Bytes output;
  std::string log;
  std::string stderrText;
};

// The arguments are copies, so a call cannot change the shared constants. A result of zero or less
// gives an empty output, which makes a failure and an empty plaintext look alike except in the
// log.
CipherRun run(bool decrypt, Bytes input, Bytes key, Bytes iv) {
  ErrorLogCapture log;
  Crypto crypto;
  // Padding adds between 1 and 16 bytes, so one extra block is room enough for encryption.
  Bytes output(input.size() + 16, 0xEE);
  // Only one stderr capture may be active at a time, so it is fetched right after the call.
  testing::internal::CaptureStderr();
  int result = decrypt ? crypto.aes_256_decrypt(input.data(), static_cast<int>(input.size()),
                                                key.data(), iv.data(), output.data())
                       : crypto.aes_256_encrypt(input.data(), static_cast<int>(input.size()),
                                                key.data(), iv.data(), output.data());
  std::string err = testing::internal::GetCapturedStderr();
  output.resize(result > 0 ? static_cast<size_t>(result) : 0);
  return {result, output, log.text(), err};
}

TEST(Aes256Cbc, NistVectorsWithPadding) {
  CipherRun encrypted = run(false, PLAIN, KEY, IV);
  ASSERT_EQ(encrypted.result, 80);  // a whole padding block after 64 bytes
  // The published ciphertext has no padding, so only the first four blocks can be compared with
  // it.
  EXPECT_EQ(Bytes(encrypted.output.begin(), encrypted.output.begin() + 64), CIPHER);
  EXPECT_EQ(encrypted.log, "");

  CipherRun decrypted = run(true, encrypted.output, KEY, IV);
  ASSERT_EQ(decrypted.result, 64);
  EXPECT_EQ(decrypted.output, PLAIN);
  EXPECT_EQ(decrypted.log, "");
}

TEST(Aes256Cbc, CiphertextLengthRoundsUpToTheBlock) {
  for (size_t length : {1u, 15u, 16u, 17u, 31u, 32u}) {
    Bytes plain(PLAIN.begin(), PLAIN.begin() + static_cast<long>(length));
    CipherRun encrypted = run(false, plain, KEY, IV);
    // Padding is added even to whole blocks: 15 bytes give 16, while 16 and 17 bytes both give 32.
    EXPECT_EQ(encrypted.result, static_cast<int>((length / 16 + 1) * 16)) << length;
    CipherRun decrypted = run(true, encrypted.output, KEY, IV);
    EXPECT_EQ(decrypted.output, plain) << length;
  }
}

TEST(Aes256Cbc, DecryptFailuresNameTheFinalStep) {
  Bytes otherKey = KEY;
  otherKey[0] ^= 0x01;
  Bytes padded = run(false, PLAIN, KEY, IV).output;
  // Each input gets as far as the final step. The raw ciphertext decrypts to a last byte of 0x10,
  // which announces 16 padding bytes, but the bytes before it are not all 0x10. Cutting 3 of 80
  // bytes leaves 77, that is four blocks and 13 bytes over.
  const struct {
    const char* what;
    Bytes input;
    Bytes key;
  } cases[] = {
      {"no padding (raw NIST ciphertext)", CIPHER, KEY},
      {"wrong key", padded, otherKey},
      {"length not a multiple of 16", Bytes(padded.begin(), padded.end() - 3), KEY},
  };
  for (const auto& c : cases) {
    CipherRun decrypted = run(true, c.input, c.key, IV);
    EXPECT_EQ(decrypted.result, 0) << c.what;
    EXPECT_NE(decrypted.log.find("call to EVP_DecryptFinal_ex() failed"), std::string::npos)
        << c.what << ": " << decrypted.log;
    // One line break means one entry in the error log; the library's own lines go to stderr
    // instead.
    EXPECT_EQ(std::count(decrypted.log.begin(), decrypted.log.end(), '\n'), 1) << c.what;
    EXPECT_FALSE(decrypted.stderrText.empty()) << c.what << ": library lines on stderr";
  }
}

TEST(Aes256Cbc, EmptyPlaintextDecryptsToZeroBytes) {
  // With nothing to encrypt, the ciphertext is a single block made of padding alone.
  CipherRun encrypted = run(false, Bytes(), KEY, IV);
  ASSERT_EQ(encrypted.result, 16);
  CipherRun decrypted = run(true, encrypted.output, KEY, IV);
  EXPECT_EQ(decrypted.result, 0);
  EXPECT_EQ(decrypted.log, "");  // not a library failure, but callers read it as one
}

// Every three bytes started take four characters, plus one for the terminator: 1 byte needs 5, 300
// bytes need 401. The 'Z' fill would show up at the end of the result if no terminator were
// written.
std::string encode(const std::string& bytes) {
  Crypto crypto;
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, 'Z');
  crypto.base64_encode(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                       static_cast<int>(bytes.size()), &text[0]);
  return std::string(text.c_str());
}

// Returns the decoded length, not the status, which is expected to be 0 even for text that cannot
// be decoded. The decoder gets no input length, so a terminator is added to the copy.
int decode(const std::string& text, std::string* bytes) {
  Crypto crypto;
  std::vector<char> input(text.begin(), text.end());
  input.push_back('\0');
  std::vector<unsigned char> output((text.size() * 3 + 3) / 4 + 1, 0);
  // A value no decoding should yield, so a length that was left unset stands out.
  int length = -99;
  EXPECT_EQ(crypto.base64_decode(input.data(), output.data(), length), 0);
  if (bytes) bytes->assign(output.begin(), output.begin() + (length > 0 ? length : 0));
  return length;
}

TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text);
    std::string bytes;
    EXPECT_EQ(decode(c.text, &bytes), static_cast<int>(strlen(c.bytes))) << c.text;
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(Base64, LongTextsStayOnOneLine) {
  std::string bytes(300, '\x7f');
  std::string text = encode(bytes);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.size(), 400u);
  std::string back;
  EXPECT_EQ(decode(text, &back), 300);
  EXPECT_EQ(back, bytes);
}

TEST(Base64, PaddingDecidesTheLength) {
  // Each text has 24 characters, six groups of three bytes, so 18 bytes less one for each '='.
  EXPECT_EQ(decode("QUJDREVGR0hJSktMTU5PUFFS", nullptr), 18);
  EXPECT_EQ(decode("QUJDREVGR0hJSktMTU5PUFE=", nullptr), 17);
  EXPECT_EQ(decode("QUJDREVGR0hJSktMTU5PUA==", nullptr), 16);
}

TEST(Base64, UndecodableTextGivesNoBytes) {
  EXPECT_LE(decode("!!!!", nullptr), 0);
  EXPECT_LE(decode("", nullptr), 0);
}

TEST(Base64, IvAndCiphertextRoundTrip) {
  // The connector credentials: Base64 of a 16-byte IV followed by the ciphertext.
  Bytes blob = IV;
  // The hex is the seven bytes of "secret!", which pad to one block; with the 16-byte IV in front
  // the blob has 32 bytes.
  Bytes encrypted = run(false, fromHex("73656372657421"), KEY, IV).output;
  blob.insert(blob.end(), encrypted.begin(), encrypted.end());
  std::string text = encode(std::string(blob.begin(), blob.end()));
  std::string back;
  ASSERT_EQ(decode(text, &back), 32);
  Bytes decoded(back.begin(), back.end());
  Bytes iv(decoded.begin(), decoded.begin() + 16);
  CipherRun plain = run(true, Bytes(decoded.begin() + 16, decoded.end()), KEY, iv);
  EXPECT_EQ(std::string(plain.output.begin(), plain.output.end()), "secret!");
}

}  // namespace

TEST(Base64LimitTest, DecodingStopsAtTheGivenSize) {
  Crypto crypto;
  char text[] = "AAECAwQFBgcICQoLDA0ODxAREhM=";  // 20 bytes 0..19
  unsigned char bytes[32];
  memset(bytes, 0xee, sizeof bytes);
  int length = -1;
  // A limit of 8 falls inside the third group of three bytes, so the decoder must be able to stop
  // in mid-group. Each byte equals its index, which makes bytes[7] the last one written.
  EXPECT_EQ(crypto.base64_decode(text, bytes, 8, length), 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(bytes[7], 7);
  EXPECT_EQ(bytes[8], 0xee) << "nothing past the size";
  // The 28 characters stand for 21 bytes before padding; the '=' takes one off, so the length is
  // 20 although 21 would fit.
  EXPECT_EQ(crypto.base64_decode(text, bytes, 21, length), 0);
  EXPECT_EQ(length, 20);
  EXPECT_EQ(crypto.base64_decode(text, bytes, 0, length), 0);
  EXPECT_EQ(length, 0);
}
