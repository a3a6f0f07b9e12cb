#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "functions/children.h"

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

}  // namespace
