/*
 * Exercises the helpers that create, empty and list folders, on real files below a temporary
 * folder. Every test gets its own folder from the fixture and checks both the return value and
 * what is left on disk. Because the fixture sets the error stream to null, failure messages are
 * read by capturing stderr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "linux/platform.h"
#include "base/globals.h"
#include "main/output_folder.h"
#include "support/test_support.h"

namespace {

// Folder helpers on a temporary folder; the error log is closed, so entries go to stderr.
class FolderHelpers : public ::testing::Test {
 protected:
  void SetUp() override { work::errorsOs = nullptr; }
  static bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  static void touch(const std::string& path) { writeFile(path, "x"); }
  // Must stay declared before root_, which is initialised from its path.
  TempFolder folder_;
  const std::string root_ = folder_.path();
};

TEST_F(FolderHelpers, MakeDirectoryCreatesTheWholeChain) {
  // With no mask the mode seen on disk is the one asked for. The mask belongs to the whole
  // process, so it is restored before an assertion can leave the test.
  mode_t old = umask(0);
  EXPECT_EQ(makeDirectory((root_ + "/a/b/c").c_str()), 0);
  umask(old);
  struct stat info;
  ASSERT_EQ(stat((root_ + "/a/b/c").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0775u);
  EXPECT_TRUE(isFolder(root_ + "/a/b"));
  EXPECT_EQ(makeDirectory((root_ + "/a/b/c/").c_str()), 0);  // exists, trailing slash
}

// The message names /file/sub, the first level that cannot be made below a plain file. The exact
// match also shows that the deeper level adds no second message.
TEST_F(FolderHelpers, MakeDirectoryRefusesARelativePathAndAFileInTheWay) {
  EXPECT_EQ(makeDirectory("relative"), -1);
  touch(root_ + "/file");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(makeDirectory((root_ + "/file/sub/deeper").c_str()), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "klv: mkdir on " + root_ + "/file/sub failed: Not a directory\n\n");
  EXPECT_FALSE(isFolder(root_ + "/file/sub/deeper"));
}

// Files, hidden ones too, and empty subfolders go, while a subfolder with contents stays and makes
// the result -1. With false the folder itself remains; with true it is removed as well.
TEST_F(FolderHelpers, RemoveDirectoryIsNotRecursive) {
  touch(root_ + "/one");
  touch(root_ + "/.hidden");
  mkdir((root_ + "/empty").c_str(), 0755);
  mkdir((root_ + "/full").c_str(), 0755);
  touch(root_ + "/full/inner");
  EXPECT_EQ(removeDirectory(root_.c_str(), false), -1);  // "full" stays
  std::vector<std::string> names;
  getDirectoryList(root_.c_str(), names);
  EXPECT_EQ(names, std::vector<std::string>{"full"});

  // Empties "full", so the next call on the root can remove it and return 0.
  removeDirectory((root_ + "/full").c_str(), false);
  EXPECT_EQ(removeDirectory(root_.c_str(), false), 0);
  EXPECT_EQ(removeDirectory(root_.c_str(), true), 0);
  EXPECT_FALSE(isFolder(root_));
}

// The "stale" entry proves that the list is cleared first. Sorting is needed because directory
// order is not defined, and the dangling link shows that entries are listed without needing a
// target.
TEST_F(FolderHelpers, DirectoryListHasEveryEntryButDotAndDotDot) {
  touch(root_ + "/f");
  touch(root_ + "/.dot");
  mkdir((root_ + "/d").c_str(), 0755);
  symlink("/nonexistent", (root_ + "/link").c_str());
  std::vector<std::string> names{"stale"};
  getDirectoryList(root_.c_str(), names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".dot", "d", "f", "link"}));
}

// A failed open must still clear the old names, so a caller cannot mistake them for contents.
TEST_F(FolderHelpers, DirectoryListOfAMissingFolderIsEmptyAndLogged) {
  std::vector<std::string> names{"stale"};
  ::testing::internal::CaptureStderr();
  getDirectoryList((root_ + "/missing").c_str(), names);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "klv: Invalid Handle for file " + root_ + "/missing\n\n");
  EXPECT_TRUE(names.empty());
}

}  // namespace
