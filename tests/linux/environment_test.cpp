#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "linux/capture.h"
#include "linux/environment.h"

namespace {

using testing_support::SurveyTest;

class EnvironmentTest : public SurveyTest {};

const std::string BANNER = std::string(80, '-') + "\nENVIRONMENT\n\n";

TEST_F(EnvironmentTest, ListingIsCopiedWithUrlPasswordsMasked) {
  struct Case {
    const char* name;
    std::string output;
    std::string copied;
  };
  // A proxy line whose password straddles the end of the first 1023-byte piece.
  const std::string padding = "X=" + std::string(1005, 'p') + " http_proxy=http://";
  const std::string straddling = padding + "bob:Secret99@proxy:3128\n";
  const std::string masked = padding + "bob:***@proxy:3128\n";
  const Case cases[] = {
      {"nothing", "", ""},
      {"plain and proxy lines",
       "HOME=/root\nhttp_proxy=http://alice:s3cret@proxy.example:3128/\n"
       "no_proxy=localhost,127.0.0.1\n",
       "  HOME=/root\n  http_proxy=http://alice:***@proxy.example:3128/\n"
       "  no_proxy=localhost,127.0.0.1\n"},
      {"last line unterminated", "LANG=C.UTF-8\nSHLVL=1", "  LANG=C.UTF-8\n  SHLVL=1"},
      // No error-line filter in this listing.
      {"error lines are copied", "LAST_ERROR=disk error\n", "  LAST_ERROR=disk error\n"},
      {"password on the piece boundary", straddling,
       "  " + masked.substr(0, 1023) + "  " + masked.substr(1023)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.setCommandOutput("printenv", c.output);
    const size_t before = report().size();
    enumerateEnvironment();
    EXPECT_EQ(report().substr(before), BANNER + c.copied + "\n");
  }
  EXPECT_EQ(errorLog().find("ERROR"), std::string::npos);
  EXPECT_EQ(report().find("s3cret"), std::string::npos);
  EXPECT_EQ(report().find("Secret99"), std::string::npos);
  EXPECT_TRUE(hasEntry("information", "ENVIRONMENT section commenced\n"));
  EXPECT_TRUE(hasEntry("information", "ENVIRONMENT section completed\n"));
}

TEST_F(EnvironmentTest, KeepsSecretsOutsideUrlsAsTheyAreOnPurpose) {
  fake_.setCommandOutput("printenv", "API_TOKEN=abc123\nDB_PASSWORD=hunter2\n");
  enumerateEnvironment();
  EXPECT_EQ(report(), BANNER + "  API_TOKEN=abc123\n  DB_PASSWORD=hunter2\n\n");
}

TEST_F(EnvironmentTest, StopsAfterTheBannerWhenPrintenvCannotStart) {
  fake_.failCommand("printenv", EAGAIN);
  enumerateEnvironment();
  EXPECT_EQ(fake_.startedCommands, std::vector<std::string>{"printenv"});
  EXPECT_EQ(report(), BANNER);
  expectStoppedByStartFailure("printenv", EAGAIN);
}

}  // namespace
