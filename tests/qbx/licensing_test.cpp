// The licence block on the answers of a fake REST service.
#include <gtest/gtest.h>

#include <string>

#include "qbx/blocks.h"
#include "qbx/fake_service.h"

namespace {

using testing_support::pad;

// The label column is 18 wide with two spaces on either side, so for the labels used here the
// value starts after 2 + 18 + 2 = 22 characters.
std::string item(const std::string& label, const std::string& value) {
  return "  " + pad(label, 18) + "  " + value + "\n";
}

// The heading is filled up to 20 characters, so the spaces before its line break count in the
// exact comparisons below.
const std::string HEADING = pad("License:", 20) + "\n";
const std::string FAILURE =
    "  failed to retrieve data - refer to the klv_errors.log for details\n\n";
const char* VERSION = "/qbx/version/";
const char* LICENSE = "/qbx/v1/license/";

// Tests store canned answers by path in service_, run getQbxLicensing and compare the text it
// wrote. Tests with one run read it through report(); the loops over cases point work::logOs at a
// stream of their own instead.
class LicensingTest : public testing_support::QbxBlockTest {
 protected:
  // Both answers have to be stored before the call, because the block asks for the version and the
  // licence within that one call.
  std::string run(const std::string& version, const std::string& license) {
    service_.answer(VERSION, version);
    service_.answer(LICENSE, license);
    getQbxLicensing(13581, "tok", "v1");
    return report();
  }
  // Builds the closing part of the block, from its heading to the blank line. RemoteAccessStates
  // relies on nothing being written after it.
  static std::string remote(const std::string& enabled) {
    return pad("Remote access:", 20) + "\n" + item("Enabled:", enabled) + "\n";
  }
};

// The company holds "%s" to show that service text is printed literally and not used as a format
// string.
TEST_F(LicensingTest, FullAnswerWithEveryLine) {
  const std::string text =
      run(R"({"api_version":"v1","socket":"eth0","remote_enabled":true})",
          R"({"user":"Ann Smith","company":"Acme %s Ltd","status":0,"trial":false,)"
          R"("call_home":1,"product_key":"PK-SECRET-1234"})");
  EXPECT_EQ(text, HEADING + item("Name:", "Ann Smith") + item("Organisation:", "Acme %s Ltd") +
                      item("License status:", "active") + item("License type:", "MSP") + "\n" +
                      remote("yes, on interface eth0"));
  // The exact comparison above covers this already, but the separate check keeps the rule that the
  // product key stays out of the report, even if the expected text is changed.
  EXPECT_EQ(text.find("PK-SECRET"), std::string::npos);
  // An ASSERT, because with no requests the loop below would pass without checking anything.
  ASSERT_EQ(service_.requests().size(), 2u);
  for (const auto& request : service_.requests()) {
    EXPECT_TRUE(request.hasHeader);
    EXPECT_EQ(request.header, "Authorization: Token tok");
    EXPECT_EQ(request.answerSize, qbx::ANSWER_SIZE);
    EXPECT_EQ(request.port, 13581);
  }
  EXPECT_EQ(service_.paths(), (std::vector<std::string>{VERSION, LICENSE}));
  EXPECT_EQ(errorLog(), "");
}

// Of the numbers tried, 0, 3 and 4 are shown as words, while 2 and -7 appear as plain numbers.
TEST_F(LicensingTest, StatusTexts) {
  const struct {
    const char* member;
    const char* shown;
  } cases[] = {
      {"", "active"},           // absent reads as 0
      {R"("status":0,)", "active"},
      {R"("status":3,)", "unlicensed"},
      {R"("status":4,)", "EXPIRED"},
      {R"("status":2,)", "2"},
      {R"("status":-7,)", "-7"},
      {R"("status":"4",)", "active"},  // a string reads as 0
  };
  for (const auto& c : cases) {
    // A fresh stream per case keeps the search below from finding a line that an earlier case
    // wrote.
    testing_support::MemoryStream log;
    work::logOs = log.stream();
    service_.answer(VERSION, "{}");
    // The member brings its own trailing comma, so the empty case still gives valid JSON:
    // {"user":"u"}.
    service_.answer(LICENSE, std::string("{") + c.member + R"("user":"u"})");
    getQbxLicensing(1, "", "v1");
    EXPECT_NE(log.text().find(item("License status:", c.shown)), std::string::npos)
        << c.member << "\n" << log.text();
  }
}

// A true trial wins over call_home, as the first row shows. Without a trial, call_home has to be
// exactly 1 for "MSP"; 2 gives "perpetual", and so do the string values of the last row.
TEST_F(LicensingTest, LicenseTypes) {
  const struct {
    const char* members;
    const char* shown;
  } cases[] = {
      {R"("trial":true,"days_left":12,"call_home":1)", "trial (12 days remaining)"},
      {R"("trial":true)", "trial (0 days remaining)"},
      {R"("trial":false,"call_home":1)", "MSP"},
      {R"("call_home":1)", "MSP"},
      {R"("trial":false,"call_home":0)", "perpetual"},
      {R"("trial":false,"call_home":2)", "perpetual"},
      {R"("trial":false)", "perpetual"},
      {R"("trial":"true","call_home":"1")", "perpetual"},
  };
  for (const auto& c : cases) {
    testing_support::MemoryStream log;
    work::logOs = log.stream();
    service_.answer(VERSION, "{}");
    service_.answer(LICENSE, std::string("{") + c.members + "}");
    getQbxLicensing(1, "", "v1");
    // The added line break requires a blank line right after the type, which separates it from the
    // remote access part.
    EXPECT_NE(log.text().find(item("License type:", c.shown) + "\n"), std::string::npos)
        << c.members << "\n" << log.text();
  }
}

TEST_F(LicensingTest, RemoteAccessStates) {
  const std::string socket70(70, 's');
  // Only a JSON true switches the state to "yes"; the string "true" does not. The interface is
  // named in the "yes" case alone, cut to 63 characters, so 70 become 63.
  const struct {
    std::string version;
    std::string shown;
  } cases[] = {
      {R"({"remote_enabled":true,"socket":"ens192"})", "yes, on interface ens192"},
      {R"({"remote_enabled":true,"socket":""})", "yes, on interface "},
      {R"({"remote_enabled":true})", "yes, on interface "},
      {R"({"remote_enabled":true,"socket":")" + socket70 + "\"}",
       "yes, on interface " + socket70.substr(0, 63)},
      {R"({"remote_enabled":false,"socket":"eth0"})", "no"},
      {R"({"remote_enabled":"true","socket":"eth0"})", "no"},
      {R"({"socket":"eth0"})", "no"},
      {"not json at all", "no"},  // the block goes on without a failure line
  };
  for (const auto& c : cases) {
    testing_support::MemoryStream log;
    work::logOs = log.stream();
    service_.answer(VERSION, c.version);
    service_.answer(LICENSE, R"({"user":"Ann"})");
    getQbxLicensing(1, "", "v1");
    const std::string text = log.text();
    // Compares the end of the text. The size test has to come first: for a shorter text the
    // unsigned subtraction would wrap, and compare throws when its start lies past the end.
    EXPECT_TRUE(text.size() >= remote(c.shown).size() &&
                text.compare(text.size() - remote(c.shown).size(), std::string::npos,
                             remote(c.shown)) == 0)
        << c.version << "\n" << text;
    EXPECT_NE(text.find(item("Name:", "Ann")), std::string::npos);
  }
}

