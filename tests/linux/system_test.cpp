#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "jsonparser/json_document.h"
#include "linux/capture.h"
#include "linux/system.h"
#include "base/globals.h"
#include "jsonparser/json_document.h"

namespace {

using testing_support::SurveyTest;

const char* const LSB_COMMAND = "cat /etc/lsb-release | grep \"DISTRIB_DESCRIPTION=\"";
const char* const DMI_COMMAND = "dmidecode -t 0,1,2";
const char* const SOCKETS_COMMAND = "grep -e \"physical id\" /proc/cpuinfo | uniq | wc -l";
const char* const PROCESSORS_COMMAND =
    "grep -e \"physical id\"  -e \"core id\" -e \"model name\" -e \"cpu cores\" /proc/cpuinfo | "
    "cut -d \":\" -f 2- | sed 's/^[ \t]*//' | sed 'N;s/\\n/|/' | sed 'N;s/\\n/|/'";
const char* const KERNELS_COMMAND = "ls -h /boot | grep \"vmlinuz*\" | sort -r";

// The lines of a report that begin with the label.
std::string rowOf(const std::string& report, const std::string& label) {
  size_t start = report.find(label);
  if (start == std::string::npos) return "";
  return report.substr(start, report.find('\n', start) - start);
}

class SystemTest : public SurveyTest {
 protected:
  void SetUp() override {
    SurveyTest::SetUp();
    const char* zone = getenv("TZ");
    savedZone_ = zone != nullptr ? zone : "";
    hadZone_ = zone != nullptr;
    useZone("UTC");
    // Every command of the section answers with nothing unless a test gives it output; any
    // other command line fails the test.
    for (const char* command :
         {LSB_COMMAND, DMI_COMMAND, SOCKETS_COMMAND, PROCESSORS_COMMAND, KERNELS_COMMAND})
      fake_.setCommandOutput(command, "");
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    SurveyTest::TearDown();
  }
  void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void fillUname() {
    strcpy(fake_.unameAnswer.sysname, "Linux");
    strcpy(fake_.unameAnswer.nodename, "Build-Host-7");
    strcpy(fake_.unameAnswer.release, "6.1.0-18-amd64");
    strcpy(fake_.unameAnswer.version, "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)");
    strcpy(fake_.unameAnswer.machine, "x86_64");
  }

