#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "linux/capture.h"
#include "linux/section.h"

namespace {

using testing_support::SurveyTest;

class SectionTest : public SurveyTest {
 protected:
  // Starts a canned command and copies it with the given options.
  void copyCanned(const std::string& output, unsigned options = survey::COPY_PLAIN,
                  size_t size = survey::PIECE_SIZE) {
    fake_.setCommandOutput("listing", output);
    auto stream = survey::startCommand("listing", "listing");
    ASSERT_TRUE(stream);
    survey::copyLines(*stream, options, size);
  }
};

TEST_F(SectionTest, FrameEntriesAndBanner) {
  survey::beginSection("DEVICES");
  survey::logSectionCompleted("DEVICES");
  EXPECT_EQ(report(), std::string(80, '-') + "\nDEVICES\n\n");
  EXPECT_TRUE(hasEntry("information", "DEVICES section commenced\n"));
  EXPECT_TRUE(hasEntry("information", "DEVICES section completed\n"));
  EXPECT_NE(errorLog().find(" linux "), std::string::npos);
}

TEST_F(SectionTest, FirstSectionHasNoRuleAndProductsPassTheirModule) {
  survey::beginSection("SYSTEM", false, "src/qbx");
  EXPECT_EQ(report(), "SYSTEM\n\n");
  EXPECT_NE(errorLog().find(" qbx "), std::string::npos);
}

TEST_F(SectionTest, RowLayouts) {
  survey::writeRow("Kernel:", "6.1.0");
  survey::writeRow("Host Name:", "vm", true);
  survey::writeRow("A label of more than twenty:", "kept");
  survey::writeItemRow("filename:", "/opt/x");
  survey::writeItemRow("status:", "loaded", true);
  survey::writeHeading("Block devices:");
  survey::writeCopiedLine("sda disk\n");
  EXPECT_EQ(report(),
            "Kernel:               6.1.0\n"
            "Host Name:            vm\n\n"
            "A label of more than twenty:  kept\n"
            "  filename:           /opt/x\n"
            "  status:             loaded\n\n"
            "Block devices:\n"
            "  sda disk\n");
}

TEST_F(SectionTest, FailureTexts) {
  survey::writeRow("Sockets:", survey::notAvailableText());
  survey::writeItemRow("status:", survey::stateUnknownText());
  survey::writeRetrieveFailure();
  survey::writeNoDataAvailable();
  EXPECT_EQ(report(),
            "Sockets:              n/a\n"
            "  status:             state unknown\n"
            "  failed to retrieve data - refer to the klv_errors.log for details\n\n"
            "  no data is available\n\n");
}

TEST_F(SectionTest, ReaderLoopUsesEveryLineAndCutsLongOnesIntoPieces) {
  struct Case {
    const char* name;
    std::string output;
    size_t size;
    std::string copied;
  };
  const std::string long1500(1500, 'x');
  const std::string long3000(3000, 'y');
  const Case cases[] = {
      {"nothing", "", survey::PIECE_SIZE, ""},
      {"last line unterminated", "one\ntwo", survey::PIECE_SIZE, "  one\n  two"},
      {"empty lines", "\n\n", survey::PIECE_SIZE, "  \n  \n"},
      {"1500 bytes", long1500 + "\n", survey::PIECE_SIZE,
       "  " + long1500.substr(0, 1023) + "  " + long1500.substr(1023) + "\n"},
      {"wide pieces", long3000 + "\n", survey::WIDE_PIECE_SIZE,
       "  " + long3000.substr(0, 2047) + "  " + long3000.substr(2047) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = report().size();
    copyCanned(c.output, survey::COPY_PLAIN, c.size);
    EXPECT_EQ(report().substr(before), c.copied);
  }
}

TEST_F(SectionTest, ReaderLoopZeroesTheBufferBeforeEveryRead) {
  fake_.setCommandOutput("listing", "vmlinuz-6.1.0-18-amd64\nvmlinuz\n");
  auto stream = survey::startCommand("listing", "ls");
  survey::LineReader reader(*stream);
  ASSERT_NE(reader.next(), nullptr);
  EXPECT_STREQ(reader.buffer() + 8, "6.1.0-18-amd64\n");
  ASSERT_NE(reader.next(), nullptr);
  EXPECT_STREQ(reader.buffer() + 8, "");
  EXPECT_EQ(reader.next(), nullptr);
}

TEST_F(SectionTest, StartAndOpenFailuresAreLoggedWithTheSystemErrorText) {
  fake_.failCommand("lsblk -io KNAME 2>&1", EMFILE);
  EXPECT_FALSE(survey::startCommand("lsblk -io KNAME 2>&1", "lsblk"));
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to lsblk failed: ") + strerror(EMFILE) + "\n\n"));

  EXPECT_FALSE(survey::openFile("/etc/environment"));
  EXPECT_TRUE(hasEntry("ERROR", std::string("fopen on /etc/environment failed: ") +
                                    strerror(ENOENT) + "\n\n"));
  EXPECT_EQ(report(), "");
}

TEST_F(SectionTest, ErrorLineFilter) {
  copyCanned("sda Error recovered\nsdb 2 errors\nsdc ERROR\nloop0 100% %s %n error\nsdd ok",
             survey::COPY_FILTER_ERRORS);
  EXPECT_EQ(report(), "  sda Error recovered\n  sdd ok");
  EXPECT_TRUE(hasEntry("ERROR", "sdb 2 errors\n"));
  EXPECT_TRUE(hasEntry("ERROR", "sdc ERROR\n"));
  EXPECT_TRUE(hasEntry("ERROR", "loop0 100% %s %n error\n"));
  EXPECT_EQ(errorLog().find("Error recovered"), std::string::npos);
}

// A filtered line is another program's text: a carriage return or a terminal escape in it
// is shown escaped, so the entry stays one line and no escape byte reaches the log.
TEST_F(SectionTest, FilteredLineIsLoggedWithItsControlCharactersEscaped) {
  copyCanned("sdb error\r2026-01-01 00:00:00 main [  1] ERROR forged\x1b[31m\r\n"
             "sdc\tERROR\x07\n",
             survey::COPY_FILTER_ERRORS);
  EXPECT_EQ(report(), "");
  EXPECT_TRUE(hasEntry("ERROR", "sdb error\\x0d2026-01-01 00:00:00 main [  1] ERROR "
                                "forged\\x1b[31m\\x0d\n\n"))
      << errorLog();
  EXPECT_TRUE(hasEntry("ERROR", "sdc\tERROR\\x07\n\n")) << errorLog();
  EXPECT_EQ(errorLog().find_first_of("\r\x1b\x07"), std::string::npos) << errorLog();
}

TEST_F(SectionTest, CopyWithoutFilterKeepsErrorLines) {
  copyCanned("no errors here\n");
  EXPECT_EQ(report(), "  no errors here\n");
  EXPECT_EQ(errorLog(), "");
}

TEST(CredentialMasking, PasswordsOfUrlsWithUserInformation) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"http_proxy=http://alice:s3cret@proxy.example:3128/\n",
       "http_proxy=http://alice:***@proxy.example:3128/\n"},
      {"https_proxy=\"https://bob:pa:ss:word@10.0.0.1:8080\"",
       "https_proxy=\"https://bob:***@10.0.0.1:8080\""},
      {"ftp_proxy=ftp://carol:p@ss@host", "ftp_proxy=ftp://carol:***@host"},
      {"http_proxy=http://proxy.example:3128/", "http_proxy=http://proxy.example:3128/"},
      {"http_proxy=http://dave@proxy.example:3128/", "http_proxy=http://dave@proxy.example:3128/"},
      {"http://user:@host/", "http://user:@host/"},
      {"http://:secret@host", "http://:***@host"},
      {"a=http://u1:p1@h1 b=https://u2:p2@h2/x?y=z", "a=http://u1:***@h1 b=https://u2:***@h2/x?y=z"},
      {"http://host/path?to=mail:me@there", "http://host/path?to=mail:me@there"},
      {"://u:p@h", "://u:p@h"},
      {"deb http://deb.debian.org/debian bookworm main", "deb http://deb.debian.org/debian bookworm main"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(survey::maskCredentials(c.text), c.masked) << c.text;
  }
}

