// The notifications block on the answers of a fake REST service.
#include <gtest/gtest.h>

#include <string>

#include "qbx/blocks.h"
#include "qbx/fake_service.h"

namespace {

using testing_support::pad;

const std::string HEADING = "  Notification settings:\n";
const std::string FAILURE =
    "    failed to retrieve data - refer to the klv_errors.log for details\n\n";
const char* NOTIFY = "/qbx/v1/notify/";
const char* SMTP = "/qbx/v1/smtp/";

// The arguments follow the printed order, row by row. The last row has no left cell, so 14 + 20
// spaces stand in for it: 9 of indent, 5 for "[X]  " and 20 for the label. That puts the monthly
// mark under the daily and weekly ones.
std::string grid(char finished, char daily, char failure, char weekly, char monthly) {
  return std::string("         [") + finished + "]  " + pad("On backup finished", 20) + "    [" +
         daily + "]  Daily reports\n" + "         [" + failure + "]  " +
         pad("On backup failure", 20) + "    [" + weekly + "]  Weekly reports\n" +
         std::string(14 + 20, ' ') + "    [" + monthly + "]  Monthly reports\n";
}

// The subject is used for both prefix lines, since the block prints the same member twice. The
// closing blank line separates these lines from the option grid.
std::string emailLines(const std::string& to, const std::string& subject) {
  return "         " + pad("Send email to:", 30) + "  " + to + "\n" + "         " +
         pad("Prefix email subject with:", 30) + "  " + subject + "\n" + "         " +
         pad("Prefix email body with:", 30) + "  " + subject + "\n\n";
}

// The "off" line brings its own blank line, while EMAIL_ON has none because the address and prefix
// lines follow it directly.
const std::string EMAIL_OFF = "    [ ]  Notify using email (SMTP)\n\n";
const std::string EMAIL_ON = "    [X]  Notify using email (SMTP)\n";
const std::string SMS_OFF = "    [ ]  Notify using text messaging (SMS)\n\n";

// The host argument is the finished "address:port" text, such as "m:25", so callers also spell out
// the port expected for a missing or wrong value.
std::string smtpLines(const std::string& host, const std::string& user, const std::string& from,
                      const std::string& security) {
  return "    SMTP settings:\n      " + pad("Hostname:", 20) + "  " + host + "\n      " +
         pad("Username:", 20) + "  " + user + "\n      " + pad("From email address:", 20) +
         "  " + from + "\n      " + pad("Connection security:", 20) + "  " + security + "\n\n";
}

// Tests store the notify and smtp answers, run the block once and compare its text. The block asks
// for notify first and for smtp only after a readable notify answer, then writes the e-mail part,
// the SMS part and, with e-mail on, the mail server.
class NotificationsTest : public testing_support::QbxBlockTest {
 protected:
  // The default smtp answer is an empty object and not a missing one, because a failed smtp
  // request would replace the whole block with the failure line.
  std::string run(const std::string& notify, const std::string& smtp = "{}") {
    service_.answer(NOTIFY, notify);
    service_.answer(SMTP, smtp);
    getQbxConfigurationNotifications(13581, "tok", "v1");
    return report();
  }
};

// Options 2, 105 and 110 mark finished, weekly and monthly, and SMS option 3 marks failure. The
// "%d" in the subject must come out literally. As the whole text is compared, the test also shows
// that the smtp password and the notify_body text are not printed.
TEST_F(NotificationsTest, EmailAndSmsOnWithTheMailServer) {
  const std::string text = run(
      R"({"email_active":true,"notify_email":"ops@example.com","notify_subj":"[QBX %d]",)"
      R"("notify_body":"never shown","email_options":[2,105,110],"sms_active":true,)"
      R"("notify_sms":"sms.example.com","sms_options":[3]})",
      R"({"address":"mail.example.com","port":587,"username":"mailer","from_email":"qbx@x",)"
      R"("tls":false,"ssl":true,"password":"smtp-pw"})");
  EXPECT_EQ(text, HEADING + EMAIL_ON + emailLines("ops@example.com", "[QBX %d]") +
                      grid('X', ' ', ' ', 'X', 'X') + "\n" +
                      "    [X]  Notify using text messaging (SMS)\n" + "         " +
                      pad("SMS gateway:", 20) + "  sms.example.com\n\n" + "         [ ]  " +
                      pad("On backup finished", 20) + "\n" + "         [X]  " +
                      pad("On backup failure", 20) + "\n" + "\n" +
                      smtpLines("mail.example.com:587", "mailer", "qbx@x", "SSL"));
  EXPECT_EQ(service_.paths(), (std::vector<std::string>{NOTIFY, SMTP}));
  for (const auto& request : service_.requests())
    EXPECT_EQ(request.header, "Authorization: Token tok");
  EXPECT_EQ(errorLog(), "");
}

TEST_F(NotificationsTest, BodyPrefixLineShowsTheSubjectMemberAgainOnPurpose) {
  const std::string text =
      run(R"({"email_active":true,"notify_subj":"SUBJ","notify_body":"BODY"})");
  EXPECT_NE(text.find(pad("Prefix email body with:", 30) + "  SUBJ\n"), std::string::npos);
  EXPECT_EQ(text.find("BODY"), std::string::npos);
}

// The codes are 2 finished, 3 failure, 100 daily, 105 weekly and 110 monthly. Order and duplicates
// make no difference, and an unknown code such as 7 is ignored. An element must be a JSON integer,
// so "2", 3.0 and true mark nothing, and neither does a value that is not an array.
TEST_F(NotificationsTest, EmailOptionMarks) {
  const struct {
    const char* options;
    // This member shares its name with the helper, but hides it only inside the struct; the rows
    // below still call the function.
    std::string grid;
  } cases[] = {
      {R"("email_options":[2,105,110])", grid('X', ' ', ' ', 'X', 'X')},
      {R"("email_options":[7,100])", grid(' ', 'X', ' ', ' ', ' ')},
      {R"("email_options":[2,2])", grid('X', ' ', ' ', ' ', ' ')},
      {R"("email_options":[110,105,100,3,2])", grid('X', 'X', 'X', 'X', 'X')},
      {R"("email_options":["2",3.0,true])", grid(' ', ' ', ' ', ' ', ' ')},
      {R"("email_options":2)", grid(' ', ' ', ' ', ' ', ' ')},
      {R"("email_options":{"a":2})", grid(' ', ' ', ' ', ' ', ' ')},
      {R"("x":0)", grid(' ', ' ', ' ', ' ', ' ')},
  };
  for (const auto& c : cases) {
    testing_support::MemoryStream log;
    work::logOs = log.stream();
    service_.answer(NOTIFY, std::string(R"({"email_active":true,)") + c.options + "}");
    service_.answer(SMTP, "{}");
    getQbxConfigurationNotifications(1, "", "v1");
    // The e-mail lines in front and the line break behind tie the grid to its place, so stray text
    // between the parts would fail the case.
    EXPECT_NE(log.text().find(emailLines("", "") + c.grid + "\n"), std::string::npos)
        << c.options << "\n" << log.text();
  }
}

// The SMS part has marks for 2 and 3 only; 100, which marks daily reports for e-mail, leaves both
// boxes blank here.
TEST_F(NotificationsTest, SmsOptionMarks) {
  const struct {
    const char* options;
    char finished, failure;
  } cases[] = {
      {"[2,3]", 'X', 'X'}, {"[3]", ' ', 'X'}, {"[100]", ' ', ' '}, {"[]", ' ', ' '},
      {"\"2\"", ' ', ' '},
  };
  for (const auto& c : cases) {
    testing_support::MemoryStream log;
    work::logOs = log.stream();
    service_.answer(NOTIFY, std::string(R"({"sms_active":true,"notify_sms":"gw","sms_options":)") +
                                c.options + "}");
    service_.answer(SMTP, "{}");
    getQbxConfigurationNotifications(1, "", "v1");
    // The full comparison also shows that the mail server is left out when just SMS is on,
    // although its answer was stored.
    EXPECT_EQ(log.text(), HEADING + EMAIL_OFF + "    [X]  Notify using text messaging (SMS)\n" +
                              "         " + pad("SMS gateway:", 20) + "  gw\n\n" +
                              "         [" + c.finished + "]  " + pad("On backup finished", 20) +
                              "\n" + "         [" + c.failure + "]  " +
                              pad("On backup failure", 20) + "\n\n")
        << c.options;
  }
}

// The smtp answer is not JSON, yet no failure line appears: with e-mail off its content has no
// effect on the report. The stored address is not shown either.
TEST_F(NotificationsTest, BothOffWritesTwoBlankLinesAndNoSmtpPart) {
  EXPECT_EQ(run(R"({"email_active":false,"sms_active":false,"notify_email":"a@b"})",
                "not json"),
            HEADING + EMAIL_OFF + SMS_OFF);
  // Asked for even with e-mail off.
  EXPECT_EQ(service_.paths(), (std::vector<std::string>{NOTIFY, SMTP}));
}

// Not even the SMS line is written, although notify was answered, so the block must hold back its
// output until the smtp request has succeeded.
TEST_F(NotificationsTest, SmtpRequestFailureBlanksTheWholeBlockEvenWithEmailOffOnPurpose) {
  service_.answer(NOTIFY, R"({"email_active":false,"sms_active":true,"notify_sms":"gw"})");
  getQbxConfigurationNotifications(13581, "tok", "v1");
  EXPECT_EQ(report(), HEADING + FAILURE);
  EXPECT_EQ(service_.paths(), (std::vector<std::string>{NOTIFY, SMTP}));
}

TEST_F(NotificationsTest, NotifyFailures) {
  // Not answered: no smtp request.
  getQbxConfigurationNotifications(13581, "tok", "v1");
  EXPECT_EQ(report(), HEADING + FAILURE);
  EXPECT_EQ(service_.paths(), std::vector<std::string>{NOTIFY});
}

// The closing brace is missing. An smtp answer is stored, so its absence from the paths shows that
// notify is parsed before smtp is requested.
TEST_F(NotificationsTest, NotifyAnswerThatDoesNotParse) {
  EXPECT_EQ(run("{\"email_active\":true", "{}"), HEADING + FAILURE);
  EXPECT_EQ(service_.paths(), std::vector<std::string>{NOTIFY});
}

// Here the request succeeds and only its text is unreadable, so the parts taken from notify stay
// in the report and the failure line comes under the SMTP heading.
TEST_F(NotificationsTest, SmtpAnswerThatDoesNotParseWithEmailOn) {
  EXPECT_EQ(run(R"({"email_active":true})", "<html>"),
            HEADING + EMAIL_ON + emailLines("", "") + grid(' ', ' ', ' ', ' ', ' ') + "\n" +
                SMS_OFF + "    SMTP settings:\n" + FAILURE);
}

// When both flags are true, TLS wins over SSL. A port that is missing or a string reads as 0, and
// the colon is written even without an address, which gives ":0" for an empty object.
TEST_F(NotificationsTest, ConnectionSecurityAndHostLine) {
  const struct {
    const char* smtp;
    const char* host;
    const char* security;
  } cases[] = {
      {R"({"address":"m","port":25,"tls":true,"ssl":true})", "m:25", "TLS"},
      {R"({"address":"m","port":465,"ssl":true})", "m:465", "SSL"},
      {R"({"address":"m","tls":false,"ssl":false})", "m:0", "none"},
      {R"({"address":"m","port":"25","tls":"true"})", "m:0", "none"},
      {"{}", ":0", "none"},
  };
  for (const auto& c : cases) {
    testing_support::MemoryStream log;
    work::logOs = log.stream();
    service_.answer(NOTIFY, R"({"email_active":true})");
    service_.answer(SMTP, c.smtp);
    getQbxConfigurationNotifications(1, "", "v1");
    EXPECT_NE(log.text().find(smtpLines(c.host, "", "", c.security)), std::string::npos)
        << c.smtp << "\n" << log.text();
  }
}

}  // namespace
