#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "jsonparser/json_document.h"
#include "main/case_update.h"
#include "main/connector.h"
#include "main/upload.h"
#include "support/test_support.h"

namespace {

const char KEY[] = "k3y-for-tests-only-0123456789ABC";

// Base64 of a fixed initialisation vector and the AES-256-CBC ciphertext of text.
std::string encrypt(const std::string& text, const char* key = KEY) {
  Crypto crypto;
  std::vector<unsigned char> bytes(16 + text.size() + 16);
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i * 11);
  std::vector<unsigned char> plain(text.begin(), text.end());
  unsigned char keyBytes[32];
  memcpy(keyBytes, key, 32);
  const int length = crypto.aes_256_encrypt(plain.data(), static_cast<int>(plain.size()),
                                            keyBytes, bytes.data(), bytes.data() + 16);
  bytes.resize(16 + static_cast<size_t>(length));
  std::vector<char> encoded(4 * ((bytes.size() + 2) / 3) + 1);
  crypto.base64_encode(bytes.data(), static_cast<int>(bytes.size()), encoded.data());
  return encoded.data();
}

struct Values {
  char tokenUrl[TOKEN_URL_SIZE] = {0};
  char grantType[CONNECTOR_VALUE_SIZE] = {0};
  char clientId[CONNECTOR_VALUE_SIZE] = {0};
  char clientSecret[CONNECTOR_VALUE_SIZE] = {0};
  char userName[CONNECTOR_VALUE_SIZE] = {0};
  char password[CONNECTOR_VALUE_SIZE] = {0};
};

std::string connector(const std::string& clientId, const std::string& url = "https://t/x",
                      const std::string& grant = "password") {
  return "{\"authentication_url\":\"" + url + "\",\"grant_type\":\"" + grant +
         "\",\"client_id\":\"" + clientId + "\",\"client_secret\":\"" + encrypt("secret") +
         "\",\"username\":\"" + encrypt("user name") + "\",\"password\":\"" + encrypt("p&+ w") +
         "\"}";
}

// The result and the standard-error text of one decoding.
std::pair<int, std::string> decode(const std::string& text, Values& values) {
  unsigned char key[CONNECTOR_KEY_LENGTH];
  memcpy(key, KEY, sizeof key);
  testing::internal::CaptureStderr();
  const int result = decodeConnectorDetails(text.c_str(), key, values.tokenUrl, values.grantType,
                                            values.clientId, values.clientSecret,
                                            values.userName, values.password);
  return {result, testing::internal::GetCapturedStderr()};
}

TEST(ConnectorTest, CredentialsDecryptWithExactlyTheirLength) {
  // 15 characters fit one block (32 bytes with the vector), 16 need two, 239 the most.
  for (const std::string& id : {std::string(15, 'a'), std::string(16, 'b'), std::string(239, 'c'),
                                std::string("x")}) {
    ErrorLogCapture log;
    Values values;
    const auto [result, errors] = decode(connector(encrypt(id)), values);
    ASSERT_EQ(result, 0) << errors;
    EXPECT_EQ(std::string(values.clientId), id);
    EXPECT_STREQ(values.clientSecret, "secret");
    EXPECT_STREQ(values.userName, "user name");
    EXPECT_STREQ(values.password, "p&+ w");
    EXPECT_STREQ(values.grantType, "password");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(log.text(), "");
  }
}

TEST(ConnectorTest, PlainValuesAreCutToTheirBuffers) {
  ErrorLogCapture log;
  Values values;
  const std::string url = "https://t/" + std::string(1100, 'u');
  const auto [result, errors] = decode(connector(encrypt("id"), url, std::string(300, 'g')), values);
  ASSERT_EQ(result, 0) << errors;
  EXPECT_EQ(std::string(values.tokenUrl), url.substr(0, 1023));
  EXPECT_EQ(std::string(values.grantType), std::string(255, 'g'));
}