TEST_F(LicensingTest, FailedVersionRequestEndsTheBlockBeforeTheLicenseRequest) {
  // The licence answer is there on purpose: its path missing from the list below then means that
  // it was not asked for.
  service_.answer(LICENSE, R"({"user":"Ann"})");
  getQbxLicensing(13581, "tok", "v1");
  EXPECT_EQ(report(), HEADING + FAILURE);
  EXPECT_EQ(service_.paths(), std::vector<std::string>{VERSION});
}

// The version answer says that remote access is on, yet nothing of it is shown, because the
// failure line ends the block.
TEST_F(LicensingTest, FailedLicenseRequestGivesTheFailureLineAndNoRemoteAccess) {
  service_.answer(VERSION, R"({"remote_enabled":true,"socket":"eth0"})");
  getQbxLicensing(13581, "tok", "v1");
  EXPECT_EQ(report(), HEADING + FAILURE);
  EXPECT_EQ(service_.paths(), (std::vector<std::string>{VERSION, LICENSE}));
}

// The licence text lacks its closing brace. Unlike a failed request, this keeps the layout and
// puts a dash in each value, even for remote access, whose own answer was readable.
TEST_F(LicensingTest, LicenseAnswerThatDoesNotParseGivesDashLines) {
  const std::string text = run(R"({"remote_enabled":true,"socket":"eth0"})",
                               R"({"user":"Ann","product_key":"PK-SECRET-1234")");
  EXPECT_EQ(text, HEADING + item("Name:", "-") + item("Organisation:", "-") +
                      item("License status:", "-") + item("License type:", "-") + "\n" +
                      remote("-"));
  // A parse error must not carry the answer's text, and with it the product key, into the error
  // log.
  EXPECT_EQ(errorLog().find("PK-SECRET"), std::string::npos);
}

TEST_F(LicensingTest, EmptyApiVersionGivesTheDoubledSlash) {
  service_.answer(VERSION, "{}");
  // The empty version leaves nothing between two slashes, so the answer has to be stored under the
  // doubled form to be found.
  service_.answer("/qbx//license/", R"({"user":"Ann"})");
  getQbxLicensing(13581, "tok", "");
  EXPECT_EQ(service_.requests().back().url, "https://localhost:13581/qbx//license/");
  EXPECT_NE(report().find(item("Name:", "Ann")), std::string::npos);
}

}  // namespace
