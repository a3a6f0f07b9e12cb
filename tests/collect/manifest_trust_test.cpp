#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/globals.h"
#include "collect/manifest.h"
#include "manifest_support.h"

using manifest_test::exists;

namespace {

// Manifests whose commands run as root are used only when nobody else could have written
// them; one that fails is named in a warning and the next place is tried.
class ManifestTrust : public ::testing::Test {
 public:
  void SetUp() override {
    savedArchive_ = work::archiveList;
    work::archiveList.clear();
    memcpy(savedOutput_, work::outputFolder, sizeof savedOutput_);
    snprintf(work::outputFolder, sizeof work::outputFolder, "%s", output.c_str());
    mkdir(output.c_str(), 0755);
    mkdir(exe.c_str(), 0755);
    mkdir((exe + "/var").c_str(), 0755);
    mkdir((exe + "/var/tst").c_str(), 0755);
    ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
    ASSERT_EQ(chdir(exe.c_str()), 0);
    mkdir(product.c_str(), 0755);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(savedCwd_), 0);
    memcpy(work::outputFolder, savedOutput_, sizeof savedOutput_);
    work::archiveList = savedArchive_;
  }

  // A manifest whose command would leave a marker file behind.
  std::string markerManifest(const std::string& file) const {
    // The marker path goes into the shell command without quotes, so it must hold no spaces or
    // characters special to JSON or the shell. The command's "./o.log" is later queued as output +
    // "/o.log".
    return R"({"Linux":{"archive":{"files":[")" + file +
           R"("],"commands":[{"command":"touch )" + marker + R"(","file":"./o.log","mode":"w"}]}}})";
  }
  std::vector<std::string> queued() const {
    return std::vector<std::string>(work::archiveList.begin(), work::archiveList.end());
  }
  // Must match the logged text to the letter, since the tests compare whole lists of messages.
  std::string warningFor(const std::string& path, const std::string& reason) const {
    return path + " ignored: it must be a regular file that only its owner can write (" +
           reason + ")";
  }

  TempFolder root;
  std::string output = root / "out";
  // Reached from the working folder, as a relative path: the folders above a product folder
  // are held to the folder rule, and a shared /tmp above the scratch folder would fail it.
  std::string product = "../product";
  std::string exe = root / "exe";
  std::string marker = root / "marker";
  std::string own = product + "/klv_manifest.json";
  // Kept relative because the warning shows the path in this form. The tests create the same file
  // as exe + "/var/tst/klv_manifest.json".
  std::string fallback = "./var/tst/klv_manifest.json";
  ErrorLogCapture log;

 private:
  std::list<std::string> savedArchive_;
  char savedOutput_[work::PATH_SIZE];
  char savedCwd_[4096];
};

// Mode 0664 differs from an accepted 0644 only in the group's write bit. The result is still 0,
// because the fallback supplies a usable manifest.
TEST_F(ManifestTrust, GroupWritableManifestIsPassedOverForTheFallback) {
  writeFile(own, markerManifest("/own"), 0664);
  writeFile(exe + "/var/tst/klv_manifest.json", R"({"Linux":{"archive":{"files":["/fallback"]}}})",
            0644);
  EXPECT_EQ(processManifest(product.c_str(), "tst"), 0);
  EXPECT_FALSE(exists(marker));
  EXPECT_EQ(queued(), std::vector<std::string>{"/fallback"});
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{warningFor(own, "it is writable by group or others")});
}