TEST(ConnectorTest, FaultyCredentialsGiveTheirLine) {
  const struct {
    std::string clientId;
    const char* line;
  } cases[] = {
      {encrypt(std::string(240, 'x')), "klv: failed to decode JSON values\n"},
      {encrypt(""), "klv: failed to decrypt JSON values\n"},
      {"AAAA", "klv: failed to decrypt JSON values\n"},             // 3 bytes: no vector
      {encrypt("abc").substr(0, 40) + "==", "klv: failed to decrypt JSON values\n"},  // cut
      {encrypt("abc", "another-key-of-32-characters-abc"), "klv: failed to decrypt JSON values\n"},
      {"", "klv: failed to decrypt JSON values\n"},
  };
  for (const auto& c : cases) {
    ErrorLogCapture log;
    Values values;
    const auto [result, errors] = decode(connector(c.clientId), values);
    EXPECT_EQ(result, 1) << c.clientId;
    // The cipher's own lines come first.
    EXPECT_EQ(errors.substr(errors.find("klv: ")), c.line) << c.clientId;
    EXPECT_STREQ(values.clientSecret, "") << "later values are not tried";
  }
  Values values;
  EXPECT_EQ(decode("not json", values),
            std::make_pair(1, std::string("klv: failed to load the returned JSON document\n")));
}

class KeyFileTest : public ::testing::Test {
 protected:
  std::string path() const { return folder_ / "klv_connector.key"; }
  // The result and the line of readConnectorKey for a key file holding text.
  std::pair<int, std::string> read(unsigned char (&key)[CONNECTOR_KEY_LENGTH]) {
    testing::internal::CaptureStderr();
    const int result = readConnectorKey(path().c_str(), key);
    return {result, testing::internal::GetCapturedStderr()};
  }
  TempFolder folder_;
};

TEST_F(KeyFileTest, KeyOfThirtyTwoCharactersWithOneLineBreakAtMost) {
  for (const std::string& text : {std::string(KEY), std::string(KEY) + "\n"}) {
    writeFile(path(), text, 0600);
    unsigned char key[CONNECTOR_KEY_LENGTH] = {0};
    EXPECT_EQ(read(key), std::make_pair(0, std::string()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), sizeof key), KEY);
  }
}

TEST_F(KeyFileTest, FaultyKeyFilesAreNamedWithTheirFault) {
  const std::string shape = "klv: the connector key file " + path() +
                            " must hold exactly 32 ASCII characters and at most one line break\n";
  const std::string unsafe = "klv: the connector key file " + path() + " cannot be used: ";
  const struct {
    std::string text;
    mode_t mode;
    std::string line;
  } cases[] = {
      {std::string(KEY).substr(0, 31), 0600, shape},
      {std::string(KEY) + "x", 0600, shape},
      {std::string(KEY) + "\r\n", 0600, shape},
      {std::string(KEY) + "\n\n", 0600, shape},
      {std::string(KEY).substr(0, 31) + "\xc3", 0600, shape},
      {std::string(4000, 'k'), 0600, shape},
      {KEY, 0640, unsafe + "it is readable by group or others"},
      {KEY, 0604, unsafe + "it is readable by group or others"},
      {KEY, 0620, unsafe + "it is writable by group or others"},
  };
  for (const auto& c : cases) {
    unlink(path().c_str());
    writeFile(path(), c.text, 0600);
    chmod(path().c_str(), c.mode);
    unsigned char key[CONNECTOR_KEY_LENGTH] = {0};
    const auto [result, line] = read(key);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(line.substr(0, c.line.size()), c.line) << c.text;
    EXPECT_EQ(line.find(KEY), std::string::npos);
  }
  unlink(path().c_str());
  unsigned char key[CONNECTOR_KEY_LENGTH] = {0};
  EXPECT_EQ(read(key), std::make_pair(1, "klv: the connector key file " + path() + " is missing\n"));
  writeFile(folder_ / "real", KEY, 0600);
  ASSERT_EQ(symlink((folder_ / "real").c_str(), path().c_str()), 0);
  EXPECT_EQ(read(key).second.substr(0, unsafe.size() + 21), unsafe + "it is a symbolic link");
}

