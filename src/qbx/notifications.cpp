// The notifications block: e-mail and text-message notification from the notify resource,
// the mail server from the smtp resource.
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/nls.h"
#include "jsonparser/json_document.h"
#include "linux/section.h"
#include "qbx/blocks.h"
#include "qbx/expression.h"
#include "qbx/rest.h"

namespace {

constexpr size_t PATH_SIZE = 256;

// The event marks: 'X' for a code that occurs at least once in the option array.
struct EventMarks {
  char finished = ' ';  // 2
  char failure = ' ';   // 3
  char daily = ' ';     // 100
  char weekly = ' ';    // 105
  char monthly = ' ';   // 110
};

EventMarks readMarks(JsonDocument& notify, const char* array, const char* elementFormat) {
  EventMarks marks;
  const int64_t size = notify.getArraySize(array);
  for (int64_t i = 0; i < size; ++i) {
    char path[PATH_SIZE] = {0};
    snprintf(path, sizeof path, elementFormat, static_cast<int>(i));
    switch (notify.getValue<int>(path)) {
      case 2: marks.finished = 'X'; break;
      case 3: marks.failure = 'X'; break;
      case 100: marks.daily = 'X'; break;
      case 105: marks.weekly = 'X'; break;
      case 110: marks.monthly = 'X'; break;
      default: break;
    }
  }
  return marks;
}

void writeEmail(JsonDocument& notify) {
  const char* subject = notify.getValue<char*>("notify_subj");
  survey::report("         %-30s  %s\n", _("Send email to:"), notify.getValue<char*>("notify_email"));
  survey::report("         %-30s  %s\n", _("Prefix email subject with:"), subject);
  // The body line shows the subject prefix again: the resource has no member of its own
  // for it that this block reads.
  survey::report("         %-30s  %s\n\n", _("Prefix email body with:"), subject);
  const EventMarks marks = readMarks(notify, "email_options", "email_options[%d]");
  survey::report("         [%c]  %-20s    [%c]  %s\n", marks.finished, _("On backup finished"),
                 marks.daily, _("Daily reports"));
  survey::report("         [%c]  %-20s    [%c]  %s\n", marks.failure, _("On backup failure"),
                 marks.weekly, _("Weekly reports"));
  survey::report("              %-20s    [%c]  %s\n", "", marks.monthly, _("Monthly reports"));
}

void writeSms(JsonDocument& notify) {
  survey::report("         %-20s  %s\n\n", _("SMS gateway:"), notify.getValue<char*>("notify_sms"));
  const EventMarks marks = readMarks(notify, "sms_options", "sms_options[%d]");
  survey::report("         [%c]  %-20s\n", marks.finished, _("On backup finished"));
  survey::report("         [%c]  %-20s\n", marks.failure, _("On backup failure"));
}

const char* connectionSecurity(JsonDocument& smtp) {
  if (smtp.getValue<bool>("tls")) return "TLS";
  if (smtp.getValue<bool>("ssl")) return "SSL";
  return "none";
}

}  // namespace

void getQbxConfigurationNotifications(int port, const char* token, const char* apiVersion) {
  survey::report("  %s\n", _("Notification settings:"));

  JsonDocument notify;
  if (qbx::requestResource(qbx::NOTIFY_PATH, port, token, apiVersion, notify) !=
      qbx::RestResult::OK) {
    qbx::writeConfigurationFailure();
    return;
  }
  // The smtp resource is asked for whether or not e-mail notification is on, and its
  // failure leaves the whole block at its failure line.
  std::unique_ptr<char[]> smtpText(new char[qbx::ANSWER_SIZE]);
  if (!qbx::fetchResource(qbx::SMTP_PATH, port, token, apiVersion, smtpText.get(),
                          qbx::ANSWER_SIZE)) {
    qbx::writeConfigurationFailure();
    return;
  }

  const bool emailActive = notify.getValue<bool>("email_active");
  survey::report("    [%s]  %s\n", qbx::tick(emailActive), _("Notify using email (SMTP)"));
  if (emailActive) writeEmail(notify);
  survey::report("\n");

  const bool smsActive = notify.getValue<bool>("sms_active");
  survey::report("    [%s]  %s\n", qbx::tick(smsActive), _("Notify using text messaging (SMS)"));
  if (smsActive) writeSms(notify);
  survey::report("\n");

  // With e-mail notification off the smtp answer is not even parsed.
  if (!emailActive) return;
  survey::report("    %s\n", _("SMTP settings:"));
  JsonDocument smtp;
  if (smtp.loadDocument(smtpText.get(), strlen(smtpText.get())) != 0) {
    qbx::writeConfigurationFailure();
    return;
  }
  survey::report("      %-20s  %s:%d\n", _("Hostname:"), smtp.getValue<char*>("address"),
                 smtp.getValue<int>("port"));
  survey::report("      %-20s  %s\n", _("Username:"), smtp.getValue<char*>("username"));
  survey::report("      %-20s  %s\n", _("From email address:"), smtp.getValue<char*>("from_email"));
  survey::report("      %-20s  %s\n", _("Connection security:"), connectionSecurity(smtp));
  survey::report("\n");
}
