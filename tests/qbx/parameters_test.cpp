// The REST parameters (product configuration file and version request) and the
// "Configuration:" part of the section, on a fake REST service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "qbx/blocks.h"
#include "qbx/fake_service.h"
#include "support/test_support.h"

namespace {

// This path carries no API version, because the answer to this request is what supplies it.
const char* VERSION = "/qbx/version/";

// Each test writes a product configuration file into a temporary folder with configure, then calls
// obtain, which runs getQbxParameters and leaves port, token and version in the members for
// checking.
class ParametersTest : public testing_support::QbxBlockTest {
 protected:
  void SetUp() override {
    QbxBlockTest::SetUp();
    saved_ = qbx::productConfigFile;
    path_ = folder_.path() + "/qbx_config.json";
    // Keeps a pointer into path_, so path_ must not be changed until TearDown has put the saved
    // pointer back.
    qbx::productConfigFile = path_.c_str();
  }
  void TearDown() override {
    // Has to happen before the fixture is destroyed, or the global would point into a freed
    // string.
    qbx::productConfigFile = saved_;
    QbxBlockTest::TearDown();
  }
  void configure(const std::string& text) { writeFile(path_, text, 0600); }
  void obtain() {
    port_ = 0;
    // Filling both buffers with 'x' leaves them without a zero byte, so a test sees "" only if the
    // call wrote the terminator itself, even on its failure paths.
    memset(token_, 'x', sizeof token_);
    memset(version_, 'x', sizeof version_);
    getQbxParameters(port_, token_, sizeof token_, version_, sizeof version_);
  }

  TempFolder folder_;
  std::string path_;
  const char* saved_ = nullptr;
  int port_ = 0;
  char token_[qbx::TOKEN_SIZE];
  char version_[qbx::API_VERSION_SIZE];
};

// The default 13581 replaces a port that is missing, zero or not a JSON integer, such as "8443" or
// 8443.5. Other integers, even -1, are used as they stand.
TEST_F(ParametersTest, RestPort) {
  const struct {
    const char* config;
    int port;
  } cases[] = {
      {R"({"admin_token":"t"})", 13581},
      {R"({"rest_port":0})", 13581},
      {R"({"rest_port":"8443"})", 13581},
      {R"({"rest_port":8443.5})", 13581},
      {R"({"rest_port":true})", 13581},
      {R"({"rest_port":8443})", 8443},
      {R"({"rest_port":13581})", 13581},
      {R"({"rest_port":-1})", -1},
  };
  for (const auto& c : cases) {
    configure(c.config);
    obtain();
    EXPECT_EQ(port_, c.port) << c.config;
    char expected[64];
    snprintf(expected, sizeof expected, "https://localhost:%d/qbx/version/", c.port);
    // No answer is stored, so the request fails, but the fake still records it and the port in its
    // URL can be checked.
    EXPECT_EQ(service_.requests().back().url, expected) << c.config;
  }
}

TEST_F(ParametersTest, AdminTokenIsCutAt63) {
  const std::string token70(70, 'T');
  const struct {
    std::string config;
    std::string token;
  } cases[] = {
      {R"({"admin_token":"abc"})", "abc"},
      {R"({"admin_token":")" + token70 + "\"}", token70.substr(0, 63)},
      {R"({"rest_port":1})", ""},
      {R"({"admin_token":42})", ""},
  };
  for (const auto& c : cases) {
    configure(c.config);
    obtain();
    EXPECT_EQ(std::string(token_), c.token) << c.config;
    // Holds for short tokens too: obtain put an 'x' there, so the call must have written the last
    // byte even for "abc".
    EXPECT_EQ(token_[qbx::TOKEN_SIZE - 1], '\0');
  }
}

TEST_F(ParametersTest, VersionRequestHasNoHeaderLineAndA4096ByteAnswer) {
  configure(R"({"rest_port":4443,"admin_token":"secret-token"})");
  service_.answer(VERSION, R"({"api_version":"v2.1","socket":"eth0"})");
  obtain();
  EXPECT_STREQ(version_, "v2.1");
  ASSERT_EQ(service_.requests().size(), 1u);
  // The token is already known from the file at this point, but the version request goes out
  // without it.
  EXPECT_FALSE(service_.requests()[0].hasHeader);
  EXPECT_EQ(service_.requests()[0].answerSize, 4096u);
  EXPECT_EQ(errorLog().find("secret-token"), std::string::npos);
}

TEST_F(ParametersTest, ApiVersion) {
  // Spaces before the closing brace are valid JSON filler. The object itself takes 20 bytes, so
  // 4095 - 20 spaces make an answer of exactly 4095 bytes.
  const std::string padding(4096, ' ');
  const struct {
    std::string answer;  // empty: the request fails
    std::string version;
  } cases[] = {
      {R"({"api_version":"v1"})", "v1"},
      {R"({"api_version":"0123456789abcdefXYZ"})", "0123456789abcde"},
      {R"({"api_version":1})", ""},
      {"{}", ""},
      {"not json", ""},
      {"", ""},
      // 4095 bytes still fit with the zero byte; 4096 do not.
      {R"({"api_version":"v1")" + padding.substr(0, 4095 - 20) + "}", "v1"},
      {R"({"api_version":"v1")" + padding.substr(0, 4096 - 20) + "}", ""},
      {R"({"api_version":"v1")" + padding + "}", ""},
  };
  configure(R"({"admin_token":"t"})");
  for (const auto& c : cases) {
    // An empty string in the table stands for a failed request, not for an answer of zero bytes.
    if (c.answer.empty())
      service_.fail(VERSION);
    else
      service_.answer(VERSION, c.answer);
    obtain();
    EXPECT_EQ(std::string(version_), c.version) << c.answer.size() << " " << c.answer.substr(0, 40);
    // Whatever happens to the version request, the port and token read from the file stay valid.
    EXPECT_EQ(port_, 13581);
    EXPECT_STREQ(token_, "t");
  }
}

