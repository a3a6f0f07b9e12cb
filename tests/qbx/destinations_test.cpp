// The destinations block on the answers of a fake REST service.
#include <gtest/gtest.h>

#include <string>

#include "qbx/blocks.h"
#include "qbx/fake_service.h"

namespace {

using testing_support::pad;

const std::string HEAD = "  Destinations:\n    " + pad("Type", 20) + "  " + pad("Description", 40) +
                         "  " + pad("Destination", 40) + "  User Name\n";
const std::string FAILURE =
    "    failed to retrieve data - refer to the klv_errors.log for details\n\n";
const char* DESTINATION = "/qbx/v1/destination/";

std::string row(const std::string& type, const std::string& name, char mark,
                const std::string& path, const std::string& user) {
  return "    " + pad(type, 20) + "  " + pad(name, 40) + " " + mark + pad(path, 40) + "  " + user +
         "\n";
}

class DestinationsTest : public testing_support::QbxBlockTest {
 protected:
  std::string run(const std::string& answer) {
    service_.answer(DESTINATION, answer);
    getQbxConfigurationDestinations(13581, "tok", "v1");
    return report();
  }
};

TEST_F(DestinationsTest, EachStoreType) {
  EXPECT_EQ(
      run(R"([{"store_type":0,"name":"Local","path":"/backups","username":"root","is_default":true},)"
          R"({"store_type":1,"name":"Share","path":"\\\\nas\\qbx","username":"svc"},)"
          R"({"store_type":2,"name":"Cloud","path":"s3://bucket","username":"key"},)"
          R"({"name":"Plain","path":"/b"},)"
          R"({"store_type":"1","name":"Text type","path":"/c","username":"u"}])"),
      HEAD + row("Local Volume", "Local", '*', "/backups", "") +
          row("Network Share", "Share", ' ', "\\\\nas\\qbx", "svc") +
          row("unknown", "Cloud", ' ', "s3://bucket", "") + row("Local Volume", "Plain", ' ', "/b", "") +
          row("Local Volume", "Text type", ' ', "/c", "") + "\n");
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].header, "Authorization: Token tok");
  EXPECT_EQ(errorLog(), "");
}

TEST_F(DestinationsTest, OnlyTheLiteralTrueMarksTheDefault) {
  EXPECT_EQ(run(R"([{"name":"a","is_default":"true"},{"name":"b","is_default":1},)"
                R"({"name":"c","is_default":true},{"name":"c","is_default":false}])"),
            HEAD + row("Local Volume", "a", ' ', "", "") + row("Local Volume", "b", ' ', "", "") +
                row("Local Volume", "c", '*', "", "") + row("Local Volume", "c", ' ', "", "") +
                "\n");
}

TEST_F(DestinationsTest, PolicySuffixAndTheCutAt255) {
  const std::string name250(250, 'n');
  const std::string long300(300, 'p');
  EXPECT_EQ(run(R"([{"name":"Managed","policy":"p1"},{"name":"Own","policy":""},)"
                R"({"name":")" + name250 + R"(","policy":"x"},)"
                R"({"name":"L","path":")" + long300 + R"(","store_type":1,"username":")" +
                long300 + R"("}])"),
            HEAD + row("Local Volume", "Managed (Overmoor Policy)", ' ', "", "") +
                row("Local Volume", "Own", ' ', "", "") +
                row("Local Volume", (name250 + " (Overmoor Policy)").substr(0, 255), ' ', "", "") +
                row("Network Share", "L", ' ', long300.substr(0, 255), long300.substr(0, 255)) +
                "\n");
}

TEST_F(DestinationsTest, ShareAddressPasswordIsMasked) {
  const std::string text = run(
      R"([{"store_type":1,"name":"NAS","path":"smb://backup:S3cr3t-pw@nas/qbx","username":"backup"},)"
      R"({"store_type":1,"name":"NAS2","path":"smb://nas2/qbx","username":"u"}])");
  EXPECT_EQ(text, HEAD + row("Network Share", "NAS", ' ', "smb://backup:***@nas/qbx", "backup") +
                      row("Network Share", "NAS2", ' ', "smb://nas2/qbx", "u") + "\n");
  EXPECT_EQ(text.find("S3cr3t"), std::string::npos);
}

// A password that reaches past the 255 kept characters: cut first, its at sign would be
// gone and the masking would find no user information.
TEST_F(DestinationsTest, LongShareAddressIsMaskedBeforeTheCut) {
  const std::string password(260, 'S');
  const std::string address = "smb://backup:" + password + "@nas/" + std::string(300, 'd');
  const std::string text =
      run(R"([{"store_type":1,"name":"NAS","path":")" + address + R"(","username":"backup"}])");
  EXPECT_EQ(text.find("SSSS"), std::string::npos);
  EXPECT_EQ(text, HEAD + row("Network Share", "NAS", ' ',
                             ("smb://backup:***@nas/" + std::string(300, 'd')).substr(0, 255),
                             "backup") +
                      "\n");
}

TEST_F(DestinationsTest, AnswersWithoutRows) {
  for (const char* answer : {"[]", "{}", R"({"store_type":1,"name":"x"})", "[1,\"a\"]"}) {
    testing_support::MemoryStream log;
    work::logOs = log.stream();
    service_.answer(DESTINATION, answer);
    getQbxConfigurationDestinations(1, "", "v1");
    const std::string expected =
        std::string(answer) == "[1,\"a\"]"
            ? HEAD + row("Local Volume", "", ' ', "", "") + row("Local Volume", "", ' ', "", "") + "\n"
            : HEAD + "\n";
    EXPECT_EQ(log.text(), expected) << answer;
  }
}

TEST_F(DestinationsTest, FailureLines) {
  EXPECT_EQ(run("[{\"name\":"), HEAD + FAILURE);  // does not parse
  testing_support::MemoryStream log;
  work::logOs = log.stream();
  service_.fail(DESTINATION);
  getQbxConfigurationDestinations(0, "tok", "v1");
  EXPECT_EQ(log.text(), HEAD + FAILURE);
  EXPECT_EQ(service_.requests().back().url, "https://localhost:0/qbx/v1/destination/");
}

TEST_F(DestinationsTest, TextsAreNeverFormats) {
  EXPECT_EQ(run(R"([{"store_type":1,"name":"%s%n","path":"%d%%","username":"%x"}])"),
            HEAD + row("Network Share", "%s%n", ' ', "%d%%", "%x") + "\n");
}

}  // namespace
