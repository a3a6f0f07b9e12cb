// The opening helpers: the files klv makes in its folders (no link, nothing but a regular
// file, no waiting on a FIFO, close-on-exec) and the files it reads that others may fill.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "support/test_support.h"

namespace {

class OpenRegular : public ::testing::Test {
 protected:
  // A hang of the helper on a FIFO ends the test program instead of the whole suite's time.
  void SetUp() override { alarm(60); }
  void TearDown() override { alarm(0); }

  // openStream's result: "ok", or the name of errno after a failure.
  static std::string outcome(const std::string& path, const char* mode) {
    errno = 0;
    FILE* stream = files::openStream(path.c_str(), mode);
    if (stream == nullptr) return strerrorname_np(errno) ? strerrorname_np(errno) : "?";
    fclose(stream);
    return "ok";
  }

  TempFolder folder_;
  const std::string victim_ = folder_ / "victim";
};

TEST_F(OpenRegular, WhatIsNotARegularFileIsRefusedAndLeftAsItIs) {
  writeFile(victim_, "precious\n", 0644);
  symlink(victim_.c_str(), (folder_ / "link").c_str());
  symlink((folder_ / "missing").c_str(), (folder_ / "dangling").c_str());
  mkfifo((folder_ / "fifo").c_str(), 0600);
  mkfifo((folder_ / "read-fifo").c_str(), 0600);
  mkdir((folder_ / "folder").c_str(), 0755);
  symlink("/dev/null", (folder_ / "dev-null-link").c_str());
  // A FIFO with a reader opens for writing at once: only the check after the open refuses it.
  const int reader = open((folder_ / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* name;
    const char* mode;
    const char* expected;
  };
  const Case cases[] = {
      {"link", "w", "ELOOP"},      {"link", "a", "ELOOP"},       {"link", "r", "ELOOP"},
      {"link", "w+", "ELOOP"},     {"dangling", "w", "ELOOP"},   {"dangling", "a", "ELOOP"},
      {"fifo", "w", "ENXIO"},      {"fifo", "a", "ENXIO"},       {"fifo", "r", "ENXIO"},
      {"read-fifo", "w", "ENXIO"}, {"read-fifo", "a", "ENXIO"},  {"folder", "w", "EISDIR"},
      {"folder", "a", "EISDIR"},   {"folder", "r", "EISDIR"},    {"dev-null", "w", "ENXIO"},
      {"dev-null-link", "w", "ELOOP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode);
    const std::string path = std::string(c.name) == "dev-null" ? "/dev/null" : folder_ / c.name;
    EXPECT_EQ(outcome(path, c.mode), c.expected);
    errno = 0;
    EXPECT_EQ(files::openRegular(path.c_str(), c.mode), -1);
    EXPECT_STREQ(strerrorname_np(errno), c.expected);
  }
  close(reader);
  EXPECT_EQ(readFile(victim_), "precious\n");
  struct stat info;
  EXPECT_NE(lstat((folder_ / "missing").c_str(), &info), 0);  // not made through the link
}

TEST_F(OpenRegular, ARegularFileIsTruncatedForWAndAppendedToForA) {
  const std::string path = folder_ / "file";
  writeFile(path, "old text\n", 0644);
  FILE* stream = files::openStream(path.c_str(), "a");
  ASSERT_NE(stream, nullptr);
  fputs("more\n", stream);
  fclose(stream);
  EXPECT_EQ(readFile(path), "old text\nmore\n");

  stream = files::openStream(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  fputs("new\n", stream);
  fclose(stream);
  EXPECT_EQ(readFile(path), "new\n");

  // The modes of fopen that the manifests may give: "b" and "e" change nothing.
  stream = files::openStream(path.c_str(), "wbe");
  ASSERT_NE(stream, nullptr);
  fclose(stream);
  EXPECT_EQ(readFile(path), "");
}

TEST_F(OpenRegular, NewFilesAre0600WhateverTheUmaskAndExclusiveModesRefuseAnOldFile) {
  // 0277 would leave a new file 0400, unwritable even by its owner.
  const mode_t umasks[] = {0, 022, 0277};
  const char* const modes[] = {"w", "a", "wx", "ax", "w+", "a+"};
  for (const mode_t mask : umasks) {
    for (const char* mode : modes) {
      for (const bool stream : {false, true}) {
        const std::string path = folder_ / ("new-" + std::to_string(mask) + mode +
                                            (stream ? "-stream" : "-fd"));
        SCOPED_TRACE(path);
        const mode_t old = umask(mask);
        FILE* opened = stream ? files::openStream(path.c_str(), mode) : nullptr;
        const int fd = stream ? -1 : files::openRegular(path.c_str(), mode);
        umask(old);
        ASSERT_TRUE(stream ? opened != nullptr : fd >= 0) << strerror(errno);
        // Still writable through what the open gave.
        if (stream) {
          EXPECT_GE(fputs("text", opened), 0);
          EXPECT_EQ(fclose(opened), 0);
        } else {
          EXPECT_EQ(write(fd, "text", 4), 4);
          close(fd);
        }
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(path), "text");
      }
    }
  }

  writeFile(folder_ / "plain", "", 0600);
  EXPECT_EQ(outcome(folder_ / "plain", "wx"), "EEXIST");
  EXPECT_EQ(outcome(folder_ / "fresh", "wx"), "ok");
}

TEST_F(OpenRegular, AnOldFileOpenedForWritingIsMade0600AndOneOpenedForReadingIsLeft) {
  // An earlier version's outputs were 0644: what this run appends is root's alone too.
  struct Case {
    const char* mode;
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {
      {"a", 0644, 0600}, {"w", 0664, 0600}, {"r+", 0666, 0600},
      {"a", 04755, 0600}, {"r", 0644, 0644}, {"r", 0400, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.before));
    writeFile(victim_, "old\n", 0600);
    ASSERT_EQ(chmod(victim_.c_str(), c.before), 0);
    EXPECT_EQ(outcome(victim_, c.mode), "ok");
    struct stat info;
    ASSERT_EQ(stat(victim_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after);
    EXPECT_EQ(readFile(victim_), std::string(c.mode) == "w" ? "" : "old\n");
  }
}

TEST_F(OpenRegular, AFileOfAnotherOwnerKeepsItsMode) {
  // Its owner could set the mode back at any time: the caller judges such a file.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  writeFile(victim_, "theirs\n", 0644);
  ASSERT_EQ(chown(victim_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(outcome(victim_, "a"), "ok");
  struct stat info;
  ASSERT_EQ(stat(victim_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(OpenRegular, TheDescriptorIsCloseOnExecAndBlocking) {
  const int fd = files::openRegular((folder_ / "file").c_str(), "w");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
  FILE* stream = files::openStream((folder_ / "file").c_str(), "a");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  fclose(stream);
}

TEST_F(OpenRegular, AModeFopenWouldRefuseCreatesNothing) {
  for (const char* mode : {"", "q", "+w"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(outcome(folder_ / "never", mode), "EINVAL");
  }
  errno = 0;
  EXPECT_EQ(files::openStream((folder_ / "never").c_str(), nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  struct stat info;
  EXPECT_NE(lstat((folder_ / "never").c_str(), &info), 0);
}

}  // namespace

// Reading a file others may have put anything at: a link is followed, anything but a regular
// file is told apart from an open that failed, and the read stops at its cap.
TEST_F(OpenRegular, ReadingFollowsLinksTakesOnlyRegularFilesAndStopsAtTheCap) {
  writeFile(victim_, "0123456789", 0644);
  symlink(victim_.c_str(), (folder_ / "link").c_str());
  mkfifo((folder_ / "fifo").c_str(), 0600);
  const struct {
    std::string path;
    int error;  // 0: opens
    bool notRegular;
  } opens[] = {
      {victim_, 0, false},
      {folder_ / "link", 0, false},
      {folder_ / "fifo", ENXIO, true},
      {folder_ / "", EISDIR, true},
      {folder_ / "missing", ENOENT, false},
  };
  for (const auto& c : opens) {
    bool notRegular = !c.notRegular;
    errno = 0;
    const int fd = files::openRegularForReading(c.path.c_str(), &notRegular);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.path;
    EXPECT_EQ(notRegular, c.notRegular) << c.path;
    if (fd >= 0) close(fd);
  }
  for (const size_t cap : {size_t{9}, size_t{10}}) {
    const int fd = files::openRegularForReading(victim_.c_str());
    ASSERT_GE(fd, 0);
    std::string text;
    EXPECT_EQ(files::readAtMost(fd, cap, text), cap == 10 ? 0 : EFBIG) << cap;
    EXPECT_LE(text.size(), cap);
    close(fd);
  }
}
