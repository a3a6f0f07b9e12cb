#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "linux/capture.h"
#include "linux/devices.h"

namespace {

using testing_support::SurveyTest;

const char* const SCSI = "cat /proc/scsi/scsi 2>&1";
const char* const LSBLK =
    "lsblk -io KNAME,TYPE,MOUNTPOINT,FSTYPE,SIZE,MODEL,LOG-SEC,PHY-SEC,RM,RO,OWNER,GROUP,MODE,"
    "STATE,UUID 2>&1";
const char* const LOSETUP = "losetup -a 2>&1";
const std::string BANNER = std::string(80, '-') + "\nDEVICES\n\n";

class DevicesTest : public SurveyTest {
 protected:
  void giveAllThree() {
    fake_.setCommandOutput(SCSI, "cat: /proc/scsi/scsi: No such file or directory\n", 1);
    fake_.setCommandOutput(LSBLK,
                           "KNAME TYPE MOUNTPOINT\n"
                           "sda   disk\n"
                           "lsblk: sdb: read error\n"
                           "sdc   disk /mnt/ERROR\n"
                           "sdd   disk /mnt/Error-log\n"
                           "sde   disk /mnt/100%s%n error\n");
    fake_.setCommandOutput(LOSETUP, "");
  }
};

TEST_F(DevicesTest, ThreeListingsWithTheErrorLineFilter) {
  giveAllThree();
  enumerateDevices();
  EXPECT_EQ(fake_.startedCommands, (std::vector<std::string>{SCSI, LSBLK, LOSETUP}));
  EXPECT_EQ(report(), BANNER +
                          "SCSI devices:\n"
                          "  cat: /proc/scsi/scsi: No such file or directory\n"
                          "\n"
                          "Block devices:\n"
                          "  KNAME TYPE MOUNTPOINT\n"
                          "  sda   disk\n"
                          "  sdd   disk /mnt/Error-log\n"
                          "\n"
                          "Loop devices:\n"
                          "\n");
  EXPECT_TRUE(hasEntry("ERROR", "lsblk: sdb: read error\n"));
  EXPECT_TRUE(hasEntry("ERROR", "sdc   disk /mnt/ERROR\n"));
  EXPECT_TRUE(hasEntry("ERROR", "sde   disk /mnt/100%s%n error\n"));
  EXPECT_TRUE(hasEntry("information", "DEVICES section commenced\n"));
  EXPECT_TRUE(hasEntry("information", "DEVICES section completed\n"));
}

// A listing whose command cannot be started ends the section at its heading.
struct StartFailure {
  const char* failing;
  const char* programWord;
  std::vector<std::string> started;
  std::string afterBanner;
};

class DevicesStartFailureTest : public DevicesTest,
                                public ::testing::WithParamInterface<StartFailure> {};

TEST_P(DevicesStartFailureTest, EndsAtTheHeadingWithoutACompletedEntry) {
  const StartFailure& c = GetParam();
  giveAllThree();
  fake_.setCommandOutput(LSBLK, "sda   disk\n");
  fake_.failCommand(c.failing, EMFILE);
  enumerateDevices();
  EXPECT_EQ(fake_.startedCommands, c.started);
  EXPECT_EQ(report(), BANNER + c.afterBanner);
  expectStoppedByStartFailure(c.programWord, EMFILE);
}

const std::string SCSI_LISTING = "SCSI devices:\n  cat: /proc/scsi/scsi: No such file or directory\n\n";

INSTANTIATE_TEST_SUITE_P(
    EachCommand, DevicesStartFailureTest,
    ::testing::Values(
        StartFailure{SCSI, "cat", {SCSI}, "SCSI devices:\n"},
        StartFailure{LSBLK, "lsblk", {SCSI, LSBLK}, SCSI_LISTING + "Block devices:\n"},
        StartFailure{LOSETUP, "losetup", {SCSI, LSBLK, LOSETUP},
                     SCSI_LISTING + "Block devices:\n  sda   disk\n\nLoop devices:\n"}),
    [](const ::testing::TestParamInfo<StartFailure>& info) {
      return std::string(info.param.programWord);
    });

}  // namespace
