#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/globals.h"
#include "linux/capture.h"
#include "linux/output_folder.h"
#include "linux/packages.h"

namespace {

using testing_support::SurveyTest;

const char* const SOURCES = "grep -v -E '^#|^ *$' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>&1";
// One TAB byte between the fields and one line-feed byte at the end, inside the quotes.
const char* const LISTING =
    "dpkg-query --show --showformat='${Package}\t${Version}\t${Maintainer}\n' | sort -u";
const std::string RULE = std::string(40, '=') + " " + std::string(30, '=') + " " +
                         std::string(30, '=') + "  " + std::string(30, '=') + "\n";
const std::string SIDE_HEADER =
    "Installed DPKG packages\n\n" + RULE +
    "Package                                                         Version"
    "                 Time Installed  Maintainer                    \n" + RULE;

std::string query(const std::string& name, const std::string& version) {
  return "cat /var/log/dpkg.log | grep \" install " + name + "\" | grep \" " + version +
         "\" | tail -1";
}

class PackagesTest : public SurveyTest {
 protected:
  std::string sidePath() { return output_.logPath("klv_packages.log"); }

  testing_support::TemporaryOutputFolder output_;
};

TEST(RepositoryLine, FieldsAndTheirLimits) {
  struct Case {
    const char* name;
    std::string line;
    std::string source, type, uri, remainder;
  };
  const std::string longType(200, 't');
  const std::string longLine = "/etc/apt/sources.list:deb http://h/ " + std::string(2047 - 36 - 1, 'c') + "\n";
  const Case cases[] = {
      {"plain", "/etc/apt/sources.list:deb http://deb.debian.org/debian bookworm main\n",
       "/etc/apt/sources.list", "deb", "http://deb.debian.org/debian", "bookworm main"},
      {"option list", "/etc/apt/sources.list.d/x.list:deb [arch=amd64] https://x.example/apt stable main\n",
       "/etc/apt/sources.list.d/x.list", "deb", "[arch=amd64]", "https://x.example/apt stable main"},
      {"grep complaint", "grep: /etc/apt/sources.list.d/*: No such file or directory\n", "grep",
       "/etc/apt/sources.list.d/*:", "No", "such file or directory"},
      {"blanks and tabs between the words", "f:  deb \t uri   suite  comp \n", "f", "deb", "uri",
       "suite  comp "},
      {"only a type", "f:deb\n", "f", "deb", "", ""},
      {"only a type and blanks", "f:deb   \n", "f", "deb", "", ""},
      {"nothing after the colon", "f:\n", "f", "", "", ""},
      {"no colon", "no colon here\n", "no colon here", "", "", ""},
      {"no colon, no line break", "abc", "abc", "", "", ""},
      {"empty source file", ":deb u s\n", "", "deb", "u", "s"},
      {"last line without a line break", "f:deb u s", "f", "deb", "u", "s"},
      // Cut to 63, the rest of the word skipped: the URI column keeps the second word.
      {"type of 200 characters", "f:" + longType + " http://u/ s c\n", "f", longType.substr(0, 63),
       "http://u/", "s c"},
      {"type alone of 200 characters", "f:" + longType, "f", longType.substr(0, 63), "", ""},
      // The text after the colon is cut to 1023 characters before it is split.
      {"2047-byte line", longLine, "/etc/apt/sources.list", "deb", "http://h/",
       std::string(1023 - 14, 'c')},
      {"long source file", std::string(5000, 's') + ":deb u\n", std::string(4095, 's'), "deb", "u", ""},
      {"empty", "", "", "", "", ""},
      {"colon only after the line break", "\n:deb", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepositoryRow row = parseRepositoryLine(c.line);
    EXPECT_EQ(row.sourceFile, c.source);
    EXPECT_EQ(row.type, c.type);
    EXPECT_EQ(row.uri, c.uri);
    EXPECT_EQ(row.remainder, c.remainder);
  }
}

TEST_F(PackagesTest, RepositoriesAreGroupedBySourceFile) {
  fake_.setCommandOutput(
      SOURCES,
      "grep: /etc/apt/sources.list.d/*: No such file or directory\n"
      "/etc/apt/sources.list:deb http://deb.debian.org/debian bookworm main contrib\n"
      "/etc/apt/sources.list:deb-src http://deb.debian.org/debian bookworm main\n"
      "/etc/apt/sources.list:deb https://mirror-error.example/debian bookworm main\n"  // filtered
      "/etc/apt/sources.list:deb https://jo:hunter2@repo.example/apt stable main\n"
      "/etc/apt/sources.list.d/vendor.list:deb [arch=amd64] https://pkg.example/apt stable main\n");
  enumeratePackagesRepositories();
  EXPECT_EQ(report(),
            "Enabled repositories:\n"
            "  [grep]\n"
            "    /etc/apt/sources.list.d/*:  No" + std::string(58, ' ') + " such file or directory\n"
            "\n"
            "  [/etc/apt/sources.list]\n"
            "    deb         http://deb.debian.org/debian" + std::string(32, ' ') + " bookworm main contrib\n"
            "    deb-src     http://deb.debian.org/debian" + std::string(32, ' ') + " bookworm main\n"
            "    deb         https://jo:***@repo.example/apt" + std::string(29, ' ') + " stable main\n"
            "\n"
            "  [/etc/apt/sources.list.d/vendor.list]\n"
            "    deb         [arch=amd64]" + std::string(48, ' ') + " https://pkg.example/apt stable main\n"
            "\n");
  EXPECT_TRUE(hasEntry("ERROR",
                       "/etc/apt/sources.list:deb https://mirror-error.example/debian bookworm main\n"));
  EXPECT_EQ(errorLog().find("hunter2"), std::string::npos);
}

TEST_F(PackagesTest, AFilteredLineLeavesThePreviousSourceFileAndPasswordsStayMaskedInTheErrorLog) {
  fake_.setCommandOutput(SOURCES,
                         "a.list:deb http://a/ s\n"
                         "b.list:deb https://u:pw123456@ERROR.example/ s\n"
                         "a.list:deb http://a2/ s\n"
                         "a.list:deb https://u:" + std::string(1500, 'x') + "@h/ s\n");
  enumeratePackagesRepositories();
  EXPECT_EQ(report(),
            "Enabled repositories:\n"
            "  [a.list]\n"
            "    deb         http://a/" + std::string(51, ' ') + " s\n"
            "    deb         http://a2/" + std::string(50, ' ') + " s\n"
            "    deb         https://u:***@h/" + std::string(44, ' ') + " s\n"
            "\n");
  EXPECT_TRUE(hasEntry("ERROR", "b.list:deb https://u:***@ERROR.example/ s\n"));
  EXPECT_EQ(errorLog().find("pw123456"), std::string::npos);
  EXPECT_EQ(report().find("xxx"), std::string::npos);
}

TEST_F(PackagesTest, ALineLongerThanItsBufferGivesARowForEachPiece) {
  // Masked and filtered whole, then cut into the reader's 2047-byte pieces: the second
  // piece, without a colon, is a source file of its own.
  const std::string head = "a.list:deb https://u:pw@h/ s ";  // one byte longer masked
  const std::string line = head + std::string(2047 - head.size() - 1, 'c') + "tail part\n";
  fake_.setCommandOutput(SOURCES, line + "a.list:deb http://a/ s\n");
  enumeratePackagesRepositories();
  EXPECT_EQ(report(),
            "Enabled repositories:\n"
            "  [a.list]\n"
            "    deb         https://u:***@h/" + std::string(44, ' ') + " s " +
                std::string(1023 - 23, 'c') + "\n"
            "\n"
            "  [tail part]\n"
            "    " + std::string(10, ' ') + "  " + std::string(60, ' ') + " \n"
            "\n"
            "  [a.list]\n"
            "    deb         http://a/" + std::string(51, ' ') + " s\n"
            "\n");
}

TEST_F(PackagesTest, SourceListingThatDoesNotStartLeavesTheHeadingAndTheTableFollows) {
  fake_.failCommand(SOURCES, EMFILE);
  fake_.setCommandOutput(LISTING, "");
  enumeratePackages();
  EXPECT_EQ(report(), std::string(80, '-') + "\nPACKAGES\n\nEnabled repositories:\n"
                      "installed packages are listed in the file " + sidePath() + "\n\n");
  EXPECT_TRUE(hasEntry("ERROR", "popen to grep failed: Too many open files\n"));
  EXPECT_TRUE(hasEntry("information", "PACKAGES section completed\n"));
}

TEST_F(PackagesTest, PackageRowsWithAndWithoutInstallTime) {
  fake_.setCommandOutput(SOURCES, "");
  fake_.setCommandOutput(LISTING,
                         "adduser\t3.134\tDebian Adduser Developers <adduser@packages.debian.org>\n"
                         "bash\t5.2.15-2+b2\tMatthias Klose <doko@debian.org>\n"
                         "curl\t7.88.1-10+deb12u5\tAlessandro Ghedini <ghedo@debian.org>\r\n"
                         "zlib1g\t1:1.2.13.dfsg-1\tMark Brown <broonie@debian.org>");
  fake_.setCommandOutput(query("adduser", "3.134"), "");  // installed before the oldest entry
  fake_.setCommandOutput(query("bash", "5.2.15-2+b2"),
                         "2025-06-24 14:37:45 install bash:amd64 <none> 5.2.15-2+b2\n");
  fake_.failCommand(query("curl", "7.88.1-10+deb12u5"), EAGAIN);  // silent: blank time
  fake_.setCommandOutput(query("zlib1g", "1:1.2.13.dfsg-1"),
                         "2025-06-24 14:37:40 install zlib1g:amd64 <none> 1:1.2.13.dfsg-1");
  enumeratePackages();

  EXPECT_EQ(fake_.startedCommands,
            (std::vector<std::string>{SOURCES, LISTING, query("adduser", "3.134"),
                                      query("bash", "5.2.15-2+b2"),
                                      query("curl", "7.88.1-10+deb12u5"),
                                      query("zlib1g", "1:1.2.13.dfsg-1")}));
  auto row = [](const char* name, const char* version, const char* date, const char* time,
                const char* maintainer) {
    char text[1024];
    snprintf(text, sizeof text, "%-40s %30s %21s%9s  %s\r\n", name, version, date, time, maintainer);
    return std::string(text);
  };
  EXPECT_EQ(output_.read("klv_packages.log"),
            SIDE_HEADER +
                row("adduser", "3.134", "", "", "Debian Adduser Developers <adduser@packages.debian.org>") +
                row("bash", "5.2.15-2+b2", "2025-06-24", "14:37:45", "Matthias Klose <doko@debian.org>") +
                row("curl", "7.88.1-10+deb12u5", "", "", "Alessandro Ghedini <ghedo@debian.org>") +
                row("zlib1g", "1:1.2.13.dfsg-1", "2025-06-24", "14:37:40", "Mark Brown <broonie@debian.org>"));
  EXPECT_EQ(row("bash", "5.2.15-2+b2", "2025-06-24", "14:37:45", "M"),
            "bash" + std::string(36, ' ') + " " + std::string(19, ' ') + "5.2.15-2+b2 " +
                std::string(11, ' ') + "2025-06-24 14:37:45  M\r\n");
  EXPECT_EQ(report(), std::string(80, '-') + "\nPACKAGES\n\nEnabled repositories:\n\n"
                      "installed packages are listed in the file " + sidePath() + "\n\n");
  EXPECT_EQ(queued(), std::vector<std::string>{sidePath()});
  EXPECT_EQ(errorLog().find("ERROR"), std::string::npos) << errorLog();
  EXPECT_TRUE(hasEntry("information", "PACKAGES section commenced\n"));
  EXPECT_TRUE(hasEntry("information", "PACKAGES section completed\n"));
}

TEST_F(PackagesTest, NameAndVersionReachGrepAsOneUnchangedArgument) {
  EXPECT_EQ(installTimeCommand("$(id>/tmp/m)", "`id`"),
            "cat /var/log/dpkg.log | grep \" install \\$(id>/tmp/m)\" | grep \" \\`id\\`\" | tail -1");
  EXPECT_EQ(installTimeCommand("a\"b", "c\\d"),
            "cat /var/log/dpkg.log | grep \" install a\\\"b\" | grep \" c\\\\d\" | tail -1");
  // Composed into 4096 bytes: a longer query is cut.
  EXPECT_EQ(installTimeCommand(std::string(5000, 'n').c_str(), "1").size(), 4095u);
}

TEST_F(PackagesTest, InstallTimeQueryIsAPrefixMatchOnTheNameKeptOnPurpose) {
  // " install foo" also finds the lines of foo-dev; the version grep decides.
  fake_.setCommandOutput(LISTING, "foo\t1.0\tM\n");
  fake_.setCommandOutput(query("foo", "1.0"),
                         "2024-01-02 03:04:05 install foo-dev:amd64 <none> 1.0\n");
  enumeratePackagesInstalled();
  EXPECT_NE(output_.read("klv_packages.log").find("2024-01-02 03:04:05  M\r\n"), std::string::npos);
}

TEST_F(PackagesTest, TableFailures) {
  struct Case {
    const char* name;
    bool blockSideFile;
    bool listingFails;
    std::string entry;
    std::string sideFile;  // "" when the file cannot exist
  };
  const Case cases[] = {
      {"side file does not open", true, false, "fopen on @ failed: Is a directory\n", ""},
      {"package listing does not start", false, true,
       "popen to dpkg-query failed: Cannot allocate memory\n", SIDE_HEADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryOutputFolder output;
    if (c.blockSideFile) output.blockWith("klv_packages.log");
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    if (c.listingFails) fake.failCommand(LISTING, ENOMEM);
    host::ScopedHost scoped(fake);
    work::archiveList.clear();
    const size_t reportStart = report().size();
    enumeratePackagesInstalled();
    EXPECT_EQ(report().substr(reportStart), "");  // nothing of the block
    std::string entry = c.entry;
    if (entry.find('@') != std::string::npos)
      entry.replace(entry.find('@'), 1, output.logPath("klv_packages.log"));
    EXPECT_TRUE(hasEntry("ERROR", entry)) << errorLog();
    EXPECT_TRUE(queued().empty());
    if (!c.sideFile.empty()) {
      EXPECT_EQ(output.read("klv_packages.log"), c.sideFile);
    }
    EXPECT_EQ(fake.startedCommands.size(), c.listingFails ? 1u : 0u);
  }
}

TEST_F(PackagesTest, HostWithoutDpkgQueryStillNamesTheSideFile) {
  // The shell starts and complains on the console; the listing is empty.
  fake_.setCommandOutput(LISTING, "", 127);
  enumeratePackagesInstalled();
  EXPECT_EQ(output_.read("klv_packages.log"), SIDE_HEADER);
  EXPECT_EQ(report(), "installed packages are listed in the file " + sidePath() + "\n\n");
  EXPECT_EQ(queued(), std::vector<std::string>{sidePath()});
}

}  // namespace
