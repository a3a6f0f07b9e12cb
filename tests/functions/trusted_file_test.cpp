/*
 * Checks the rules by which a file is accepted or refused, given its kind, mode, owner, folder and
 * size. The same files go through checkPath, openFile and readFile, which must agree on the
 * result; openFile may hand out a descriptor and readFile a text only when the file is accepted.
 * The last test builds a small tree of links and checks which one foreignLinkOnTheWay names.
 * Changing owners needs root, so those cases are skipped for other users.
 */
#include "functions/trusted_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"

namespace {

struct Case {
  const char* name;
  mode_t fileMode;
  mode_t folderMode;
  uid_t owner;  // of the file; 0 is the running user in these tests (root)
  bool secret;
  trusted::Result expected;
  const char* reason;  // part of the reason, when refused
};

class TrustedFile : public testing::TestWithParam<Case> {};

TEST_P(TrustedFile, ChecksModeOwnerAndFolder) {
  const Case& c = GetParam();
  if (geteuid() != 0 && c.owner != 0) GTEST_SKIP() << "changing a file's owner needs root";
  TempFolder scratch;
  const std::string folder = scratch / "etc";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/file";
  writeFile(path, "content\n", c.fileMode);
  if (c.owner != 0) {
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
  }
  // Set with chmod and only now: the mode given to mkdir is reduced by the umask, which would
  // usually take the write bits out of 0777.
  ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

  std::string reason, text;
  EXPECT_EQ(trusted::checkPath(path.c_str(), c.secret, reason), c.expected) << reason;
  int fd = -1;
  EXPECT_EQ(trusted::openFile(path.c_str(), c.secret, fd, reason), c.expected) << reason;
  // The descriptor belongs to the caller after success and must stay -1 after a refusal, or it
  // would leak.
  EXPECT_EQ(fd >= 0, c.expected == trusted::Result::TRUSTED);
  if (fd >= 0) close(fd);
  EXPECT_EQ(trusted::readFile(path.c_str(), c.secret, 64, text, reason), c.expected);
  if (c.expected == trusted::Result::TRUSTED) {
    EXPECT_EQ(text, "content\n");
  } else {
    EXPECT_EQ(text, "");
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

// Each refused row departs from an accepted one in a single point. 0640 is refused only because
// the file is marked secret; the 0644 rows show that others may read a file that is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedFile,
    testing::Values(
        Case{"OwnerWritable", 0644, 0755, 0, false, trusted::Result::TRUSTED, ""},
        Case{"GroupWritable", 0664, 0755, 0, false, trusted::Result::REFUSED, "group or others"},
        Case{"OthersWritable", 0646, 0755, 0, false, trusted::Result::REFUSED, "group or others"},
        Case{"OtherOwner", 0644, 0755, 1234, false, trusted::Result::REFUSED, "user 1234"},
        Case{"FolderWritable", 0644, 0777, 0, false, trusted::Result::REFUSED, "its folder"},
        Case{"SecretPrivate", 0600, 0755, 0, true, trusted::Result::TRUSTED, ""},
        Case{"SecretGroupReadable", 0640, 0755, 0, true, trusted::Result::REFUSED, "readable"},
        Case{"PlainFileMayBeReadable", 0644, 0755, 0, false, trusted::Result::TRUSTED, ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The folder must have the file's ownership: one owned by someone else could have the file
// swapped under it, whatever the file's own mode says.
TEST(TrustedFileFolder, OwnedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  TempFolder scratch;
  const std::string folder = scratch / "etc";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/file";
  writeFile(path, "content\n", 0644);
  // File and folder modes are both fine here, so the owner of the folder is the only possible
  // reason.
  ASSERT_EQ(chown(folder.c_str(), 1234, 1234), 0);

  const std::string expected = "its folder " + folder + " is owned by user 1234";
  std::string reason, text;
  EXPECT_EQ(trusted::checkPath(path.c_str(), false, reason), trusted::Result::REFUSED);
  EXPECT_EQ(reason, expected);
  int fd = -1;
  EXPECT_EQ(trusted::openFile(path.c_str(), false, fd, reason), trusted::Result::REFUSED);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(reason, expected);
  EXPECT_EQ(trusted::readFile(path.c_str(), false, 64, text, reason), trusted::Result::REFUSED);
  EXPECT_EQ(text, "");
  EXPECT_EQ(reason, expected);
}

TEST(TrustedFileKinds, MissingLinkFifoFolderAndSize) {
  TempFolder scratch;
  std::string reason, text;
  int fd = -1;
  const std::string missing = scratch / "missing";
  // A missing file has a result of its own, so a caller can tell it from one that exists but is
  // refused.
  EXPECT_EQ(trusted::openFile(missing.c_str(), false, fd, reason), trusted::Result::MISSING);
  EXPECT_EQ(trusted::checkPath(missing.c_str(), false, reason), trusted::Result::MISSING);

  // A link is never followed, even to a file that would pass.
  const std::string target = scratch / "target", link = scratch / "link";
  writeFile(target, "x", 0644);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(trusted::openFile(link.c_str(), false, fd, reason), trusted::Result::REFUSED);
  EXPECT_EQ(reason, "it is a symbolic link");
  EXPECT_EQ(trusted::checkPath(link.c_str(), false, reason), trusted::Result::REFUSED);
  EXPECT_EQ(reason, "it is a symbolic link");

  // A FIFO is opened without blocking and refused.
  const std::string fifo = scratch / "fifo";
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking open
  // would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(trusted::readFile(fifo.c_str(), false, 64, text, reason), trusted::Result::REFUSED);
  EXPECT_EQ(reason, "it is not a regular file");
  EXPECT_EQ(trusted::checkPath(scratch.path().c_str(), false, reason), trusted::Result::REFUSED);

  // The limit is inclusive: 65 bytes are refused with a limit of 64 and read with a limit of 65.
  writeFile(target, std::string(65, 'y'), 0644);
  EXPECT_EQ(trusted::readFile(target.c_str(), false, 64, text, reason), trusted::Result::REFUSED);
  EXPECT_EQ(reason, "it is larger than 64 bytes");
  EXPECT_EQ(trusted::readFile(target.c_str(), false, 65, text, reason), trusted::Result::TRUSTED);
}

}  // namespace

// The way to a path: another user's link on it is named, wherever it stands; links of root
// are followed and the way on from their target is checked too.
TEST(ForeignLinkOnTheWay, NamesTheFirstLinkOfAnotherOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a link's owner needs root";
  TempFolder scratch;
  const std::string root = scratch / "";
  ASSERT_EQ(mkdir((root + "real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "real/etc").c_str(), 0755), 0);
  auto link = [&](const char* target, const char* name, uid_t owner) {
    const std::string path = root + name;
    ASSERT_EQ(symlink(target, path.c_str()), 0);
    // lchown changes the link itself; chown would follow it and change the folder it points to.
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
  };
  link("real", "mine", 0);
  link("real", "theirs", 65534);
  link((root + "theirs").c_str(), "mine-to-theirs", 0);
  // A relative target counts from the folder that holds the link, so this leads to theirs/etc
  // under the same root.
  link("theirs/etc", "relative-mine", 0);

  // An empty link means that none was found, also when the path does not exist. For
  // mine-to-theirs/etc, root's own link is followed, its target turns out to be the foreign link,
  // and that one is named, not the link the path began with.
  const struct {
    std::string path;
    std::string link;
  } cases[] = {
      {root + "real/etc", ""},
      {root + "mine/etc", ""},
      {root + "missing/etc", ""},
      {root + "theirs", root + "theirs"},
      {root + "theirs/etc", root + "theirs"},
      {root + "mine-to-theirs/etc", root + "theirs"},
      {root + "relative-mine", root + "theirs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trusted::foreignLinkOnTheWay(c.path.c_str()), c.link) << c.path;
}