 private:
  std::string savedZone_;
  bool hadZone_ = false;
};

TEST_F(SystemTest, OsReleaseKeepsItsTextBetweenCalls) {
  struct Step {
    const char* output;
    const char* expected;
  };
  const std::string longName(300, 'n');
  const std::string longPiece = "DISTRIB_DESCRIPTION=\"" + std::string(1100, 'p') + "tail\"\n";
  const Step steps[] = {
      {"DISTRIB_DESCRIPTION=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"DISTRIB_DESCRIPTION=Debian\n", "Debian GNU/Linux 12 (bookworm)"},  // unquoted: kept
      {"", "Debian GNU/Linux 12 (bookworm)"},                              // no file: kept
      {"DISTRIB_DESCRIPTION=\"\"\n", "Debian GNU/Linux 12 (bookworm)"},    // empty: kept
      {"# DISTRIB_DESCRIPTION=\"commented\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"DISTRIB_DESCRIPTION=\"Ubuntu 22.04.4 LTS\"\r\n", "Ubuntu 22.04.4 LTS"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.output);
    fake_.setCommandOutput(LSB_COMMAND, step.output);
    EXPECT_STREQ(getOsRelease("Linux"), step.expected);
  }

  fake_.setCommandOutput(LSB_COMMAND, "DISTRIB_DESCRIPTION=\"" + longName + "\"\n");
  EXPECT_EQ(std::string(getOsRelease("Linux")), longName.substr(0, 255));

  // The second piece of a long line holds no key and replaces the text whole.
  fake_.setCommandOutput(LSB_COMMAND, longPiece);
  EXPECT_EQ(std::string(getOsRelease("Linux")), std::string(1100 - 1002, 'p') + "tail\"");

  const char* fallback = "Linux";
  fake_.failCommand(LSB_COMMAND, EAGAIN);
  EXPECT_EQ(getOsRelease(fallback), fallback);
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to cat failed: ") + strerror(EAGAIN)));

  fake_.setCommandOutput(LSB_COMMAND, "");
  EXPECT_EQ(std::string(getOsRelease(fallback)), std::string(1100 - 1002, 'p') + "tail\"");
  EXPECT_EQ(fake_.startedCommands.front(), LSB_COMMAND);
}

TEST(Provisioning, VerdictOnProductNameAndManufacturer) {
  struct Case {
    const char* product;
    const char* manufacturer;
    const char* verdict;
  };
  const Case cases[] = {
      {"VMware Virtual Platform", "VMware, Inc.", "Virtualised"},
      {"VMware7,1", "", "Virtualised"},
      {"VMware", "", "Virtualised"},
      {"VirtualBox", "innotek GmbH", "Virtualised"},
      {"KVM", "Red Hat", "Virtualised"},
      {"Bochs", "Bochs", "Virtualised"},
      {"HVM domU", "Xen", "Virtualised"},
      {"Virtual Machine", "Microsoft Corporation", "Virtualised"},
      {"Virtual Machine", "Microsoft", "Physical"},
      {"kvm", "Red Hat", "Physical"},
      {"Standard PC (Q35 + ICH9, 2009)", "QEMU", "Physical"},
      {"VirtualBox ", "", "Physical"},
      {"a VMware", "", "Physical"},
      {"", "", "Physical"},
      {"PowerEdge R740", "Dell Inc.", "Physical"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(provisioningVerdict(c.product, c.manufacturer), c.verdict)
        << c.product << " / " << c.manufacturer;
  }
}

TEST_F(SystemTest, DmiWithoutDmidecodeShowsFiveUnavailableRows) {
  getDmiInfo();
  EXPECT_EQ(report(),
            "Provisioning:         n/a\n\n"
            "System:               n/a\n"
            "UUID:                 n/a\n"
            "Motherboard:          n/a\n\n"
            "Firmware:             n/a\n\n");
  EXPECT_TRUE(hasEntry("warning",
                       "cannot enumerate BIOS as dmidecode is not installed: run apt-get install "
                       "dmidecode\n"));
  EXPECT_TRUE(fake_.startedCommands.empty());
}

TEST_F(SystemTest, DmiRecordsOfTheThreeTypes) {
  fake_.setPath("/usr/sbin/dmidecode");
  fake_.setCommandOutput(DMI_COMMAND,
                         "# dmidecode 3.4\n"
                         "Getting SMBIOS data from sysfs.\n"
                         "Version: before any record\n"
                         "\n"
                         "Handle 0x0000, DMI type 0, 26 bytes\n"
                         "BIOS Information\n"
                         "\tVendor: Dell Inc.\n"
                         "\tVersion: 2.19.1\n"
                         "\tRelease Date: 06/04/2023\n"
                         "\tCharacteristics:\n"
                         "\t\tUEFI is supported\n"
                         "\n"
                         "Handle 0x0100, DMI type 1, 27 bytes\n"
                         "System Information\n"
                         "\tManufacturer: Early Maker\n"
                         "\tProduct Name: Early Product\n"
                         "\tVersion: Not Specified\n"
                         "\tUUID: 4c4c4544-0042-3510-8052-b4c04f564433\n"
                         "\n"
                         "Handle 0x0101, DMI type 1, 27 bytes\n"
                         "System Information\n"
                         "\tManufacturer: Microsoft Corporation\n"
                         "\tProduct Name: Virtual Machine\n"
                         "\tVersion: \n"
                         "\n"
                         "Handle 0x0200, DMI type 2, 15 bytes\n"
                         "Base Board Information\n"
                         "\tManufacturer: Dell Inc.\n"
                         "\tProduct Name: 0H28RR\n"
                         "\tVersion: A05\r\n"
                         "\n"
                         "Handle 0x0300, DMI type 3, 22 bytes\n"
                         "Chassis Information\n"
                         "\tManufacturer: Chassis Maker\n"
                         "\tVersion: chassis\n");
  getDmiInfo();
  EXPECT_EQ(report(),
            "Provisioning:         Virtualised\n\n"
            "System:               Microsoft Corporation Virtual Machine, version Not Specified\n"
            "UUID:                 4c4c4544-0042-3510-8052-b4c04f564433\n"
            "Motherboard:          Dell Inc. 0H28RR, version A05\n\n"
            "Firmware mode:        UEFI\n"
            "Firmware:             Dell Inc., 2.19.1, 06/04/2023\n\n");
  EXPECT_EQ(errorLog(), "");
}

TEST_F(SystemTest, DmiWithoutUefiAndWithoutRecords) {
  fake_.setPath("/usr/sbin/dmidecode");
  fake_.setCommandOutput(DMI_COMMAND, "# dmidecode 3.4\n# No SMBIOS nor DMI entry point found, sorry.\n",
                         1);
  getDmiInfo();
  EXPECT_EQ(report(),
            "Provisioning:         Physical\n\n"
            "System:                , version \n"
            "UUID:                 \n"
            "Motherboard:           , version \n\n"
            "Firmware mode:        BIOS\n"
            "Firmware:             , , \n\n");
}

TEST_F(SystemTest, DmidecodeThatCannotStartWritesNoRow) {
  fake_.setPath("/usr/sbin/dmidecode");
  fake_.failCommand(DMI_COMMAND, ENOMEM);
  getDmiInfo();
  EXPECT_EQ(report(), "");
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to dmidecode failed: ") + strerror(ENOMEM)));
}

TEST_F(SystemTest, SocketsAndProcessors) {
  struct Case {
    const char* name;
    const char* count;
    const char* processors;
    const char* expected;
  };
  const Case cases[] = {
      {"ids 0,0,1,1", "2\n",
       "Intel(R) Xeon(R) Gold 6130|0|0|2\nIntel(R) Xeon(R) Gold 6130|0|1|2\n"
       "Intel(R) Xeon(R) Gold 6130|1|0|2\nIntel(R) Xeon(R) Gold 6130|1|1|2\n",
       "Sockets:              2\n"
       "  Socket 0:           Intel(R) Xeon(R) Gold 6130, 2 cores\n"
       "  Socket 1:           Intel(R) Xeon(R) Gold 6130, 2 cores\n"
       "\n"},
      {"ids 0,1,0,1", "4\n", "Xeon|0|0|1\nXeon|1|0|1\nXeon|0|0|1\nXeon|1|0|1\n",
       "Sockets:              4\n"
       "  Socket 0:           Xeon, 1 cores\n"
       "  Socket 1:           Xeon, 1 cores\n"
       "  Socket 0:           Xeon, 1 cores\n"
       "  Socket 1:           Xeon, 1 cores\n"
       "\n"},
      {"last count line wins, no processor lines", "7\nnot a number\n3\n", "",
       "Sockets:              3\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.setCommandOutput(SOCKETS_COMMAND, c.count);
    fake_.setCommandOutput(PROCESSORS_COMMAND, c.processors);
    size_t before = report().size();
    getCpuInfo();
    EXPECT_EQ(report().substr(before), c.expected);
  }
}

TEST_F(SystemTest, CpuCommandsThatCannotStart) {
  fake_.failCommand(SOCKETS_COMMAND, EMFILE);
  getCpuInfo();
  EXPECT_EQ(report(), "Sockets:              n/a\n\n");
  ASSERT_EQ(fake_.startedCommands.size(), 1u);

  fake_.setCommandOutput(SOCKETS_COMMAND, "1\n");
  fake_.failCommand(PROCESSORS_COMMAND, EMFILE);
  getCpuInfo();
  EXPECT_EQ(report(), "Sockets:              n/a\n\nSockets:              1\n\n");
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to grep failed: ") + strerror(EMFILE)));
}

TEST_F(SystemTest, InstalledKernelNames) {
  fake_.setCommandOutput(KERNELS_COMMAND,
                         "vmlinuz.old\nvmlinuz-6.1.0-18-amd64\nvmlinuz-6.1.0-17-amd64\nvmlinuz\n"
                         "vmlinuz.old\n");
  getInstalledKernels();
  EXPECT_EQ(report(),
            "Installed kernels:\n"
            "  old\n"
            "  6.1.0-18-amd64\n"
            "  6.1.0-17-amd64\n"
            "    old\n");

  fake_.failCommand(KERNELS_COMMAND, EMFILE);
  getInstalledKernels();
  EXPECT_EQ(report().substr(report().rfind("Installed kernels:")), "Installed kernels:\n");
  EXPECT_TRUE(hasEntry("ERROR", std::string("popen to ls failed: ") + strerror(EMFILE)));
}

TEST_F(SystemTest, MemoryRow) {
  struct Case {
    unsigned long totalram;
    unsigned mem_unit;
    const char* row;
  };
  const unsigned long MiB = 1048576;
  const Case cases[] = {
      {1024 * MiB, 1, "Memory:               1024 MB"},
      {1025 * MiB - 1, 1, "Memory:               1024 MB"},
      {1025 * MiB, 1, "Memory:               1.0 GB"},
      {8000 * MiB, 1, "Memory:               7.8 GB"},
      {8000 * 256, 4096, "Memory:               7.8 GB"},
      {512 * MiB + 5, 1, "Memory:               512 MB"},
  };
  fillUname();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    fake_.sysinfoAnswer.totalram = c.totalram;
    fake_.sysinfoAnswer.mem_unit = c.mem_unit;
    size_t before = report().size();
    enumerateSystem();
    std::string section = report().substr(before);
    EXPECT_EQ(rowOf(section, "Memory:"), c.row);
    EXPECT_NE(section.find(std::string(c.row) + "\n\nLocale:"), std::string::npos);
  }
}

TEST_F(SystemTest, UptimeAndBootTime) {
  struct Case {
    long uptime;
    const char* zone;
    const char* uptimeRow;
    const char* zoneRow;
    const char* bootRow;
  };
  // 2023-11-14T22:13:20Z
  const time_t now = 1700000000;
  const Case cases[] = {
      {3599, "UTC", "System uptime:        0 days 0 hours 59 minutes", "Time zone:            UTC (UTC+0000)",
       "Boot time:            2023-11-14T21:13:21+0000 (2023-11-14T21:13:21Z)"},
      {86400, "UTC", "System uptime:        1 days 0 hours 0 minutes", "Time zone:            UTC (UTC+0000)",
       "Boot time:            2023-11-13T22:13:20+0000 (2023-11-13T22:13:20Z)"},
      {90061, "EST5EDT,M3.2.0,M11.1.0", "System uptime:        1 days 1 hours 1 minutes",
       "Time zone:            EST (UTC-0500)",
       "Boot time:            2023-11-13T16:12:19-0500 (2023-11-13T21:12:19Z)"},
  };
  fillUname();
  fake_.now = now;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uptimeRow);
    useZone(c.zone);
    fake_.sysinfoAnswer.uptime = c.uptime;
    size_t before = report().size();
    enumerateSystem();
    std::string section = report().substr(before);
    EXPECT_EQ(rowOf(section, "System uptime:"), c.uptimeRow);
    EXPECT_EQ(rowOf(section, "Time zone:"), c.zoneRow);
    EXPECT_EQ(rowOf(section, "Boot time:"), c.bootRow);
  }
}

TEST_F(SystemTest, WholeSectionLayout) {
  fillUname();
  fake_.now = 1700000000;
  fake_.sysinfoAnswer.totalram = 16384UL * 1048576;
  fake_.sysinfoAnswer.mem_unit = 1;
  fake_.sysinfoAnswer.uptime = 90061;
  fake_.setCommandOutput(LSB_COMMAND, "DISTRIB_DESCRIPTION=\"Debian GNU/Linux 12 (bookworm)\"\n");
  fake_.setCommandOutput(SOCKETS_COMMAND, "1\n");
  fake_.setCommandOutput(PROCESSORS_COMMAND, "AMD EPYC 7543|0|0|2\nAMD EPYC 7543|0|1|2\n");
  fake_.setCommandOutput(KERNELS_COMMAND, "vmlinuz-6.1.0-18-amd64\n");
  enumerateSystem();
  EXPECT_EQ(report(),
            "SYSTEM\n\n"
            "Host Name:            Build-Host-7\n\n"
            "Operating System:     Debian GNU/Linux 12 (bookworm)\n"
            "Version:              #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)\n"
            "Kernel:               6.1.0-18-amd64\n"
            "Platform:             x86_64\n\n"
            "Provisioning:         n/a\n\n"
            "System:               n/a\n"
            "UUID:                 n/a\n"
            "Motherboard:          n/a\n\n"
            "Firmware:             n/a\n\n"
            "Sockets:              1\n"
            "  Socket 0:           AMD EPYC 7543, 2 cores\n"
            "\n"
            "Memory:               16.0 GB\n\n"
            "Locale:               C\n"
            "Time zone:            UTC (UTC+0000)\n\n"
            "System uptime:        1 days 1 hours 1 minutes\n"
            "Boot time:            2023-11-13T21:12:19+0000 (2023-11-13T21:12:19Z)\n\n"
            "Installed kernels:\n"
            "  6.1.0-18-amd64\n"
            "\n");
  EXPECT_STREQ(work::nodename, "Build-Host-7");
  EXPECT_TRUE(hasEntry("information", "SYSTEM section commenced\n"));
  EXPECT_TRUE(hasEntry("information", "SYSTEM section completed\n"));
  const std::vector<std::string> expectedCommands = {LSB_COMMAND, LSB_COMMAND, SOCKETS_COMMAND,
                                                     PROCESSORS_COMMAND, KERNELS_COMMAND};
  EXPECT_EQ(fake_.startedCommands, expectedCommands);
}

TEST_F(SystemTest, FailedUnameLeavesEveryHostFactEmpty) {
  strcpy(work::nodename, "stale");
  fake_.unameFails = true;
  fake_.failCommand(LSB_COMMAND, EMFILE);
  enumerateSystem();
  EXPECT_STREQ(work::nodename, "");
  std::string text = report();
  EXPECT_EQ(rowOf(text, "Host Name:"), "Host Name:            ");
  EXPECT_EQ(rowOf(text, "Operating System:"), "Operating System:     ");
  EXPECT_EQ(rowOf(text, "Platform:"), "Platform:             ");
  EXPECT_TRUE(hasEntry("information", "SYSTEM section completed\n"));
}

std::string compactSettings() {
  char buffer[4096] = {0};
  EXPECT_EQ(work::settings.writeDocument(JSON_FORMAT_COMPACT, buffer, sizeof buffer), 0);
  return buffer;
}

TEST_F(SystemTest, SystemKeysInTheirOrder) {
  fillUname();
  fake_.setCommandOutput(LSB_COMMAND, "DISTRIB_DESCRIPTION=\"Debian GNU/Linux 12 (bookworm)\"\n");
  ASSERT_EQ(work::settings.createDocument(JSON_TYPE_OBJECT), 0);
  ASSERT_EQ(work::settings.setValue<void*>("system", JSON_TYPE_OBJECT, nullptr), 0);
  enumerateSystem();
  EXPECT_EQ(compactSettings(),
            "{\"system\":{\"operating_system\":\"Debian GNU/Linux 12 (bookworm)\","
            "\"version\":\"#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)\","
            "\"kernel\":\"6.1.0-18-amd64\",\"platform\":\"x86_64\",\"role\":null}}");
}

TEST_F(SystemTest, SystemKeysReplaceWhatAnEarlierRunLeft) {
  fillUname();
  fake_.failCommand(LSB_COMMAND, EMFILE);  // the operating system falls back to the sysname
  ASSERT_EQ(work::settings.loadDocument(
                "{\"system\":{\"role\":\"db\",\"kernel\":4,\"extra\":true},\"products\":{}}", 0),
            0);
  enumerateSystem();
  EXPECT_EQ(compactSettings(),
            "{\"system\":{\"role\":null,\"kernel\":\"6.1.0-18-amd64\",\"extra\":true,"
            "\"operating_system\":\"Linux\","
            "\"version\":\"#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)\","
            "\"platform\":\"x86_64\"},\"products\":{}}");
  EXPECT_EQ(rowOf(report(), "Operating System:"), "Operating System:     Linux");
}

}  // namespace