TEST_F(ManifestTrust, UntrustedEverywhereRunsNothing) {
  const struct {
    const char* name;
    void (*prepare)(ManifestTrust&);
    // Null where the text holds the product path, which is known only at run time; the loop then
    // builds it.
    const char* reason;
  } cases[] = {
      {"writable by others",
       [](ManifestTrust& t) { writeFile(t.own, t.markerManifest("/own"), 0646); },
       "it is writable by group or others"},
      {"owned by another user",
       [](ManifestTrust& t) {
         writeFile(t.own, t.markerManifest("/own"), 0644);
         // A failed ASSERT leaves only this lambda, not the test, so the loop goes on with the
         // checks.
         ASSERT_EQ(chown(t.own.c_str(), 65534, 65534), 0);
       },
       "it is owned by user 65534"},
      {"a link to a manifest",
       [](ManifestTrust& t) {
         writeFile(t.root / "elsewhere.json", t.markerManifest("/own"), 0644);
         ASSERT_EQ(symlink((t.root / "elsewhere.json").c_str(), t.own.c_str()), 0);
       },
       "it is a symbolic link"},
      {"in a folder others can write",
       [](ManifestTrust& t) {
         writeFile(t.own, t.markerManifest("/own"), 0644);
         ASSERT_EQ(chmod(t.product.c_str(), 0777), 0);
       },
       nullptr},
  };
  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case: symlink fails if the path exists, an old file would keep its
    // foreign owner, and a folder left at 0777 would give the wrong reason.
    unlink(own.c_str());
    chmod(product.c_str(), 0755);
    work::archiveList.clear();
    ErrorLogCapture local;
    c.prepare(*this);
    // The fallback fails the same check and is passed over too.
    writeFile(exe + "/var/tst/klv_manifest.json", markerManifest("/fallback"), 0666);
    EXPECT_EQ(processManifest(product.c_str(), "tst"), -1);
    EXPECT_FALSE(exists(marker));
    EXPECT_TRUE(work::archiveList.empty());
    const std::string reason =
        c.reason != nullptr ? c.reason : "its folder " + product + " is writable by group or others";
    EXPECT_EQ(local.messages(),
              (std::vector<std::string>{
                  warningFor(own, reason),
                  warningFor(fallback, "it is writable by group or others"),
                  "no application manifests found no log gathering will occur"}));
  }
}

// The counterpart to the refusals: with 0644 the same manifest leaves the marker, and the
// command's output file is queued after the listed files.
TEST_F(ManifestTrust, TrustedManifestRunsItsCommands) {
  writeFile(own, markerManifest("/own"), 0644);
  EXPECT_EQ(processManifest(product.c_str(), "tst"), 0);
  EXPECT_TRUE(exists(marker));
  EXPECT_EQ(queued(), (std::vector<std::string>{"/own", output + "/o.log"}));
}

// Mode 0755 gives nobody but the owner write access, so only the file type can be the reason. The
// absent fallback gets no warning of its own, just the closing message.
TEST_F(ManifestTrust, FolderAtTheManifestPathIsPassedOver) {
  mkdir(own.c_str(), 0755);
  EXPECT_EQ(processManifest(product.c_str(), "tst"), -1);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{warningFor(own, "it is not a regular file"),
                                      "no application manifests found no log gathering will occur"}));
}

// A product folder replaced by another user's link to a stand-in for "/": nothing is read
// through the link, neither its manifest nor an entry that names the folder, also when the
// folder comes in through a variable. A link of root is followed.
TEST_F(ManifestTrust, ProductFolderBehindAnotherUsersLinkIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a link's owner needs root";
  const std::string standIn = root / "stand-in";
  const std::string link = "../linked";  // from the working folder, beside the stand-in
  mkdir(standIn.c_str(), 0755);
  mkdir((standIn + "/etc").c_str(), 0755);
  writeFile(standIn + "/etc/shadow", "root:secret\n", 0600);
  writeFile(standIn + "/klv_manifest.json", markerManifest("%INSTALL%/etc"), 0644);
  ASSERT_EQ(symlink("stand-in", link.c_str()), 0);
  writeFile(exe + "/var/tst/klv_manifest.json", R"({"Linux":{"archive":{
      "files":["%INSTALL%/etc", "%KLV_TEST_FOLDER%", "/kept"],
      "commands":[{"command":"touch '%INSTALL%/made'","file":"./made.log","mode":"w"},
                  {"command":"echo kept","file":"./kept.log","mode":"w"}]}}})", 0644);
  ASSERT_EQ(setenv("KLV_TEST_FOLDER", "%INSTALL%/etc", 1), 0);
  const struct {
    uid_t owner;
    std::vector<std::string> queued;
    std::vector<std::string> messages;
  } cases[] = {
      {65534, {"/kept", output + "/kept.log"},
       {"refusing a symbolic link that neither root nor the running user owns: " + link}},
      {0, {link + "/etc", output + "/o.log"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    work::archiveList.clear();
    unlink(marker.c_str());
    ErrorLogCapture local;
    EXPECT_EQ(processManifest(link.c_str(), "tst"), 0);
    EXPECT_EQ(queued(), c.queued);
    EXPECT_EQ(local.messages(), c.messages);
    // The stand-in's own manifest runs only through root's link.
    EXPECT_EQ(exists(marker), c.owner == 0);
    EXPECT_FALSE(exists(standIn + "/made"));
  }
  unsetenv("KLV_TEST_FOLDER");
}

}  // namespace
