#include <gtest/gtest.h>

#include <cerrno>
#include <list>
#include <string>
#include <vector>

#include "base/globals.h"
#include "linux/capture.h"
#include "linux/networking.h"
#include "linux/output_folder.h"

namespace {

using testing_support::SurveyTest;

const char* const CONTROLLERS = "lspci | grep -e \"Ethernet controller\" -e \"Network controller\"";
const char* const INTERFACES = "ip addr show";
const char* const NETSTAT = "netstat -atup 2>&1";
const char* const ENVIRONMENT = "/etc/environment";
const std::string RULE = std::string(80, '-') + "\n";

const char* const LISTING =
    "00:03.0 Ethernet controller: Red Hat, Inc. Virtio network device\n"
    "02:00.0 Network controller: Intel Corporation Wi-Fi 6 AX200 (rev 1a)\n";
const char* const DETAIL_ETHERNET =
    "00:03.0 Ethernet controller: Red Hat, Inc. Virtio network device\n"
    "\tSubsystem: Red Hat, Inc. Device 0001\n"
    "\tKernel driver in use: virtio-pci\n"
    "\n";
const char* const DETAIL_WIRELESS =
    "02:00.0 Network controller: Intel Corporation Wi-Fi 6 AX200 (rev 1a)\n"
    "\tKernel driver in use: iwlwifi\n"
    "\n";
const char* const IP_OUTPUT =
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n"
    "    inet 127.0.0.1/8 scope host lo\n";
const char* const NETSTAT_OUTPUT =
    "Active Internet connections (servers and established)\n"
    "Proto Recv-Q Send-Q Local Address  Foreign Address  State   PID/Program name\n"
    "tcp        0      0 0.0.0.0:22     0.0.0.0:*        LISTEN  612/sshd: /usr/sbin\n"
    "netstat: no support for `AF IPX' on this system.";  // error output, no line break

class NetworkingTest : public SurveyTest {
 protected:
  void SetUp() override {
    SurveyTest::SetUp();
    fake_.setCommandOutput(CONTROLLERS, LISTING);
    fake_.setCommandOutput("lspci -v -s \"00:03.0\"", DETAIL_ETHERNET);
    fake_.setCommandOutput("lspci -v -s \"02:00.0\"", DETAIL_WIRELESS);
    fake_.setCommandOutput(INTERFACES, IP_OUTPUT);
    fake_.setFile(ENVIRONMENT, "PATH=/usr/bin:/bin\nhttp_proxy=http://proxy.example:3128\n");
    fake_.setCommandOutput(NETSTAT, NETSTAT_OUTPUT);
  }
  std::string netstatPath() { return output_.logPath("klv_netstat.log"); }