TEST(CaseUpdateTest, FormEncodingKeepsOnlyLettersDigitsAndFourMarks) {
  const struct {
    const char* value;
    const char* encoded;
  } cases[] = {
      {"aZ09*-._", "aZ09*-._"},
      {"a b", "a+b"},
      {"&+=%/~?#", "%26%2B%3D%25%2F%7E%3F%23"},
      {"\xc3\xa4\n", "%C3%A4%0A"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formEncode(c.value), c.encoded) << c.value;
  EXPECT_EQ(tokenRequestBody("password", "id&1", "s+2", "u 3", "p%4"),
            "grant_type=password&client_id=id%261&client_secret=s%2B2&username=u+3&password=p%254"
            "&scope=");
  // Nothing is cut, however long the values.
  const std::string longest(239, '&');
  EXPECT_EQ(tokenRequestBody(std::string(255, '+').c_str(), longest.c_str(), longest.c_str(),
                             longest.c_str(), longest.c_str())
                .size(),
            std::string("grant_type=&client_id=&client_secret=&username=&password=&scope=").size() +
                255 * 3 + 4 * 239 * 3);
}

TEST(CaseUpdateTest, DownloadUrlNamesThePlainSchemeAndNoPort) {
  EXPECT_EQ(caseDescription("a.tar.gz", "EMEA", "ftps://ftp.example", "00000001"),
            "klv archive file a.tar.gz was uploaded to the EMEA FTP server.\n\n"
            "Download URL: ftp://ftp.example/00000001_a.tar.gz");
  EXPECT_EQ(caseDescription("a.tar.gz", "EMEA", "ftp://ftp.example", "00000001"),
            "klv archive file a.tar.gz was uploaded to the EMEA FTP server.\n\n"
            "Download URL: ftp://ftp.example/00000001_a.tar.gz");
  // A long name is cut to the text's buffer.
  EXPECT_EQ(caseDescription(std::string(3000, 'n').c_str(), "EMEA", "ftp://f", "1").size(),
            CASE_TEXT_SIZE - 1);
}

TEST(CaseUpdateTest, BlocksFromTheSettings) {
  JsonDocument settings;
  ASSERT_EQ(settings.loadDocument("{\"products\":{\"ovm\":{\"installed\":true,\"package\":\"o 1\"},"
                                  "\"qbx\":{\"installed\":false,\"package\":\"q 1\"}}}",
                                  0),
            0);
  EXPECT_EQ(caseSystemBlock(settings),
            "Operating system:    \nVersion:             \nKernel:              \n"
            "Platform:            \n\n");
  EXPECT_EQ(caseInstalledBlock(settings),
            "BACKUP:\n\nCLOUD:\n\nMANAGE:\n    Overmoor endpoint o 1\n\nRECOVERY:\n\nREPLICATE:\n\n");
}

TEST(UploadTest, ArchiveNameIsPercentEncodedInTheUploadUrl) {
  EXPECT_STREQ(archiveBaseName("/var/opt/a/klv_h_1.tar.gz"), "klv_h_1.tar.gz");
  EXPECT_STREQ(archiveBaseName("plain.tar.gz"), "plain.tar.gz");
  EXPECT_STREQ(archiveBaseName("folder/"), "");
  EXPECT_EQ(uploadUrl("ftps://h", 990, "00000001", "a#b?c%2Fd e.tar.gz"),
            "ftps://h:990/00000001_a%23b%3Fc%252Fd%20e.tar.gz");
  EXPECT_EQ(uploadUrl("ftp://h", 0, "00000001", "a.tar.gz"), "ftp://h:0/00000001_a.tar.gz");
  EXPECT_EQ(uploadUrl(std::string(2000, 'h').c_str(), 1, "1", "a").size(), 1023u);
}

}  // namespace
