#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/globals.h"
#include "linux/capture.h"
#include "linux/probes.h"

namespace {

using testing_support::SurveyTest;

const char* const PS_COMMAND = "ps -ef | grep -e \"qbx_service\" | grep -v \"grep\"";
const char* const DPKG_COMMAND = "dpkg-query --show \"qbx\"";
const char* const MODINFO_COMMAND = "modinfo \"crvvsm\" 2>&1";
const char* const LSMOD_COMMAND = "lsmod | grep \"crvvsm\"";
const char* const PROGRAM = "/opt/Corvane/qbx/bin/qbx_service";
const char* const MODULE_FILE = "/lib/modules/6.1.0-18-amd64/extra/crvvsm.ko";
// 2024-02-01T10:20:30Z
const time_t MODIFIED = 1706782830;

class ProbeTest : public SurveyTest {
 protected:
  void SetUp() override {
    SurveyTest::SetUp();
    savedSeparator_ = work::thousandsSeparator;
  }
  void TearDown() override {
    work::thousandsSeparator = savedSeparator_;
    SurveyTest::TearDown();
  }

 private:
  char savedSeparator_ = 0;
};

TEST_F(ProbeTest, DaemonRow) {
  const struct {
    const char* name;
    bool startable;
    const char* output;
    int pid;
    const char* row;
  } cases[] = {
      {"running", true,
       "root        4242       1  0 04:10 ?        00:00:03 /opt/Corvane/qbx/bin/qbx_service\n",
       4242, "Daemon:               qbx_service running, process ID 4242\n\n"},
      // The first matching line counts, whatever program it belongs to.
      {"first line wins", true,
       "admin       7001    6900  0 04:12 pts/0    00:00:00 less /var/log/qbx_service.log\n"
       "root        4242       1  0 04:10 ?        00:00:03 /opt/Corvane/qbx/bin/qbx_service\n",
       7001, "Daemon:               qbx_service running, process ID 7001\n\n"},
      {"not running", true, "", 0, "Daemon:               qbx_service not running\n\n"},
      {"no number in the second column", true, "root x\n", 0,
       "Daemon:               qbx_service not running\n\n"},
      {"ps not startable", false, "", -1, "Daemon:               qbx_service state unknown\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    host::ScopedHost scoped(fake);
    if (c.startable) {
      fake.setCommandOutput(PS_COMMAND, c.output);
    } else {
      fake.failCommand(PS_COMMAND, EMFILE);
    }
    EXPECT_EQ(getPid("qbx_service"), c.pid);
    size_t before = report().size();
    getDaemon("qbx_service");
    EXPECT_EQ(report().substr(before), c.row);
    ASSERT_EQ(fake.startedCommands.size(), 2u);
    EXPECT_EQ(fake.startedCommands[0], PS_COMMAND);
  }
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to ps failed: ") + strerror(EMFILE)));
}

TEST_F(ProbeTest, PidProbeWritesNothing) {
  fake_.setCommandOutput(PS_COMMAND, "root 12 1 0 04:10 ? 00:00:03 qbx_service\n");
  EXPECT_EQ(getPid("qbx_service"), 12);
  EXPECT_EQ(report(), "");
  EXPECT_EQ(errorLog(), "");
}

TEST_F(ProbeTest, PackageProbe) {
  const struct {
    const char* name;
    bool startable;
    const char* output;
    const char* result;
    const char* report;
  } cases[] = {
      {"known", true, "qbx\t3.2.1-4\n", "qbx\t3.2.1-4\n", "\n"},
      {"last line wins", true, "qbx\t3.2.0\nqbx\t3.2.1-4\n", "qbx\t3.2.1-4\n", "\n"},
      // dpkg-query complains on its standard error, which is not read.
      {"unknown", true, "", "", "\n"},
      {"dpkg-query not startable", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    host::ScopedHost scoped(fake);
    if (c.startable) {
      fake.setCommandOutput(DPKG_COMMAND, c.output, c.output[0] == '\0' ? 1 : 0);
    } else {
      fake.failCommand(DPKG_COMMAND, ENOMEM);
    }
    size_t before = report().size();
    EXPECT_EQ(getDaemonPackage("qbx"), c.result);
    EXPECT_EQ(report().substr(before), c.report);
    ASSERT_EQ(fake.startedCommands.size(), 1u);
    EXPECT_EQ(fake.startedCommands[0], DPKG_COMMAND);
  }
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to dpkg-query failed: ") + strerror(ENOMEM)));
}

TEST_F(ProbeTest, DaemonModuleSizeIsExactAndGrouped) {
  const struct {
    char separator;
    const char* size;
  } cases[] = {{',', "20,000,001"}, {0, "20000001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    host::ScopedHost scoped(fake);
    work::thousandsSeparator = c.separator;
    fake.setPath(PROGRAM, 20000001, MODIFIED);
    size_t before = report().size();
    getDaemonModule("qbx_service", PROGRAM);
    EXPECT_EQ(report().substr(before),
              "Daemon module: qbx_service\n"
              "  filename:           /opt/Corvane/qbx/bin/qbx_service\n"
              "  date:               2024-02-01T10:20:30Z\n"
              "  size:               " + std::string(c.size) + " bytes\n\n");
  }
}

TEST_F(ProbeTest, DaemonModuleSizesBeyondThirtyTwoBits) {
  work::thousandsSeparator = ',';
  fake_.setPath(PROGRAM, static_cast<off_t>(9007199254740993LL), MODIFIED);  // 2^53 + 1
  getDaemonModule("qbx_service", PROGRAM);
  EXPECT_NE(report().find("  size:               9,007,199,254,740,993 bytes\n\n"),
            std::string::npos)
      << report();
}

TEST_F(ProbeTest, DaemonModuleWithoutProgramFile) {
  getDaemonModule("qbx_service", PROGRAM);
  EXPECT_EQ(report(),
            "Daemon module: qbx_service\n"
            "  failed to retrieve data - refer to the klv_errors.log for details\n\n");
  EXPECT_TRUE(hasEntry("ERROR", std::string("call to stat() failed: ") + strerror(ENOENT)));
}

const char* const MODINFO_FOUND =
    "filename:       /lib/modules/6.1.0-18-amd64/extra/crvvsm.ko\n"
    "version:        3.2.1\n"
    "license:        GPL\n"
    "description:    Corvane volume snapshot module\n"
    "depends:        \n"
    "vermagic:       6.1.0-18-amd64 SMP preempt mod_unload modversions \n";

// Dates are UTC, marked "Z": a local zone five hours behind must not move them.
TEST_F(ProbeTest, DatesAreUtcWhateverTheLocalZone) {
  const char* savedZone = getenv("TZ");
  const std::string saved = savedZone != nullptr ? savedZone : "";
  setenv("TZ", "XYZ+05", 1);
  tzset();
  fake_.setPath(PROGRAM, 1, MODIFIED);
  fake_.setCommandOutput(MODINFO_COMMAND, MODINFO_FOUND);
  fake_.setPath(MODULE_FILE, 1, MODIFIED);
  fake_.setCommandOutput(LSMOD_COMMAND, "");
  getDaemonModule("qbx_service", PROGRAM);
  getKernelModule("crvvsm");
  if (savedZone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  const std::string row = "  date:               2024-02-01T10:20:30Z\n";
  const size_t first = report().find(row);
  ASSERT_NE(first, std::string::npos) << report();
  EXPECT_NE(report().find(row, first + row.size()), std::string::npos) << report();
}

TEST_F(ProbeTest, KernelModuleFound) {
  work::thousandsSeparator = ',';
  fake_.setCommandOutput(MODINFO_COMMAND, MODINFO_FOUND);
  fake_.setPath(MODULE_FILE, 1234567, MODIFIED);
  fake_.setCommandOutput(LSMOD_COMMAND, "crvvsm                 16384  0\n");
  getKernelModule("crvvsm");
  EXPECT_EQ(report(),
            "Kernel module: crvvsm\n"
            "  filename:           /lib/modules/6.1.0-18-amd64/extra/crvvsm.ko\n"
            "  version:            3.2.1\n"
            "  license:            GPL\n"
            "  description:        Corvane volume snapshot module\n"
            "  depends:            \n"
            "  vermagic:           6.1.0-18-amd64 SMP preempt mod_unload modversions \n"
            "  date:               2024-02-01T10:20:30Z\n"
            "  size:               1,234,567 bytes\n"
            "  status:             loaded\n\n");
  EXPECT_EQ(fake_.startedCommands,
            (std::vector<std::string>{MODINFO_COMMAND, LSMOD_COMMAND}));
  EXPECT_EQ(errorLog(), "");
}

// Kept on purpose: lsmod's output goes through a plain grep, so a line where the name stands
// only inside a longer module name, or among another module's users, counts as loaded.
TEST_F(ProbeTest, KernelModuleLoadedWhenOnlyALongerNameOrAUserListHoldsIt) {
  const char* const outputs[] = {
      "crvvsm_helper          16384  0\n",
      "dm_snapshot            57344  1 crvvsm\n",
  };
  for (const char* output : outputs) {
    SCOPED_TRACE(output);
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    host::ScopedHost scoped(fake);
    fake.setCommandOutput(MODINFO_COMMAND, "modinfo: ERROR: Module crvvsm not found.\n", 1);
    fake.setCommandOutput(LSMOD_COMMAND, output);
    const size_t before = report().size();
    getKernelModule("crvvsm");
    const std::string block = report().substr(before);
    EXPECT_NE(block.find("  status:             loaded\n\n"), std::string::npos) << block;
  }
}

TEST_F(ProbeTest, KernelModuleFileWithoutStatusLosesDateAndSizeSilently) {
  fake_.setCommandOutput(MODINFO_COMMAND, MODINFO_FOUND);
  fake_.setCommandOutput(LSMOD_COMMAND, "");
  getKernelModule("crvvsm");
  EXPECT_EQ(report().find("date:"), std::string::npos);
  EXPECT_EQ(report().find("size:"), std::string::npos);
  EXPECT_NE(report().find("modversions \n  status:             not loaded\n\n"),
            std::string::npos)
      << report();
  EXPECT_EQ(errorLog(), "");
}

TEST_F(ProbeTest, KernelModuleUnknownToModinfo) {
  const struct {
    const char* output;
    const char* row;
  } cases[] = {
      // The text after the marker keeps its line break, so an empty line follows; the lines
      // after it are not read, so no date or size row comes from them.
      {"modinfo: ERROR: Module crvvsm not found.\nfilename: /x.ko\n",
       "  filename:           Module crvvsm not found.\n\n"},
      {"modinfo: ERROR: x\nfilename: /x.ko\n", "  filename:           x\n\n"},
      // Seven bytes after the marker lie past the line break: the text is empty.
      {"modinfo: ERROR:\nfilename: /x.ko\n", "  filename:           \n"},
      // The line ends right after the marker: the empty text, never bytes past the line.
      {"modinfo: ERROR:", "  filename:           \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    host::ScopedHost scoped(fake);
    fake.setCommandOutput(MODINFO_COMMAND, c.output, 1);
    fake.setPath("/x.ko", 1, MODIFIED);
    fake.setCommandOutput(LSMOD_COMMAND, "", 1);
    size_t before = report().size();
    getKernelModule("crvvsm");
    EXPECT_EQ(report().substr(before), "Kernel module: crvvsm\n" + std::string(c.row) +
                                           "  status:             not loaded\n\n");
  }
}

TEST_F(ProbeTest, KernelModuleWhenModinfoCannotStart) {
  fake_.failCommand(MODINFO_COMMAND, EAGAIN);
  getKernelModule("crvvsm");
  EXPECT_EQ(report(),
            "Kernel module: crvvsm\n"
            "  failed to retrieve data - refer to the klv_errors.log for details\n\n");
  EXPECT_EQ(fake_.startedCommands, std::vector<std::string>{MODINFO_COMMAND});
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to modinfo failed: ") + strerror(EAGAIN)));
}

TEST_F(ProbeTest, KernelModuleWhenLsmodCannotStart) {
  fake_.setCommandOutput(MODINFO_COMMAND, "modinfo: ERROR: Module crvvsm not found.\n", 1);
  fake_.failCommand(LSMOD_COMMAND, EAGAIN);
  getKernelModule("crvvsm");
  EXPECT_EQ(report(),
            "Kernel module: crvvsm\n"
            "  filename:           Module crvvsm not found.\n\n"
            "  status:             state unknown\n\n");
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to lsmod failed: ") + strerror(EAGAIN)));
}

}  // namespace