  testing_support::TemporaryOutputFolder output_;
};

const std::string ADAPTERS_BLOCK =
    "Adapters:\n"
    "  00:03.0 Ethernet controller: Red Hat, Inc. Virtio network device\n"
    "  \tSubsystem: Red Hat, Inc. Device 0001\n"
    "  \tKernel driver in use: virtio-pci\n"
    "  \n"
    "  02:00.0 Network controller: Intel Corporation Wi-Fi 6 AX200 (rev 1a)\n"
    "  \tKernel driver in use: iwlwifi\n"
    "  \n"
    "\n";
const std::string INTERFACES_BLOCK =
    "Interfaces:\n"
    "  1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n"
    "      inet 127.0.0.1/8 scope host lo\n"
    "\n";
const std::string PROXY_BLOCK =
    "Proxy settings:\n"
    "  http_proxy=http://proxy.example:3128\n"
    "\n";

TEST_F(NetworkingTest, SectionWritesItsFourBlocksTheSideFileAndQueuesBoth) {
  enumerateNetworking();
  EXPECT_EQ(report(), RULE + "NETWORKING\n\n" + ADAPTERS_BLOCK + INTERFACES_BLOCK + PROXY_BLOCK +
                          "Network statistics:\n\n"
                          "  network statistics are listed in the file " + netstatPath() +
                          "\n\n");
  EXPECT_EQ(fake_.startedCommands,
            (std::vector<std::string>{CONTROLLERS, "lspci -v -s \"00:03.0\"",
                                      "lspci -v -s \"02:00.0\"", INTERFACES, NETSTAT}));
  EXPECT_EQ(output_.read("klv_netstat.log"), "Network statistics\n\n" + std::string(NETSTAT_OUTPUT));
  EXPECT_EQ(queued(), (std::vector<std::string>{netstatPath(), "/etc/hosts"}));
  EXPECT_TRUE(hasEntry("information", "NETWORKING section commenced\n"));
  EXPECT_TRUE(hasEntry("information", "NETWORKING section completed\n"));
  EXPECT_EQ(errorLog().find("ERROR"), std::string::npos) << errorLog();
}

// Each block ends on its own failure; the next block, /etc/hosts and the completed entry follow.
TEST_F(NetworkingTest, EachBlockEndsOnItsOwnFailure) {
  using testing_support::TemporaryOutputFolder;
  struct Case {
    const char* name;
    void (*breakIt)(host::FakeHost&, TemporaryOutputFolder&);
    bool withEnvironment;
    std::string body;      // the report after the banner; @ stands for the side-file path
    std::string entry;     // the error entry, "" for a failure that stays silent
    bool sideFileQueued;
    std::string sideFile;  // "" where the file cannot exist
  };
  const std::string statistics =
      "Network statistics:\n\n  network statistics are listed in the file @\n\n";
  const std::string fullSideFile = "Network statistics\n\n" + std::string(NETSTAT_OUTPUT);
  const Case cases[] = {
      {"controller listing does not start",
       [](host::FakeHost& f, TemporaryOutputFolder&) { f.failCommand(CONTROLLERS, EMFILE); }, true,
       "Adapters:\n" + INTERFACES_BLOCK + PROXY_BLOCK + statistics,
       "popen to lspci failed: Too many open files\n", true, fullSideFile},
      {"one detail command does not start",
       [](host::FakeHost& f, TemporaryOutputFolder&) {
         f.failCommand("lspci -v -s \"00:03.0\"", EAGAIN);
       },
       true,
       "Adapters:\n"
       "  02:00.0 Network controller: Intel Corporation Wi-Fi 6 AX200 (rev 1a)\n"
       "  \tKernel driver in use: iwlwifi\n"
       "  \n\n" + INTERFACES_BLOCK + PROXY_BLOCK + statistics,
       "", true, fullSideFile},
      {"ip addr show does not start",
       [](host::FakeHost& f, TemporaryOutputFolder&) { f.failCommand(INTERFACES, ENOMEM); }, true,
       ADAPTERS_BLOCK + "Interfaces:\n" + PROXY_BLOCK + statistics,
       "popen to ip failed: Cannot allocate memory\n", true, fullSideFile},
      {"/etc/environment does not open", [](host::FakeHost&, TemporaryOutputFolder&) {}, false,
       ADAPTERS_BLOCK + INTERFACES_BLOCK + "Proxy settings:\n  no data is available\n\n" +
           statistics,
       "fopen on /etc/environment failed: No such file or directory\n", true, fullSideFile},
      {"side file does not open",
       [](host::FakeHost&, TemporaryOutputFolder& o) { o.blockWith("klv_netstat.log"); }, true,
       ADAPTERS_BLOCK + INTERFACES_BLOCK + PROXY_BLOCK + "Network statistics:\n\n",
       "fopen on @ failed: Is a directory\n", false, ""},
      {"netstat does not start",
       [](host::FakeHost& f, TemporaryOutputFolder&) { f.failCommand(NETSTAT, EPERM); }, true,
       ADAPTERS_BLOCK + INTERFACES_BLOCK + PROXY_BLOCK + "Network statistics:\n\n",
       "popen to netstat failed: Operation not permitted\n", false, "Network statistics\n\n"},
  };
  auto withPath = [](std::string text, const std::string& path) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size()))
      text.replace(at, 1, path);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryOutputFolder output;
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    fake.setCommandOutput(CONTROLLERS, LISTING);
    fake.setCommandOutput("lspci -v -s \"00:03.0\"", DETAIL_ETHERNET);
    fake.setCommandOutput("lspci -v -s \"02:00.0\"", DETAIL_WIRELESS);
    fake.setCommandOutput(INTERFACES, IP_OUTPUT);
    if (c.withEnvironment) fake.setFile(ENVIRONMENT, "http_proxy=http://proxy.example:3128\n");
    fake.setCommandOutput(NETSTAT, NETSTAT_OUTPUT);
    c.breakIt(fake, output);
    host::ScopedHost scoped(fake);
    work::archiveList.clear();
    const size_t reportStart = report().size();
    const size_t logStart = errorLog().size();
    enumerateNetworking();

    const std::string path = output.logPath("klv_netstat.log");
    EXPECT_EQ(report().substr(reportStart), RULE + "NETWORKING\n\n" + withPath(c.body, path));
    const std::string log = errorLog().substr(logStart);
    if (c.entry.empty()) {
      EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("] ERROR                " + withPath(c.entry, path)), std::string::npos)
          << log;
    }
    EXPECT_NE(log.find("NETWORKING section completed"), std::string::npos) << log;
    std::vector<std::string> expectedQueue;
    if (c.sideFileQueued) expectedQueue.push_back(path);
    expectedQueue.push_back("/etc/hosts");
    EXPECT_EQ(queued(), expectedQueue);
    if (!c.sideFile.empty()) {
      EXPECT_EQ(output.read("klv_netstat.log"), c.sideFile);
    }
  }
}

