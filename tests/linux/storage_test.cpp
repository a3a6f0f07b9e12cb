#include <gtest/gtest.h>

#include <cerrno>
#include <list>
#include <string>

#include "base/globals.h"
#include "linux/capture.h"
#include "linux/storage.h"

namespace {

using testing_support::SurveyTest;

const char* const DF = "df --print-type -h 2>&1";
const std::string BANNER = std::string(80, '-') + "\nSTORAGE\n\n";

class StorageTest : public SurveyTest {
 protected:
  void SetUp() override {
    SurveyTest::SetUp();
    work::archiveList = {"/var/opt/Corvane/klv/logs/klv.log"};
  }
};

TEST_F(StorageTest, FileSystemsWithTheErrorLineFilterAndFstabQueued) {
  fake_.setCommandOutput(DF,
                         "Filesystem     Type  Size  Used Avail Use% Mounted on\n"
                         "/dev/vda1      ext4   20G  5.0G   14G  27% /\n"
                         "/dev/vdb1      xfs    10G  1.0G  9.0G  10% /srv/error_logs\n"
                         "df: /mnt/nfs: Stale file handle\n"
                         "/dev/vdc1      ext4   50G  100%  0    100% /data%d",
                         1);
  enumerateStorage();
  EXPECT_EQ(fake_.startedCommands, std::vector<std::string>{DF});
  EXPECT_EQ(report(), BANNER +
                          "  Filesystem     Type  Size  Used Avail Use% Mounted on\n"
                          "  /dev/vda1      ext4   20G  5.0G   14G  27% /\n"
                          "  df: /mnt/nfs: Stale file handle\n"
                          "  /dev/vdc1      ext4   50G  100%  0    100% /data%d\n");
  EXPECT_TRUE(hasEntry("ERROR", "/dev/vdb1      xfs    10G  1.0G  9.0G  10% /srv/error_logs\n"));
  EXPECT_EQ(work::archiveList,
            (std::list<std::string>{"/var/opt/Corvane/klv/logs/klv.log", "/etc/fstab"}));
  EXPECT_TRUE(hasEntry("information", "STORAGE section completed\n"));
}

TEST_F(StorageTest, FstabIsNotQueuedWhenDfCannotStart) {
  fake_.failCommand(DF, EMFILE);
  enumerateStorage();
  EXPECT_EQ(report(), BANNER);
  EXPECT_EQ(work::archiveList, std::list<std::string>{"/var/opt/Corvane/klv/logs/klv.log"});
  expectStoppedByStartFailure("df", EMFILE);
}

}  // namespace
