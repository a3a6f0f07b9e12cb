#include "functions/trusted_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

#include "base/files.h"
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

// Works in a scratch folder through relative paths: the working folder is not judged, so
// the folders above the scratch folder (a shared /tmp) stay out of the cases.
class Way : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  }
  void TearDown() override {
    if (saved_[0] != '\0') {
      EXPECT_EQ(chdir(saved_), 0);
    }
  }
  static void folder(const char* name, mode_t mode = 0755, uid_t owner = 0, gid_t group = 0) {
    ASSERT_EQ(mkdir(name, 0700), 0) << name;
    ASSERT_EQ(chown(name, owner, group), 0);
    ASSERT_EQ(chmod(name, mode), 0);
  }
  static void link(const char* target, const char* name, uid_t owner) {
    ASSERT_EQ(symlink(target, name), 0) << name;
    ASSERT_EQ(lchown(name, owner, owner), 0);
  }
  static std::string contentOf(int fd) {
    std::string text;
    EXPECT_EQ(files::readAtMost(fd, 64, text), 0);
    close(fd);
    return text;
  }

  TempFolder scratch_;
  char saved_[4096] = {0};
};

// Another user's link is refused wherever it stands on the way; links of root are followed
// and the way on from their target is checked too.
TEST_F(Way, ForeignLinksAreRefusedAtAnyStep) {
  folder("real");
  folder("real/etc");
  writeFile("real/etc/file", "real\n", 0644);
  link("real", "mine", 0);
  link("real", "theirs", 65534);
  link("theirs", "mine-to-theirs", 0);
  link("theirs/etc", "relative-mine", 0);
  link("file", "real/etc/their-file", 65534);
  link("file", "real/etc/my-file", 0);
  link("../../theirs/etc/file", "real/etc/up-and-theirs", 0);

  const struct {
    const char* path;
    const char* link;  // "" when the way is clear
    const char* content;  // what openOnTheWay reads, or null when it fails
  } cases[] = {
      {"real/etc/file", "", "real\n"},
      {"mine/etc/file", "", "real\n"},
      {"real/etc/my-file", "", "real\n"},
      {"missing/etc", "", nullptr},
      {"theirs", "theirs", nullptr},
      {"theirs/etc/file", "theirs", nullptr},
      {"mine-to-theirs/etc/file", "theirs", nullptr},
      {"relative-mine", "theirs", nullptr},
      {"real/etc/their-file", "real/etc/their-file", nullptr},
      {"mine/etc/up-and-theirs", "real/etc/../../theirs", nullptr},
  };
  for (const auto& c : cases) {
    const trusted::Refusal checked = trusted::checkWay(c.path, trusted::Folders::NONE);
    EXPECT_EQ(checked.where, c.link) << c.path;
    EXPECT_EQ(static_cast<bool>(checked), c.link[0] != '\0') << c.path;
    trusted::Refusal refusal;
    const int fd = trusted::openOnTheWay(c.path, refusal);
    EXPECT_EQ(refusal.where, c.link) << c.path;
    if (c.link[0] != '\0') {
      EXPECT_EQ(errno, ELOOP) << c.path;
    }
    if (c.content == nullptr) {
      EXPECT_EQ(fd, -1) << c.path;
      if (fd >= 0) close(fd);
    } else {
      ASSERT_GE(fd, 0) << c.path << ": " << strerror(errno);
      EXPECT_EQ(contentOf(fd), c.content) << c.path;
    }
  }
  EXPECT_EQ(trusted::checkWay("theirs/etc", trusted::Folders::NONE).message(),
            "refusing a symbolic link that neither root nor the running user owns: theirs");
}

TEST_F(Way, OpenKeepsOnlyRegularFilesAndEndsLinkLoops) {
  folder("dir");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  link("loop-b", "loop-a", 0);
  link("loop-a", "loop-b", 0);
  const struct {
    const char* path;
    int error;
    bool notRegular;
  } cases[] = {
      {"dir", EISDIR, true},
      {"fifo", ENXIO, true},
      {"missing", ENOENT, false},
      {"loop-a", ELOOP, false},
      {"", ENOENT, false},
  };
  for (const auto& c : cases) {
    trusted::Refusal refusal;
    bool notRegular = !c.notRegular;
    EXPECT_EQ(trusted::openOnTheWay(c.path, refusal, &notRegular), -1) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_EQ(notRegular, c.notRegular) << c.path;
    EXPECT_FALSE(refusal) << c.path;
  }
}