TEST_F(NetworkingTest, ProxyLinesAreMatchedWithoutRegardToLetterCase) {
  struct Case {
    const char* line;
    bool copied;
  };
  const Case cases[] = {
      {"http_proxy=http://proxy:3128\n", true},
      {"HTTPS_PROXY=http://proxy:3128\n", true},
      {"Ftp_Proxy=ftp://proxy\n", true},
      {"export ftp_proxy = http://proxy:3128\n", true},
      {"no_proxy=localhost,127.0.0.1\n", true},
      {"ftp_proxy  = http://proxy:3128\n", false},  // two blanks before the equals sign
      {"proxy=http://proxy:3128\n", false},         // no underscore
      {"PATH=/usr/local/bin:/usr/bin\n", false},
      {"# http_proxy=http://old:3128\n", true},     // a comment that names one is copied too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(isProxySetting(c.line), c.copied);
    fake_.setFile(ENVIRONMENT, std::string("LANG=C.UTF-8\n") + c.line);
    const size_t start = report().size();
    enumerateNetworkingProxySettings();
    EXPECT_EQ(report().substr(start),
              c.copied ? "Proxy settings:\n  " + std::string(c.line) + "\n"
                       : "Proxy settings:\n  no proxy settings in effect\n\n");
  }
}

TEST_F(NetworkingTest, ProxyPasswordsAreMaskedAlsoOnTheLastLineAndAcrossThePieceBoundary) {
  // A last line without a line break is copied; the final empty line then ends it.
  fake_.setFile(ENVIRONMENT, "https_proxy=http://alice:s3cret@proxy.example:8080");
  enumerateNetworkingProxySettings();
  EXPECT_EQ(report(), "Proxy settings:\n  https_proxy=http://alice:***@proxy.example:8080\n");

  // The password straddles the 2047th byte: masked whole, then cut into pieces.
  const std::string head = "http_proxy=" + std::string(2020, 'p') + "http://bob:";
  const std::string line = head + "topsecretpassword@proxy:3128/\n";
  ASSERT_LT(head.size(), 2047u);
  ASSERT_GT(head.size() + 17, 2047u);
  fake_.setFile(ENVIRONMENT, line);
  const size_t start = report().size();
  enumerateNetworkingProxySettings();
  const std::string masked = head + "***@proxy:3128/\n";
  EXPECT_EQ(report().substr(start),
            "Proxy settings:\n  " + masked.substr(0, 2047) + "  " + masked.substr(2047) + "\n");
  EXPECT_EQ(report().find("topsecret"), std::string::npos);
  EXPECT_EQ(report().find("password"), std::string::npos);
}

TEST_F(NetworkingTest, SlotReachesLspciAsOneUnchangedArgument) {
  struct Case {
    const char* line;
    const char* command;
  };
  const Case cases[] = {
      {"00:03.0 Ethernet controller: x\n", "lspci -v -s \"00:03.0\""},
      {"$(id>/tmp/m) Ethernet controller: x\n", "lspci -v -s \"\\$(id>/tmp/m)\""},
      {"`id` Network controller: x\n", "lspci -v -s \"\\`id\\`\""},
      {"a\"b\\c Network controller: x\n", "lspci -v -s \"a\\\"b\\\\c\""},
      // The slot is the first word, at most 31 characters.
      {"0123456789012345678901234567890123456789 Ethernet controller\n",
       "lspci -v -s \"0123456789012345678901234567890\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fake_.setCommandOutput(CONTROLLERS, c.line);
    fake_.setCommandOutput(c.command, "");
    fake_.startedCommands.clear();
    enumerateNetworkingAdapters();
    EXPECT_EQ(fake_.startedCommands, (std::vector<std::string>{CONTROLLERS, c.command}));
  }
}

TEST_F(NetworkingTest, AHostWithoutLspciGivesTheHeadingAndAnEmptyLine) {
  // The shell starts, complains on the console and prints nothing.
  fake_.setCommandOutput(CONTROLLERS, "", 1);
  enumerateNetworkingAdapters();
  EXPECT_EQ(report(), "Adapters:\n\n");
  EXPECT_EQ(errorLog(), "");
}

}  // namespace
