#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "functions/children.h"
#include "support/test_support.h"

namespace {

std::string readAll(FILE* stream) {
  std::string text;
  char piece[256];
  while (fgets(piece, sizeof piece, stream) != nullptr) text += piece;
  return text;
}

TEST(ChildPipe, ReadsTheShellsOutputAndGivesItsWaitStatus) {
  FILE* stream = children::openPipe("printf 'one\\ntwo'; exit 3");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(readAll(stream), "one\ntwo");
  const int status = children::closePipe(stream);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ChildPipe, TheShellLeadsAProcessGroupOfItsOwn) {
  FILE* stream = children::openPipe("echo $$ $(cut -d' ' -f5 /proc/$$/stat)");
  ASSERT_NE(stream, nullptr);
  long pid = 0, group = 0;
  ASSERT_EQ(fscanf(stream, "%ld %ld", &pid, &group), 2);
  EXPECT_EQ(children::closePipe(stream), 0);
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, static_cast<long>(getpgrp()));
}

TEST(ChildPipe, AStreamItDidNotOpenIsRefused) {
  EXPECT_EQ(children::closePipe(stdin), -1);
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The handler ends the running child's group, removes the kept paths (but not released
// ones) and ends the process by the same signal.
TEST(InterruptionDeathTest, EndsTheChildsGroupRemovesKeptPathsAndEndsBySignal) {
  // Forked, not run again from the start: the child must see this folder's paths.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder folder;
  const std::string kept = folder / "settings.new";
  const std::string released = folder / "archive.tar.gz";
  const std::string survivor = folder / "survivor";
  writeFile(kept, "temporary");
  writeFile(released, "complete");
  EXPECT_EXIT(
      {
        children::handleInterruptions();
        children::RemovalOnInterrupt keep(kept.c_str());
        children::RemovalOnInterrupt done(released.c_str());
        done.release();
        // Ended at once, the shell never writes the survivor file.
        FILE* stream = children::openPipe(("sleep 2; touch '" + survivor + "'").c_str());
        if (stream == nullptr) _exit(3);
        usleep(100 * 1000);
        kill(getpid(), SIGTERM);
        _exit(4);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(exists(kept));
  EXPECT_TRUE(exists(released));
  sleep(3);
  EXPECT_FALSE(exists(survivor));
}

TEST(InterruptionDeathTest, APartOfTheCommandThatIgnoresTheSignalIsKilledAfterTheGrace) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder folder;
  const std::string survivor = folder / "survivor";
  EXPECT_EXIT(
      {
        children::handleInterruptions();
        // The whole command ignores SIGTERM; left alone it would write the file after 7 s.
        const std::string command = "trap '' TERM; sleep 7; touch '" + survivor + "'";
        FILE* stream = children::openPipe(command.c_str());
        if (stream == nullptr) _exit(3);
        usleep(100 * 1000);
        kill(getpid(), SIGTERM);
        _exit(4);
      },
      testing::KilledBySignal(SIGTERM), "");
  // The run ended after the grace of a few seconds; wait past the command's own end.
  sleep(3);
  EXPECT_FALSE(exists(survivor));
}

}  // namespace
