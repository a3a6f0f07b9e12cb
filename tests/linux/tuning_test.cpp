/*
 * Checks the server tuning section by comparing its whole report text. Each test first tells the
 * fake what "ulimit -a" does, then calls enumerateServerTuning and reads back the report and the
 * log. The three cases are output, empty output and a command that cannot start.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "linux/capture.h"
#include "linux/tuning.h"

namespace {

using testing_support::SurveyTest;

class ServerTuningTest : public SurveyTest {};

const std::string BANNER = std::string(80, '-') + "\nSERVER TUNING\n\n";

// Output goes below the row label, each line indented by two spaces, and the unterminated last
// line still ends in a line break.
TEST_F(ServerTuningTest, CopiesTheLimitsUnderItsRow) {
  fake_.setCommandOutput("ulimit -a",
                         "time(seconds)        unlimited\n"
                         "nofiles              1024\n"
                         "errors(none)         0");  // no filter here; last line unterminated
  enumerateServerTuning();
  EXPECT_EQ(fake_.startedCommands, std::vector<std::string>{"ulimit -a"});
  EXPECT_EQ(report(), BANNER +
                          "ulimit:             \n"
                          "  time(seconds)        unlimited\n"
                          "  nofiles              1024\n"
                          "  errors(none)         0\n");
  EXPECT_TRUE(hasEntry("information", "SERVER TUNING section commenced\n"));
  EXPECT_TRUE(hasEntry("information", "SERVER TUNING section completed\n"));
  EXPECT_EQ(errorLog().find("ERROR"), std::string::npos);
}

TEST_F(ServerTuningTest, WithoutOutputShowsTheRowAndAnEmptyLine) {
  fake_.setCommandOutput("ulimit -a", "");
  enumerateServerTuning();
  EXPECT_EQ(report(), BANNER + "ulimit:             \n\n");
}

// Unlike empty output, a failed start leaves no label, only the banner.
TEST_F(ServerTuningTest, LeavesTheRowOutWhenTheShellCannotStart) {
  fake_.failCommand("ulimit -a", ENOMEM);
  enumerateServerTuning();
  EXPECT_EQ(report(), BANNER);
  expectStoppedByStartFailure("ulimit", ENOMEM);
}

}  // namespace
