// Side files of the logs folder: truncated at every run, never opened through what else
// stands at their name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "linux/side_file.h"
#include "output_folder.h"
#include "support/test_support.h"

namespace {

TEST(SideFile, AnOldFileIsTruncated) {
  testing_support::TemporaryOutputFolder output;
  writeFile(output.logPath("klv_netstat.log"), "left from the last run\n", 0644);
  {
    survey::SideFile file("netstat");
    ASSERT_TRUE(file.isOpen());
    file.writeText("new\n");
  }
  EXPECT_EQ(output.read("klv_netstat.log"), "new\n");
}

TEST(SideFile, ALinkOrAFifoAtItsNameIsNotOpenedAndNamedInTheErrorLog) {
  alarm(60);  // a wait on the FIFO ends the test instead of the suite's time
  TempFolder outside;
  const std::string victim = outside / "victim";
  writeFile(victim, "precious\n", 0644);
  const struct {
    const char* kind;
    const char* error;
  } cases[] = {
      {"link", "Too many levels of symbolic links"},
      {"fifo", "No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    testing_support::TemporaryOutputFolder output;
    const std::string path = output.logPath("klv_packages.log");
    if (std::string(c.kind) == "link")
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    else
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ErrorLogCapture log;
    survey::SideFile file("packages");
    EXPECT_FALSE(file.isOpen());
    file.writeText("must not land anywhere\n");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"fopen on " + path + " failed: " +
                                                       c.error});
  }
  EXPECT_EQ(readFile(victim), "precious\n");
  alarm(0);
}

}  // namespace