// A folder that another user owns or may write is refused where the way holds folders to
// the rule; a folder above a product folder is, the product folder itself is not.
TEST_F(Way, FoldersAreHeldToTheRuleWhereAsked) {
  const gid_t group = getegid() == 0 ? 1234 : 0;
  folder("theirs", 0755, 65534, 65534);
  folder("theirs/product", 0755);
  folder("open", 01777);
  folder("open/product", 0755);
  folder("group", 0775, 0, group);
  folder("group/product", 0755);
  folder("own-group", 0775, 0, getegid());
  folder("own-group/product", 0755);
  folder("root");
  folder("root/service", 0750, 65534, 65534);
  link("theirs", "mine-to-theirs", 0);
  const std::string groupMode = "mode 0775, group " + std::to_string(group);

  using trusted::Folders;
  using Kind = trusted::Refusal::Kind;
  const struct {
    const char* path;
    Folders folders;
    Kind kind;
    std::string where;
    std::string detail;
  } cases[] = {
      {"theirs/product", Folders::ABOVE_LAST, Kind::OWNER, "theirs", "owner 65534"},
      {"theirs/product", Folders::ALL, Kind::OWNER, "theirs", "owner 65534"},
      {"theirs/product", Folders::NONE, Kind::NONE, "", ""},
      {"mine-to-theirs/product", Folders::ABOVE_LAST, Kind::OWNER, "theirs", "owner 65534"},
      {"open/product", Folders::ABOVE_LAST, Kind::WRITERS, "open", "mode 1777, group 0"},
      {"group/product", Folders::ABOVE_LAST, Kind::WRITERS, "group", groupMode},
      {"own-group/product", Folders::ALL, Kind::NONE, "", ""},
      {"root/service", Folders::ABOVE_LAST, Kind::NONE, "", ""},
      {"root/service", Folders::ALL, Kind::OWNER, "root/service", "owner 65534"},
      {"root/service/missing/deeper", Folders::ALL, Kind::OWNER, "root/service", "owner 65534"},
      {"root/missing/deeper", Folders::ALL, Kind::NONE, "", ""},
  };
  for (const auto& c : cases) {
    const trusted::Refusal refusal = trusted::checkWay(c.path, c.folders);
    EXPECT_EQ(refusal.kind, c.kind) << c.path;
    EXPECT_EQ(refusal.where, c.where) << c.path;
    EXPECT_EQ(refusal.detail, c.detail) << c.path;
  }
  EXPECT_EQ(trusted::checkWay("theirs/product", Folders::ALL).message(),
            "refusing a folder that neither root nor the running user owns: theirs (owner 65534)");
  EXPECT_EQ(trusted::checkWay("open/product", Folders::ALL).message(),
            "refusing a folder that users other than root or the running user may write: open "
            "(mode 1777, group 0)");
}

// The kernel's form of an access ACL: version 2, then tag, permissions and id per entry.
std::string acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string bytes;
  auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}

// A named entry of the access ACL that may write counts as that user's or group's write, as
// far as the mask lets it; read-only entries and root's own pass. The group bits a listing
// shows are the mask then, so the mode alone would let these folders pass.
TEST_F(Way, AclEntriesThatGrantWriteCount) {
  constexpr uint32_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, GROUP = 0x08, MASK = 0x10,
                     OTHER = 0x20, NOBODY = static_cast<uint32_t>(-1);
  const struct {
    const char* name;
    std::string acl;
    std::string detail;  // "" when the folder passes
  } cases[] = {
      {"user-write",
       acl({{USER_OBJ, 7, NOBODY}, {USER, 7, 65534}, {GROUP_OBJ, 5, NOBODY}, {MASK, 7, NOBODY},
            {OTHER, 0, NOBODY}}),
       "ACL entry user 65534"},
      {"group-write",
       acl({{USER_OBJ, 7, NOBODY}, {GROUP_OBJ, 5, NOBODY}, {GROUP, 3, 4321}, {MASK, 7, NOBODY},
            {OTHER, 0, NOBODY}}),
       "ACL entry group 4321"},
      {"user-read",
       acl({{USER_OBJ, 7, NOBODY}, {USER, 5, 65534}, {GROUP_OBJ, 5, NOBODY}, {MASK, 5, NOBODY},
            {OTHER, 0, NOBODY}}),
       ""},
      {"masked-write",
       acl({{USER_OBJ, 7, NOBODY}, {USER, 7, 65534}, {GROUP_OBJ, 5, NOBODY}, {MASK, 5, NOBODY},
            {OTHER, 0, NOBODY}}),
       ""},
      {"own-entries",
       acl({{USER_OBJ, 7, NOBODY}, {USER, 7, 0}, {GROUP_OBJ, 5, NOBODY}, {GROUP, 7, 0},
            {MASK, 7, NOBODY}, {OTHER, 0, NOBODY}}),
       ""},
  };
  for (const auto& c : cases) {
    folder(c.name, 0750);
    if (setxattr(c.name, "system.posix_acl_access", c.acl.data(), c.acl.size(), 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "no ACLs on this file system";
      FAIL() << c.name << ": " << strerror(errno);
    }
    struct stat info;
    ASSERT_EQ(stat(c.name, &info), 0);
    // Only root's group may write by the mode, which passes.
    EXPECT_EQ(info.st_gid, 0u);
    const int fd = open(c.name, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const trusted::Refusal refusal = trusted::judgeFolder(fd, c.name);
    close(fd);
    EXPECT_EQ(refusal.detail, c.detail) << c.name;
    EXPECT_EQ(refusal.kind,
              c.detail.empty() ? trusted::Refusal::Kind::NONE : trusted::Refusal::Kind::WRITERS)
        << c.name;
    const std::string child = std::string(c.name) + "/product";
    EXPECT_EQ(trusted::checkWay(child.c_str(), trusted::Folders::ABOVE_LAST).detail, c.detail);
  }
}

// The walk opens the last name from the folder it reached: a folder that another user's
// link takes the place of while uploads go on is never read through, however the renames
// fall between the steps. Bounded: a correct walk has nothing to lose to timing.
TEST_F(Way, NameSwappedDuringTheWalkIsNotReached) {
  folder("real");
  writeFile("real/archive", "good\n", 0644);
  folder("secret");
  writeFile("secret/archive", "secret\n", 0600);
  link("secret", "their-link", 65534);
  ASSERT_EQ(rename("real", "way"), 0);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // Exchanges the folder and the link at "way" over and over.
    while (!done) syscall(SYS_renameat2, AT_FDCWD, "way", AT_FDCWD, "their-link", 2 /* exchange */);
  });
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    trusted::Refusal refusal;
    const int fd = trusted::openOnTheWay("way/archive", refusal);
    if (fd < 0) continue;
    const std::string content = contentOf(fd);
    ASSERT_EQ(content, "good\n") << "after " << i << " opens";
    ++read;
  }
  done = true;
  swapper.join();
  EXPECT_GT(read, 0);
}
