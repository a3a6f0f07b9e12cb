/*
 * Checks the two side files written into the logs folder: the package dependency list, taken from
 * a command's output, and the threads dump, taken from three REST requests. The fixture points the
 * global output folder at a temporary one, empties the archive list, and replaces commands,
 * requests, clock and pauses with fakes. A test runs a generator, then compares the file's
 * content, the files queued for the archive, and the log entries. Paths and time stamps depend on
 * the state prepared in SetUp, and TearDown puts the process-wide values back for later tests.
 */
#include "qbx/side_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "base/globals.h"
#include "linux/capture.h"
#include "qbx/qbx_support.h"

namespace {

using qbx_support::FakeRest;

// The port must match the one passed to generateQbxThreadDump, since the fake answers are
// registered under this exact URL.
const char* const THREADS_URL = "https://localhost:13581/qbx/threads/";

class SideFilesTest : public testing_support::SurveyTest {
 protected:
  // Saves the globals before changing them. UTC is set so that the expected time stamps do not
  // depend on the machine's zone.
  void SetUp() override {
    SurveyTest::SetUp();
    strcpy(savedFolder_, work::outputFolder);
    savedList_ = work::archiveList;
    work::archiveList.clear();
    snprintf(work::outputFolder, sizeof work::outputFolder, "%s", folder_.path().c_str());
    // The generators open their files inside logs, and fopen does not create folders.
    mkdir((folder_ / "logs").c_str(), 0700);
    const char* zone = getenv("TZ");
    hadZone_ = zone != nullptr;
    // Copied into a string because the setenv call below may invalidate the pointer that getenv
    // returned.
    if (hadZone_) savedZone_ = zone;
    setenv("TZ", "UTC", 1);
    tzset();
    active() = this;
  }
  void TearDown() override {
    active() = nullptr;
    // An unset TZ differs from an empty one, so a variable that was absent is removed again
    // instead of being set to "".
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    strcpy(work::outputFolder, savedFolder_);
    work::archiveList = savedList_;
    SurveyTest::TearDown();
  }

  std::string depList() const { return folder_ / "logs/klv_qbx-deplist.log"; }
  std::string threadsDump() const { return folder_ / "logs/klv_qbx-threadsdump.log"; }
  std::list<std::string> queued() const { return work::archiveList; }

  // The pause seam: records each pause and moves the fake clock on by it.
  static void pause(unsigned seconds) {
    active()->pauses.push_back(seconds);
    active()->fake_.now += seconds;
  }
  // The pause hook is a static function without access to the fixture, so it finds the running
  // test through this pointer. It is null outside the span between SetUp and TearDown.
  static SideFilesTest*& active() {
    static SideFilesTest* test = nullptr;
    return test;
  }

  std::vector<unsigned> pauses;
  qbx::ScopedPause scopedPause_{pause};
  // Created with the fixture, so its path exists when SetUp uses it, and removed after TearDown,
  // when the fixture is destroyed.
  TempFolder folder_;