TEST_F(SectionTest, CopyWithMasking) {
  copyCanned("HOME=/root\nhttp_proxy=http://alice:s3cret@proxy:3128\n",
             survey::COPY_MASK_CREDENTIALS);
  EXPECT_EQ(report(), "  HOME=/root\n  http_proxy=http://alice:***@proxy:3128\n");
}

TEST_F(SectionTest, FilteredLineIsLoggedMaskedWhenTheListingIsMasked) {
  copyCanned("deb https://carol:t0ken@repo.example/error-free bookworm main\n"
             "deb https://dave:s3cret@repo.example/debian bookworm main\n",
             survey::COPY_FILTER_ERRORS | survey::COPY_MASK_CREDENTIALS);
  EXPECT_EQ(report(), "  deb https://dave:***@repo.example/debian bookworm main\n");
  EXPECT_TRUE(hasEntry("ERROR", "deb https://carol:***@repo.example/error-free bookworm main\n"));
  EXPECT_EQ(errorLog().find("t0ken"), std::string::npos);
}

TEST(ShellQuoting, ValueReachesTheProgramAsOneUnchangedArgument) {
  const char* values[] = {
      "0000:00:1f.6", "", "two words", "a\"b", "back\\slash", "$HOME", "`id`", "$(id)",
      "'single'", "semi;colon && more", "star * and ?", "new\nline", "tab\there", "!bang",
      "trailing\\",
  };
  for (const char* value : values) {
    std::string quoted = quoteShellArgument(value);
    // printf repeats its format once per argument, so a split value shows more than one "<>".
    std::string command = "printf '<%s>' " + quoted;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << quoted;
    EXPECT_EQ(output, std::string("<") + value + ">") << quoted;
  }
  EXPECT_EQ(quoteShellArgument("00:1f.6"), "\"00:1f.6\"");
}

}  // namespace

