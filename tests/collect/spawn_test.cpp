/*
 * Tests getSpawnedProgram, which takes a program's name out of a command line, and spawnProgram,
 * which runs a command through the shell and copies its output to a file. The name serves the
 * error messages: a failed start or exit is logged with it. The spawn tests run real commands and
 * check the return value, the file and the log together. They also fix the order of steps: the
 * output file is opened first, and if that fails the command does not run. The last two tests
 * change limits or signals of the process and therefore work in a child.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "collect/spawn.h"
#include "manifest_support.h"

using manifest_test::exists;

namespace {

struct ProgramCase {
  const char* command;
  const char* name;
};

// A leading double quote makes the text up to the next quote the program; otherwise it ends at the
// first space. What follows the last slash is the name. So " uptime" gives an empty name, as its
// first space is at position 0, and "/usr/bin/" gives one because nothing follows the slash.
TEST(GetSpawnedProgram, TakesTheProgramNameWithoutItsFolder) {
  const ProgramCase cases[] = {
      {"/bin/journalctl -b 2>&1", "journalctl"},
      {"\"/opt/My Tools/bin/dump\" --all -v", "dump"},
      {"\"My Tool\" -v", "My Tool"},
      {"\"\" -v", ""},
      {" uptime", ""},
      {"ls -l /var/log", "ls"},
      {"/usr/bin/ -x", ""},
  };
  for (const ProgramCase& c : cases) {
    char buffer[4096];
    EXPECT_STREQ(getSpawnedProgram(c.command, buffer, sizeof buffer), c.name) << c.command;
  }
}

// Without a space there is no end to the name, even if the command is a plain "uptime"; an empty
// command fails in the same way.
TEST(GetSpawnedProgram, RejectsCommandsItCannotTakeApart) {
  char buffer[64];
  EXPECT_THROW(getSpawnedProgram("uptime", buffer, sizeof buffer), std::runtime_error);
  EXPECT_THROW(getSpawnedProgram("\"/opt/My Tools/bin/dump -v", buffer, sizeof buffer),
               std::runtime_error);
  EXPECT_THROW(getSpawnedProgram("", buffer, sizeof buffer), std::runtime_error);
  // Checks just the wording; that the call throws at all is established by the EXPECT_THROW lines
  // above.
  try {
    getSpawnedProgram("uptime", buffer, sizeof buffer);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "malformed command: no space after program found");
  }
  try {
    getSpawnedProgram("\"dump", buffer, sizeof buffer);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "malformed command: no closing double quote found");
  }
}

// Eight bytes hold seven characters and the terminator, so "abcdefghijk" becomes "abcdefg".
TEST(GetSpawnedProgram, CutsTheNameToTheBufferAndZeroesTheRest) {
  char buffer[8];
  memset(buffer, 'z', sizeof buffer);
  EXPECT_STREQ(getSpawnedProgram("abcdefghijk -x", buffer, sizeof buffer), "abcdefg");
  EXPECT_EQ(buffer[7], '\0');

  memset(buffer, 'z', sizeof buffer);
  EXPECT_STREQ(getSpawnedProgram("/a/bc -x", buffer, sizeof buffer), "bc");
  // "/a/bc" takes the first five bytes; from index 5 on, none of the 'z' filling may be left.
  for (size_t i = 5; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '\0') << i;

  // A name cut in its folder part still ends at the last slash that was kept.
  EXPECT_STREQ(getSpawnedProgram("/usr/bi/ls -x", buffer, sizeof buffer), "bi");
}

// folder comes before output, whose initialiser uses it.
class SpawnProgram : public ::testing::Test {
 protected:
  TempFolder folder;
  ErrorLogCapture log;
  std::string output = folder / "out.txt";
};

TEST_F(SpawnProgram, SilentCommandLeavesEmptyFile) {
  EXPECT_EQ(spawnProgram("true 2>&1", output.c_str(), "w"), 0);
  EXPECT_TRUE(exists(output));
  EXPECT_EQ(readFile(output), "");
  EXPECT_EQ(log.text(), "");
}

// The doubled backslashes reach the shell's printf as \n. No line break is added after "last".
TEST_F(SpawnProgram, CopiesOutputIncludingUnterminatedLastLine) {
  EXPECT_EQ(spawnProgram("printf 'one\\ntwo\\nlast'", output.c_str(), "w"), 0);
  EXPECT_EQ(readFile(output), "one\ntwo\nlast");
}

TEST_F(SpawnProgram, AppendModeKeepsEarlierContent) {
  writeFile(output, "before\n");
  EXPECT_EQ(spawnProgram("echo after", output.c_str(), "a"), 0);
  EXPECT_EQ(readFile(output), "before\nafter\n");
  EXPECT_EQ(spawnProgram("echo again", output.c_str(), "w"), 0);
  EXPECT_EQ(readFile(output), "again\n");
}

// tr turns 3000 zero bytes into one line of x, and echo ends it. The copy must neither cut the
// line nor put a break into it.
TEST_F(SpawnProgram, LongLineArrivesWhole) {
  EXPECT_EQ(spawnProgram("head -c 3000 /dev/zero | tr '\\000' x; echo", output.c_str(), "w"), 0);
  EXPECT_EQ(readFile(output), std::string(3000, 'x') + "\n");
}

// The first line is "ab", a zero byte, then "cd" and a line break. Writing stops at the zero byte,
// so "cd" and its line break are lost and "ef" follows directly after "ab".
TEST_F(SpawnProgram, NulByteEndsWhatIsWrittenOfItsPiece) {
  EXPECT_EQ(spawnProgram("printf 'ab\\000cd\\nef\\n'", output.c_str(), "w"), 0);
  EXPECT_EQ(readFile(output), "abef\n");
}

// Only standard output is captured. Error output arrives in the file when the command line
// redirects it, and the parentheses make the redirection cover both echo commands.
TEST_F(SpawnProgram, ErrorOutputFollowsTheCommandLine) {
  EXPECT_EQ(spawnProgram("echo out; echo err >&2", output.c_str(), "w"), 0);
  EXPECT_EQ(readFile(output), "out\n");
  EXPECT_EQ(spawnProgram("(echo out; echo err >&2) 2>&1", output.c_str(), "w"), 0);
  EXPECT_EQ(readFile(output), "out\nerr\n");
}

// The result is -1 and not the exit code, which appears only in the log. The message names printf,
// the first program of the line, although "exit 2" caused the failure. Output written before it
// stays in the file.
TEST_F(SpawnProgram, NonZeroExitIsReportedWithTheShellsExitCode) {
  EXPECT_EQ(spawnProgram("printf partial; exit 2", output.c_str(), "w"), -1);
  EXPECT_EQ(readFile(output), "partial");
  std::string text = log.text();
  EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("call to printf failed: exit code is 2\n\n"), std::string::npos) << text;
}

TEST_F(SpawnProgram, ExitCodeAndNameTable) {
  const struct {
    const char* command;
    const char* entry;
  } cases[] = {
      {"/bin/sh -c 'exit 3'", "call to sh failed: exit code is 3\n"},
      {"\"/bin/false\" --x", "call to false failed: exit code is 1\n"},
      // A command that cannot be taken apart is named by its whole text.
      {"false", "call to false failed: exit code is 1\n"},
      {"\"/bin/false", "call to \"/bin/false failed: exit code is 2\n"},
      // A shell ended by a signal shows 128 plus the signal number.
      {"kill -KILL $$", "call to kill failed: exit code is 137\n"},
  };
  // "false" has no space and "\"/bin/false" no closing quote, so both are logged by their whole
  // text; the second ends with 2 because the shell rejects its syntax. For the killed shell 137 is
  // 128 plus 9, the number of SIGKILL.
  for (const auto& c : cases) {
    ErrorLogCapture local;
    EXPECT_EQ(spawnProgram(c.command, output.c_str(), "w"), -1) << c.command;
    EXPECT_NE(local.text().find(c.entry), std::string::npos) << c.command << "\n" << local.text();
  }
}

// The marker would exist if the command had been started before the output file was opened.
TEST_F(SpawnProgram, MissingOutputFolderStopsBeforeTheCommand) {
  std::string missing = folder / "absent/out.txt";
  std::string marker = folder / "ran";
  std::string command = "touch '" + marker + "'";
  EXPECT_EQ(spawnProgram(command.c_str(), missing.c_str(), "w"), -1);
  EXPECT_FALSE(exists(marker));
  EXPECT_NE(log.text().find("fopen on " + missing + " failed: No such file or directory\n"),
            std::string::npos)
      << log.text();
}

// An empty mode string is refused as an invalid argument, again before the command starts.
TEST_F(SpawnProgram, InvalidModeStopsBeforeTheCommand) {
  std::string marker = folder / "ran";
  std::string command = "touch '" + marker + "'";
  EXPECT_EQ(spawnProgram(command.c_str(), output.c_str(), ""), -1);
  EXPECT_FALSE(exists(marker));
  EXPECT_NE(log.text().find("fopen on " + output + " failed: Invalid argument"), std::string::npos)
      << log.text();
}

TEST_F(SpawnProgram, AnOutputPathThatIsNoRegularFileStopsBeforeTheCommand) {
  alarm(60);  // a wait on the FIFO ends the test instead of the suite's time
  const std::string victim = folder / "victim";
  writeFile(victim, "precious\n", 0644);
  std::string marker = folder / "ran";
  std::string command = "touch '" + marker + "'";
  const struct {
    const char* name;
    const char* mode;
    // The first text belongs to ELOOP, which open gives for a link under O_NOFOLLOW. The other is
    // ENXIO, given when a FIFO without a reader is opened for writing without blocking.
    const char* error;
  } cases[] = {
      {"link", "w", "Too many levels of symbolic links"},
      {"link", "a", "Too many levels of symbolic links"},
      {"fifo", "w", "No such device or address"},  // and no wait for a reader
  };
  symlink(victim.c_str(), (folder / "link").c_str());
  mkfifo((folder / "fifo").c_str(), 0600);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode);
    ErrorLogCapture local;
    const std::string path = folder / c.name;
    EXPECT_EQ(spawnProgram(command.c_str(), path.c_str(), c.mode), -1);
    EXPECT_FALSE(exists(marker));
    EXPECT_NE(local.text().find("fopen on " + path + " failed: " + c.error + "\n"),
              std::string::npos)
        << local.text();
  }
  // Not even mode "w" may have emptied the file behind the link.
  EXPECT_EQ(readFile(victim), "precious\n");
  // Cancels the alarm, which would otherwise end the process during a later test.
  alarm(0);
}

TEST_F(SpawnProgram, TheCommandDoesNotInheritItsOutputFile) {
  // The shell's own descriptors, listed with their targets: the output file is not among
  // them (a command left holding it could write there after klv closed it).
  EXPECT_EQ(spawnProgram("ls -l /proc/$$/fd", output.c_str(), "w"), 0);
  const std::string listing = readFile(output);
  // Shows that the listing has real entries, so that the missing output path in the next check
  // means something.
  EXPECT_NE(listing.find("pipe:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(output), std::string::npos) << listing;
}

using SpawnProgramDeathTest = SpawnProgram;

// The child of a death test reports through its exit status and its error output.
void spawnWithoutRoomForThePipe(const std::string& output, const ErrorLogCapture& log) {
  // dup returns the lowest free descriptor. If that is 5, the limit becomes 6: the output file
  // takes 5, and the two ends of the pipe find no number left.
  int lowest = dup(0);
  close(lowest);
  // Room for the output file but not for the pipe.
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(lowest + 1);
  setrlimit(RLIMIT_NOFILE, &limit);
  int result = spawnProgram("echo hi", output.c_str(), "w");
  // The parent matches its expected message against the child's error output, so the captured log
  // has to be passed on there.
  fputs(log.text().c_str(), stderr);
  struct stat file;
  // The file must exist and be empty, as it was opened before the pipe failed. _exit skips
  // destructors and exit handlers, which are the parent's business.
  _exit(result == -1 && stat(output.c_str(), &file) == 0 && file.st_size == 0 ? 0 : 1);
}

void spawnWithChildrenReapedElsewhere(const std::string& output, const ErrorLogCapture& log) {
  // With SIGCHLD ignored the child is reaped behind pclose's back.
  signal(SIGCHLD, SIG_IGN);
  // The output is copied in full before the status is asked for, so the file holds "hi" even
  // though the result is -1.
  int result = spawnProgram("echo hi", output.c_str(), "w");
  fputs(log.text().c_str(), stderr);
  _exit(result == -1 && readFile(output) == "hi\n" ? 0 : 1);
}

// EXPECT_EXIT runs the helper in a child process, so the lowered descriptor limit does not reach
// the other tests. GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(SpawnProgramDeathTest, ShellThatCannotStartIsReported) {
  EXPECT_EXIT(spawnWithoutRoomForThePipe(output, log), ::testing::ExitedWithCode(0),
              "popen to echo failed: Too many open files");
}

// The ignored SIGCHLD likewise stays in the child. Without an exit status the command counts as
// failed, and the message says so in place of an exit code.
TEST_F(SpawnProgramDeathTest, StatusThatCannotBeObtainedIsReported) {
  EXPECT_EXIT(spawnWithChildrenReapedElsewhere(output, log), ::testing::ExitedWithCode(0),
              "call to echo failed: wait4 returned an error, or some other error is detected");
}

}  // namespace