 private:
  char savedFolder_[work::PATH_SIZE] = {};
  std::list<std::string> savedList_;
  std::string savedZone_;
  bool hadZone_ = false;
};

// The output holds percent sequences and lacks a final line break, so it would come out changed if
// it were used as a format string or had a line break added.
TEST_F(SideFilesTest, DependencyListCopiesTheCommandOutputUnchanged) {
  fake_.setCommandOutput(qbx::DEPENDENCY_COMMAND,
                         "qbx\n  Depends: libc6 (>= 2.34)\n  100%s done %n\nno line break at the end",
                         100);
  generateDependencyList();
  // The command is spelled out instead of reusing the constant, so a change to the constant is
  // noticed. The uname part is still unexpanded, as expanding it is left to the shell.
  EXPECT_EQ(fake_.startedCommands,
            std::vector<std::string>{"apt-cache depends qbx qbx-* kmod-crvvsm-$(uname -r)"});
  EXPECT_EQ(readFile(depList()),
            "QBX Dependency List\n\n"
            "qbx\n  Depends: libc6 (>= 2.34)\n  100%s done %n\nno line break at the end");
  EXPECT_EQ(queued(), std::list<std::string>{depList()});
  EXPECT_TRUE(hasEntry("information", "generating QBX dependency list")) << errorLog();
  EXPECT_EQ(report(), "");
}

// A line read in several pieces must be joined again without extra breaks or lost characters.
TEST_F(SideFilesTest, DependencyListKeepsLinesLongerThanTheLineBuffer) {
  const std::string longLine = std::string(5000, 'd') + "\n";
  fake_.setCommandOutput(qbx::DEPENDENCY_COMMAND, longLine);
  generateDependencyList();
  EXPECT_EQ(readFile(depList()), "QBX Dependency List\n\n" + longLine);
}

TEST_F(SideFilesTest, MissingAptCacheLeavesTheTitleOnlyButStillQueuesTheList) {
  // The shell starts and complains on its standard error; the exit status is not examined.
  fake_.setCommandOutput(qbx::DEPENDENCY_COMMAND, "", 127);
  generateDependencyList();
  EXPECT_EQ(readFile(depList()), "QBX Dependency List\n\n");
  EXPECT_EQ(queued(), std::list<std::string>{depList()});
  EXPECT_FALSE(hasEntry("ERROR", "popen to apt-cache")) << errorLog();
}

// The title is written before the command starts, so the file remains with the title alone. Unlike
// a command that starts and prints nothing, this failure is logged and keeps the file out of the
// archive list.
TEST_F(SideFilesTest, DependencyCommandThatDoesNotStartLeavesTheTitleUnqueued) {
  fake_.failCommand(qbx::DEPENDENCY_COMMAND, EMFILE);
  generateDependencyList();
  EXPECT_EQ(readFile(depList()), "QBX Dependency List\n\n");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to apt-cache failed: ") + strerror(EMFILE)))
      << errorLog();
}

TEST_F(SideFilesTest, SideFileThatDoesNotOpenRunsNothingAndQueuesNothing) {
  // This folder does not exist, so both opens fail with ENOENT. Opening comes first in both
  // generators: no command, request or pause may happen after it fails.
  snprintf(work::outputFolder, sizeof work::outputFolder, "%s", (folder_ / "missing").c_str());
  FakeRest rest;
  generateDependencyList();
  generateQbxThreadDump(13581, "t");
  EXPECT_TRUE(fake_.startedCommands.empty());
  EXPECT_TRUE(rest.urls.empty());
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(queued().empty());
  const std::string failed = std::string(": ") + strerror(ENOENT);
  EXPECT_TRUE(hasEntry("ERROR", "fopen on " + (folder_ / "missing/logs/klv_qbx-deplist.log") +
                                    " failed" + failed)) << errorLog();
  EXPECT_TRUE(hasEntry("ERROR", "fopen on " +
                                    (folder_ / "missing/logs/klv_qbx-threadsdump.log") +
                                    " failed" + failed)) << errorLog();
}

TEST_F(SideFilesTest, ThreadsDumpWritesThreeTimeStampedIterationsWithAPauseAfterEach) {
  fake_.now = 1735689600;  // 2025-01-01 00:00:00 UTC
  FakeRest rest;
  // One answer for each iteration, in order. The second cannot be parsed, which leaves its
  // iteration line without a body and does not stop the third.
  rest.answers(THREADS_URL, {"[{\"id\":1,\"name\":\"main\"},{\"id\":2,\"name\":\"io\"}]",
                             "<html>not JSON</html>", "{\"threads\":[]}"});
  generateQbxThreadDump(13581, "tok-1");
  EXPECT_EQ(rest.urls, std::vector<std::string>(3, THREADS_URL));
  EXPECT_EQ(rest.headers, std::vector<std::string>(3, "Authorization: Token tok-1"));
  // The pause also follows the last iteration. As the fake clock moves on by each pause, the
  // stamps below read 0, 5 and 10 seconds.
  EXPECT_EQ(pauses, (std::vector<unsigned>{5, 5, 5}));

  // The expected bodies come from the same JSON writer, so the test does not depend on that
  // writer's exact layout.
  JsonDocument first, third;
  ASSERT_EQ(first.loadDocument("[{\"id\":1,\"name\":\"main\"},{\"id\":2,\"name\":\"io\"}]", 0), 0);
  ASSERT_EQ(third.loadDocument("{\"threads\":[]}", 0), 0);
  char pretty[4096];
  first.writeDocument(JSON_FORMAT_PRETTY, pretty, sizeof pretty);
  const std::string firstText = pretty;
  third.writeDocument(JSON_FORMAT_PRETTY, pretty, sizeof pretty);
  const std::string thirdText = pretty;
  // Makes sure the expected text really is indented over several lines; otherwise the comparison
  // could not tell pretty output from compact.
  ASSERT_NE(firstText.find("\n    "), std::string::npos) << firstText;

  EXPECT_EQ(readFile(threadsDump()),
            "QBX Threads Dump\n\n"
            "iteration 1 [2025-01-01 00:00:00]\n" + firstText + "\n"
            "iteration 2 [2025-01-01 00:00:05]\n"
            "iteration 3 [2025-01-01 00:00:10]\n" + thirdText + "\n");
  EXPECT_EQ(queued(), std::list<std::string>{threadsDump()});
  EXPECT_TRUE(hasEntry("information",
                       "--qbx-threads option specified: QBX threads dump will be generated"));
  // The token belongs in the request header alone and must reach neither the dump, which goes into
  // the archive, nor the error log.
  EXPECT_EQ(readFile(threadsDump()).find("tok-1"), std::string::npos);
  EXPECT_EQ(errorLog().find("tok-1"), std::string::npos);
  EXPECT_EQ(report(), "");
}

// No answers are registered, so the three requests bring back nothing to write. The dump keeps its
// title and stamped lines, and is still queued. Port 0 and an empty token are passed on without a
// check that stops the run.
TEST_F(SideFilesTest, ThreadsDumpOfAServiceThatIsDownHoldsTheIterationLinesAndStillPauses) {
  fake_.now = 1735689600;
  FakeRest rest;
  generateQbxThreadDump(0, "");
  EXPECT_EQ(rest.urls, std::vector<std::string>(3, "https://localhost:0/qbx/threads/"));
  EXPECT_EQ(pauses, (std::vector<unsigned>{5, 5, 5}));
  EXPECT_EQ(readFile(threadsDump()),
            "QBX Threads Dump\n\n"
            "iteration 1 [2025-01-01 00:00:00]\n"
            "iteration 2 [2025-01-01 00:00:05]\n"
            "iteration 3 [2025-01-01 00:00:10]\n");
  EXPECT_EQ(queued(), std::list<std::string>{threadsDump()});
}

}  // namespace