namespace {

class WholeLines : public SectionTest {};

// A line longer than the reader's buffer keeps the piece layout, but the masking and the
// filter see the whole line: a password that straddles a piece boundary is still masked.
TEST_F(WholeLines, PasswordOnAPieceBoundaryIsMasked) {
  const std::string prefix = "http_proxy=http://alice:";
  const std::string padding(survey::PIECE_SIZE - 1 - prefix.size() - 3, 'x');
  // "sec" ends the first 1023-byte piece, "ret@proxy:3128\n" starts the second.
  const std::string line = padding + prefix + "secret@proxy:3128\n";
  copyCanned(line, survey::COPY_MASK_CREDENTIALS);
  const std::string masked = padding + prefix + "***@proxy:3128\n";
  EXPECT_EQ(report(), "  " + masked.substr(0, 1023) + "  " + masked.substr(1023));
  EXPECT_EQ(report().find("sec"), std::string::npos);
  EXPECT_EQ(report().find("ret@"), std::string::npos);
}

TEST_F(WholeLines, PieceLayoutOfLongLinesIsKept) {
  const std::string a(1023, 'a');
  copyCanned(a + "\n" + a + "b\n" + "short\n" + a + a + "c");
  EXPECT_EQ(report(), "  " + a + "  \n" + "  " + a + "  b\n" + "  short\n" + "  " + a + "  " +
                          a + "  c");
}

TEST_F(WholeLines, FilterTakesTheWholeLine) {
  // The word that the filter looks for lies in the second piece: the whole line is left out.
  const std::string a(1023, 'a');
  copyCanned(a + " an error here\nok\n", survey::COPY_FILTER_ERRORS);
  EXPECT_EQ(report(), "  ok\n");
  EXPECT_TRUE(hasEntry("ERROR", a + " an error here\n"));
}

TEST_F(WholeLines, NextLineJoinsPiecesAndKeepsTheLastLineWithoutBreak) {
  fake_.setCommandOutput("listing", std::string(3000, 'z') + "\nlast");
  auto stream = survey::startCommand("listing", "ls");
  survey::LineReader reader(*stream);
  std::string line;
  ASSERT_TRUE(reader.nextLine(line));
  EXPECT_EQ(line, std::string(3000, 'z') + "\n");
  ASSERT_TRUE(reader.nextLine(line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(reader.nextLine(line));
}

}  // namespace
