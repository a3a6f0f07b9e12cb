#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errorlog.h"
#include "base/globals.h"
#include "support/test_support.h"

namespace {

// Captures what logError writes into an open error log.
class ErrorLogTest : public ::testing::Test {
 protected:
  std::string written() { return log_->text(); }
  // Starts every case of a table on an empty log.
  void restart() {
    log_.reset();
    log_ = std::make_unique<ErrorLogCapture>();
  }
  std::unique_ptr<ErrorLogCapture> log_ = std::make_unique<ErrorLogCapture>();
};

TEST_F(ErrorLogTest, EntryLayout) {
  struct Case {
    const char* module;
    unsigned line;
    status_t status;
    const char* tail;  // everything after the time stamp
  };
  const Case cases[] = {
      {"src/main", 42, STATUS_INFORMATION, " main             [   42] information          hello\n"},
      {"src/jsonparser", 7, STATUS_WARNING, " jsonparser       [    7] warning              hello\n"},
      {"src/averyveryverylongmodule", 123456, STATUS_ERROR,
       " averyveryverylon [123456] ERROR                hello\n"},
      {"plain", 1, STATUS_FATAL, " plain            [    1] FATAL                hello\n"},
      {"src/linux", 2, STATUS_DEBUG, " linux            [    2] debug                hello\n"},
      {"src/linux", 3, static_cast<status_t>(9), " linux            [    3] unknown              hello\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    restart();
    logError(c.module, c.line, c.status, "%s", "hello");
    std::string text = written();
    ASSERT_GE(text.size(), 19u);
    EXPECT_TRUE(std::regex_match(text.substr(0, 19),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(text.substr(19), c.tail);
  }
}

TEST_F(ErrorLogTest, MessageWithItsOwnLineBreakLeavesAnEmptyLine) {
  logError("src/main", 1, STATUS_ERROR, "mkdir on %s failed: %s\n", "/x", "No such file");
  std::string text = written();
  EXPECT_NE(text.find("mkdir on /x failed: No such file\n\n"), std::string::npos);
}

TEST_F(ErrorLogTest, PercentInAnArgumentIsShownAsTyped) {
  logError("src/main", 1, STATUS_INFORMATION, "%s", "command line: -i 100% %s %n ");
  EXPECT_NE(written().find("command line: -i 100% %s %n \n"), std::string::npos);
}

TEST(ErrorLogClosed, EntriesGoToStandardErrorWithTheShortName) {
  work::errorsOs = nullptr;
  ::testing::internal::CaptureStderr();
  logError("src/main", 1, STATUS_ERROR, "mkdir on %s failed: %s\n", "/var/opt/x", "Read-only");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "klv: mkdir on /var/opt/x failed: Read-only\n\n");
}

// Both logs are opened only as regular files of their own name: a link planted there is
// not written through, and the run ends as for any log that does not open.
TEST(LogsDeathTest, ALinkAtALogsNameEndsTheRunAndItsTargetStaysAsItIs) {
  TempFolder folder;
  mkdir((folder / "logs").c_str(), 0755);
  const std::string victim = folder / "victim";
  writeFile(victim, "precious\n", 0644);
  symlink(victim.c_str(), (folder / "logs/klv_errors.log").c_str());
  symlink(victim.c_str(), (folder / "logs/klv.log").c_str());
  char saved[sizeof work::outputFolder];
  memcpy(saved, work::outputFolder, sizeof saved);
  snprintf(work::outputFolder, sizeof work::outputFolder, "%s", folder.path().c_str());
  work::errorsOs = nullptr;
  const std::string refused = ": Too many levels of symbolic links";
  EXPECT_EXIT(enableErrorLogging(false, 0, nullptr), ::testing::ExitedWithCode(1),
              "klv: unable to open file " + folder.path() + "/logs/klv_errors.log" + refused);
  EXPECT_EXIT(enableErrorLogging(true, 0, nullptr), ::testing::ExitedWithCode(1),
              "klv: unable to open file " + folder.path() + "/logs/klv_errors.log" + refused);
  EXPECT_EXIT(enableLogging(), ::testing::ExitedWithCode(1),
              "klv: unable to open file " + folder.path() + "/logs/klv.log" + refused);
  memcpy(work::outputFolder, saved, sizeof saved);
  EXPECT_EQ(readFile(victim), "precious\n");
}

}  // namespace

// Outside text keeps its tabs and printable bytes; every other control character is shown
// escaped, so it can neither end an entry nor reach a terminal as a sequence.
TEST(OutsideText, EscapesControlCharactersButTheTab) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb", "a\tb"},
      {"one\ntwo", "one\\ntwo"},
      {"cr\r\nlf", "cr\\x0d\\nlf"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(outsideText(c.text), c.shown) << c.text;
  EXPECT_EQ(outsideText(nullptr), "(null)");
  std::string commandLine;
  appendEscaped(commandLine, "a\tb");
  EXPECT_EQ(commandLine, "a\\tb");
}

// A line of another program's output keeps the one line break that ends it (the entry's
// empty line after it); every other control character is escaped as in outside text.
TEST(OutsideText, LineKeepsOnlyItsOwnEndingLineBreak) {
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"sdb 2 errors\n", "sdb 2 errors\n"},
      {"no line break", "no line break"},
      {"tab\tkept\n", "tab\tkept\n"},
      {"crlf\r\n", "crlf\\x0d\n"},
      {"two\nlines\n", "two\\nlines\n"},
      {"error \x1b[31mred\x1b[0m\n", "error \\x1b[31mred\\x1b[0m\n"},
      {"\n", "\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(outsideLine(c.line), c.shown) << c.line;
  EXPECT_EQ(outsideLine(nullptr), "(null)");
}
