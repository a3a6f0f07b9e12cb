/*
 * Pins down how the list of files to archive is ordered, quoted and turned into one bounded tar
 * command. The ordering and quoting tests are tables of input and exact result. The command line
 * tests overfill the buffer or hit its limit to the byte, then check that an entry is either
 * present whole or counted as omitted.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "functions/strings.h"
#include "main/archive.h"

namespace {

using Entries = std::list<std::string>;

// Installer logs come first in an order fixed by name, not by path: /5/qbx_flashrun_gui.log ends
// up ahead of /1/crvinst.log. Duplicates are compared as plain text, so /etc//hosts and /etc/hosts
// both stay.
TEST(ArchiveOrder, SortsRemovesDuplicatesAndMovesInstallerLogsFirst) {
  struct Case {
    Entries in;
    Entries out;
  };
  const std::vector<Case> cases = {
      {{"/etc/hosts", "/b", "/etc/hosts", "/etc//hosts"}, {"/b", "/etc//hosts", "/etc/hosts"}},
      {{"/a", "/opt/x/qbx_gui.log", "/var/log/crv/crvinst.log"},
       {"/opt/x/qbx_gui.log", "/var/log/crv/crvinst.log", "/a"}},
      // Only the first entry in sorted order holding a name moves.
      {{"/z/qbx_gui.log", "/y/qbx_gui.log", "/a"}, {"/y/qbx_gui.log", "/a", "/z/qbx_gui.log"}},
      // qbx_mount_gui.log does not hold qbx_gui.log.
      {{"/m/qbx_mount_gui.log", "/a"}, {"/m/qbx_mount_gui.log", "/a"}},
      {{"/1/crvinst.log", "/2/mxinst.log", "/3/qbx_gui.log", "/4/qbx_mount_gui.log",
        "/5/qbx_flashrun_gui.log", "/0"},
       {"/5/qbx_flashrun_gui.log", "/4/qbx_mount_gui.log", "/3/qbx_gui.log", "/2/mxinst.log",
        "/1/crvinst.log", "/0"}},
      // Bytes compare unsigned; a prefix sorts before its extensions.
      {{"/a\xc3\xa9", "/ab", "/a"}, {"/a", "/ab", "/a\xc3\xa9"}},
      {{}, {}},
  };
  // Taken by value because orderEntries changes the list in place and the table is const.
  for (auto c : cases) {
    archive::orderEntries(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

// Quote, dollar, backtick and backslash keep their meaning inside double quotes, so they get a
// backslash. The others, such as ; and *, lose theirs there and pass unchanged.
TEST(ArchiveQuoting, EveryShellSpecialCharacterInsideDoubleQuotesIsEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/plain", "\"/plain\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"$(id)`x`\\", "\"\\$(id)\\`x\\`\\\\\""},
      {"it's;&|<>*?", "\"it's;&|<>*?\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quoteShellArgument(text), quoted);
}

TEST(ArchiveCommandLine, FitsTheBufferAndCutsNoPath) {
  Entries entries;
  for (int i = 0; i < 100; ++i) entries.push_back("/p/" + std::to_string(i) + std::string(2000, 'x'));
  size_t omitted = 0;
  std::string command = archive::commandLine("/out/a.tar.gz", entries, omitted);
  EXPECT_LT(command.size() + 1, archive::COMMAND_SIZE + 1);
  EXPECT_LE(command.size(), archive::COMMAND_SIZE - 1);
  // 17 is the length of the redirection, which has to survive at the very end however many entries
  // are dropped.
  EXPECT_EQ(command.rfind(" 1>/dev/null 2>&1"), command.size() - 17);
  EXPECT_EQ(command.find("tar czPf \"/out/a.tar.gz\" --ignore-failed-read -- \"/var/log/syslog\" "), 0u);
  EXPECT_GT(omitted, 0u);
  size_t kept = 0;
  // The search includes the blank and both quotes, so a path that was cut short would not count as
  // kept.
  for (const auto& entry : entries)
    if (command.find(" \"" + entry + "\"") != std::string::npos) ++kept;
  EXPECT_EQ(kept + omitted, entries.size());
}

TEST(ArchiveCommandLine, AnEntryThatFitsExactlyIsKept) {
  const std::string head = "tar czPf \"/a\" --ignore-failed-read -- \"/var/log/syslog\"";
  // Room left for entries once the terminating byte, the 17 byte redirection and the fixed head
  // are taken off.
  const size_t room = archive::COMMAND_SIZE - 1 - 17 - head.size();
  Entries exact{std::string(room - 3, 'e')};  // blank and two quotes
  // Starts at 7 to show that the call sets the count instead of adding to it.
  size_t omitted = 7;
  std::string command = archive::commandLine("/a", exact, omitted);
  EXPECT_EQ(omitted, 0u);
  EXPECT_EQ(command.size(), archive::COMMAND_SIZE - 1);
  // One byte longer than the entry above, which is enough to have it left out.
  Entries over{std::string(room - 2, 'e')};
  archive::commandLine("/a", over, omitted);
  EXPECT_EQ(omitted, 1u);
}

}  // namespace

// With "/out" as the program's own folder, its two logs are kept although they come after far more
// text than fits. /outside.txt shares the leading letters but does not lie below /out/, so it is
// treated like any other entry.
TEST(ArchiveCommandLine, OwnFilesAreKeptWhenOtherEntriesAreLeftOut) {
  Entries entries;
  for (int i = 0; i < 60; ++i) entries.push_back("/a/" + std::to_string(i) + std::string(3000, 'x'));
  entries.push_back("/out/logs/klv.log");
  entries.push_back("/out/logs/klv_errors.log");
  entries.push_back("/outside.txt");
  size_t omitted = 0;
  std::string command = archive::commandLine("/out/a.tar.gz", entries, omitted, "/out");
  EXPECT_NE(command.find(" \"/out/logs/klv.log\""), std::string::npos);
  EXPECT_NE(command.find(" \"/out/logs/klv_errors.log\""), std::string::npos);
  // Once an entry is left out, every later entry that is not the program's own is too.
  EXPECT_EQ(command.find("/outside.txt"), std::string::npos);
  EXPECT_LE(command.size(), archive::COMMAND_SIZE - 1);
  size_t kept = 0;
  for (const auto& entry : entries)
    if (command.find(" \"" + entry + "\"") != std::string::npos) ++kept;
  EXPECT_EQ(kept + omitted, entries.size());
}
