#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "linux/platform.h"
#include "base/globals.h"

namespace {

// initialize() sets the process locale; each case restores the C locale afterwards.
class InitializeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
    setlocale(LC_ALL, "C");
  }
};

TEST_F(InitializeTest, NoThousandsSeparatorInThePosixLocale) {
  setenv("LC_ALL", "POSIX", 1);
  work::thousandsSeparator = 'x';
  EXPECT_EQ(initialize("klv"), 0);
  EXPECT_EQ(work::thousandsSeparator, 0);
}

TEST_F(InitializeTest, ALocaleThatGroupsWithAPointStillGivesAComma) {
  char folder[] = "/tmp/klv-locale-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string command = std::string("localedef -i de_DE -f UTF-8 ") + folder +
                              "/de_DE.UTF-8 >/dev/null 2>&1";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
  setenv("LOCPATH", folder, 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  work::thousandsSeparator = 0;
  EXPECT_EQ(initialize("klv"), 0);
  EXPECT_STREQ(localeconv()->thousands_sep, ".");
  EXPECT_EQ(work::thousandsSeparator, ',');
  system((std::string("rm -rf ") + folder).c_str());
}

TEST_F(InitializeTest, TheProcessLeavesNoCoreFileAndIsNotDumpable) {
  struct rlimit allowed;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &allowed), 0);
  allowed.rlim_cur = allowed.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  EXPECT_EQ(initialize("klv"), 0);
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  struct rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &now), 0);
  EXPECT_EQ(now.rlim_cur, 0u);
  EXPECT_EQ(now.rlim_max, 0u);  // no later code or started program can raise it again
}

TEST_F(InitializeTest, TheWorkingFolderBecomesTheProgramFolder) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  EXPECT_EQ(initialize("/usr/bin/klv"), 0);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, "/usr/bin");
  EXPECT_EQ(initialize("/klv"), 0);  // a program in the root folder
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, "/");
  EXPECT_EQ(initialize("/nonexistent-folder/klv"), -1);
  EXPECT_EQ(initialize((std::string(5000, 'a') + "/klv").c_str()), -1);
  EXPECT_EQ(chdir(before), 0);
}

}  // namespace
