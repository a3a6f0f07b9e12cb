#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linux/platform.h"
#include "base/globals.h"

namespace {

// initialize() sets the process locale and the program folder; each case restores the C
// locale, the variables it set and the program folder afterwards.
class InitializeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* lang = getenv("LANG");
    hadLang_ = lang != nullptr;
    if (hadLang_) savedLang_ = lang;
  }
  void TearDown() override {
    for (const char* name : {"LC_ALL", "LOCPATH", "LANGUAGE", "LC_MESSAGES"}) unsetenv(name);
    if (hadLang_) setenv("LANG", savedLang_.c_str(), 1);
    else unsetenv("LANG");
    setlocale(LC_ALL, "C");
    work::programFolder = ".";
  }

  bool hadLang_ = false;
  std::string savedLang_;
};

// The messages locale initialize() left, for one more variable set over LANG=C.UTF-8.
std::string messagesLocaleWith(const char* variable, const char* value) {
  for (const char* name : {"LC_ALL", "LANGUAGE", "LC_MESSAGES"}) unsetenv(name);
  setenv("LANG", "C.UTF-8", 1);
  setenv(variable, value, 1);
  setlocale(LC_ALL, "C");
  if (initialize("klv") != 0) return "initialize failed";
  return setlocale(LC_MESSAGES, nullptr);
}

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
  work::programFolder = "/elsewhere";
  EXPECT_EQ(initialize("/usr/bin/klv"), 0);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, "/usr/bin");
  EXPECT_EQ(work::programFolder, ".");  // its files are named "./etc/..." as ever
  EXPECT_EQ(initialize("/klv"), 0);  // a program in the root folder
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, "/");
  EXPECT_EQ(initialize("/nonexistent-folder/klv"), -1);
  EXPECT_EQ(initialize((std::string(5000, 'a') + "/klv").c_str()), -1);
  EXPECT_EQ(chdir(before), 0);
}

TEST_F(InitializeTest, ABareNameKeepsTheCallersFolderAndTakesTheExecutablesFolder) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  char executable[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
  const std::string own(executable, strrchr(executable, '/'));
  ASSERT_EQ(chdir("/tmp"), 0);
  // Found on PATH the program sees its bare name; without any name it does the same.
  for (const char* name : {"klv", static_cast<const char*>(nullptr)}) {
    work::programFolder = ".";
    EXPECT_EQ(initialize(name), 0);
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, "/tmp");
    EXPECT_EQ(work::programFolder, own);
    EXPECT_EQ(work::programFile("./etc/klv_site.json"), own + "/etc/klv_site.json");
  }
  EXPECT_EQ(chdir(before), 0);
}

TEST_F(InitializeTest, ALanguageListWithASlashLeavesTheMessagesUntranslated) {
  const struct {
    const char* value;
    const char* messages;
  } cases[] = {
      {"de", "C.UTF-8"},
      {"de:fr", "C.UTF-8"},
      {"../../../../tmp/locale/de", "C"},
      {"de:../../../../tmp/locale/de", "C"},
      {"/tmp/locale/de", "C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messagesLocaleWith("LANGUAGE", c.value), c.messages) << c.value;
    // Only the messages fall back: the rest of the locale is the one asked for.
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C.UTF-8") << c.value;
  }
}

}  // namespace