TEST_F(ParametersTest, FileThatCannotBeLoadedLeavesEverythingEmptyAndSendsNothing) {
  // The order matters: the first pass needs the file to be absent, and the second writes one whose
  // JSON breaks off.
  for (bool present : {false, true}) {
    if (present) configure("{\"rest_port\": 4443,");
    obtain();
    EXPECT_EQ(port_, 0);
    EXPECT_STREQ(token_, "");
    EXPECT_STREQ(version_, "");
    EXPECT_TRUE(service_.requests().empty());
  }
  EXPECT_NE(errorLog().find("fopen on " + path_ + " failed"), std::string::npos);
}

// Whatever stands at the product's path: only a regular file of at most 1 MiB is read, and
// anything else gets one entry naming it and is taken as a file that cannot be opened.
TEST_F(ParametersTest, OnlyARegularFileWithinTheCapIsRead) {
  const size_t cap = 1 << 20;
  const std::string json = R"({"rest_port":8443,"admin_token":"t"})";
  const std::string notRegular = "not a regular file, not read: " + path_;
  const std::string tooLarge = "larger than 1048576 bytes, not read: " + path_;
  const struct {
    const char* kind;
    std::string entry;  // empty: the file is used
  } cases[] = {
      {"fifo", notRegular},
      {"folder", notRegular},
      {"sparse", tooLarge},
      {"at the cap", ""},
      {"one byte over", tooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The previous case may have left a file, a FIFO or a folder. One of the two calls removes it,
    // and the failure of the other is ignored.
    unlink(path_.c_str());
    rmdir(path_.c_str());
    const std::string kind = c.kind;
    // A writer holds the FIFO open, so that a reader that waits for its end blocks in the
    // read instead of the open, and a test of a reader that does not check fails, not hangs.
    int writer = -1;
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
      // On Linux, opening a FIFO for reading and writing does not wait for another party.
      writer = open(path_.c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(writer, 0);
    } else if (kind == "folder") {
      ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    } else if (kind == "sparse") {
      configure("");
      // Extends the empty file to 64 MiB without writing data, so the size alone has to cause the
      // refusal.
      ASSERT_EQ(truncate(path_.c_str(), 64 << 20), 0);
    } else {
      const size_t size = kind == "at the cap" ? cap : cap + 1;
      // Spaces before the closing brace bring the text to exactly the wanted size while it stays
      // valid JSON, so one byte over the cap is refused for its size and not its content.
      configure(json.substr(0, json.size() - 1) + std::string(size - json.size(), ' ') + "}");
    }
    // The error log grows across the cases, so the length before the call marks where this case's
    // entries begin.
    const size_t before = errorLog().size();
    service_.answer(VERSION, R"({"api_version":"v1"})");
    obtain();
    if (writer >= 0) close(writer);
    const std::string entries = errorLog().substr(before);
    if (c.entry.empty()) {
      EXPECT_EQ(port_, 8443);
      EXPECT_STREQ(token_, "t");
      EXPECT_EQ(entries, "");
    } else {
      EXPECT_EQ(port_, 0);
      EXPECT_STREQ(token_, "");
      EXPECT_STREQ(version_, "");
      EXPECT_TRUE(hasEntry("ERROR", c.entry)) << entries;
      // One line break means one entry: a refused file must not cause a second message from
      // opening or parsing it.
      EXPECT_EQ(std::count(entries.begin(), entries.end(), '\n'), 1) << entries;
    }
  }
  rmdir(path_.c_str());
  unlink(path_.c_str());
  // Of the five cases, only the file at the cap gets as far as the version request.
  EXPECT_EQ(service_.requests().size(), 1u);
}

// Nothing is answered, so each block ends in its failure line, and the next one still runs. The 29
// spaces fill the 11 letters of "Description" and "Destination" up to columns of 40.
TEST_F(ParametersTest, ConfigurationHeadingAndBlockOrder) {
  getQbxConfiguration(0, "tok", "v1");
  const std::string failure =
      "    failed to retrieve data - refer to the klv_errors.log for details\n\n";
  EXPECT_EQ(report(), "Configuration:      \n  Notification settings:\n" + failure +
                          "  Jobs:\n" + failure + "  Destinations:\n    Type                  Description" +
                          std::string(29, ' ') + "  Destination" + std::string(29, ' ') +
                          "  User Name\n" + failure);
  // One path per block, because each stops at its first failed request; the notifications block
  // therefore does not get to smtp.
  EXPECT_EQ(service_.paths(),
            (std::vector<std::string>{"/qbx/v1/notify/", "/qbx/v1/system/",
                                      "/qbx/v1/destination/"}));
  // Every block asks with the token header line and the 16384-byte answer.
  for (const auto& request : service_.requests()) {
    EXPECT_EQ(request.header, "Authorization: Token tok") << request.path;
    EXPECT_EQ(request.answerSize, qbx::ANSWER_SIZE) << request.path;
  }
}

}  // namespace
