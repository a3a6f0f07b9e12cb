#include "linux/packages.h"

#include <cctype>
#include <cstdio>

#include "base/globals.h"
#include "base/nls.h"
#include "functions/strings.h"
#include "linux/host.h"
#include "linux/section.h"
#include "linux/side_file.h"

namespace {

const char* const TITLE = N_("PACKAGES");

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The next word of text from at, after the blanks before it; at ends behind the word.
std::string nextWord(const std::string& text, size_t& at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  const size_t start = at;
  while (at < text.size() && !isBlank(text[at])) ++at;
  return text.substr(start, at - start);
}

std::string repeat(char c, size_t count) { return std::string(count, c); }

}  // namespace

RepositoryRow parseRepositoryLine(const std::string& line) {
  RepositoryRow row;
  // Up to the line break; the source file ends at the first colon, and a line without one
  // is all source file.
  const std::string text = line.substr(0, line.find('\n'));
  const size_t colon = text.find(':');
  row.sourceFile = text.substr(0, colon).substr(0, REPOSITORY_SOURCE_LIMIT);
  if (colon == std::string::npos) return row;

  const std::string rest = text.substr(colon + 1, REPOSITORY_REST_LIMIT);
  size_t at = 0;
  // A longer type word is cut; the rest of that word is skipped, not taken for the URI.
  row.type = nextWord(rest, at).substr(0, REPOSITORY_TYPE_LIMIT);
  row.uri = nextWord(rest, at);
  while (at < rest.size() && isBlank(rest[at])) ++at;
  row.remainder = rest.substr(at);
  return row;
}

std::string installTimeCommand(const char* name, const char* version) {
  // " install <name>" is a prefix match, so " install foo" also finds the lines of foo-dev;
  // the version grep that follows usually tells them apart. Kept as the query always was.
  return survey::limitCommand("cat /var/log/dpkg.log | grep " +
                              quoteShellArgument(std::string(" install ") + name) + " | grep " +
                              quoteShellArgument(std::string(" ") + version) + " | tail -1");
}

void enumeratePackages() {
  survey::beginSection(TITLE);
  enumeratePackagesRepositories();
  enumeratePackagesInstalled();
  survey::logSectionCompleted(TITLE);
}

void enumeratePackagesRepositories() {
  survey::writeHeading(_("Enabled repositories:"));
  // With several file arguments grep puts "<file>:" before every line it prints.
  auto stream = survey::startCommand(
      "grep -v -E '^#|^ *$' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>&1", "grep");
  if (!stream) return;
  std::string previous;
  std::string line;
  survey::LineReader reader(*stream, survey::WIDE_PIECE_SIZE);
  while (reader.nextLine(line)) {
    // Masked whole, before the filter and the cut into fields: no password reaches the
    // report or the error log, not even one that a field limit would cut in two.
    const std::string masked = survey::maskCredentials(line.c_str());
    if (survey::filterErrorLine(masked.c_str())) continue;
    // Then cut into the pieces the 2048-byte reader hands out: a longer line gives a row
    // for each of them, as it always did.
    const size_t piece = survey::WIDE_PIECE_SIZE - 1;
    for (size_t at = 0; at < masked.size(); at += piece) {
      const RepositoryRow row = parseRepositoryLine(masked.substr(at, piece));
      if (row.sourceFile != previous) {
        if (!previous.empty()) survey::report("\n");
        survey::report("  [%s]\n", row.sourceFile.c_str());
      }
      survey::report("    %-10s  %-60s %s\n", row.type.c_str(), row.uri.c_str(),
                     row.remainder.c_str());
      previous = row.sourceFile;
    }
  }
  survey::report("\n");
  stream->close();
}

void enumeratePackagesInstalled() {
  survey::SideFile side("packages");
  if (!side.isOpen()) return;
  const std::string rule = repeat('=', 40) + " " + repeat('=', 30) + " " + repeat('=', 30) +
                           "  " + repeat('=', 30);
  side.write("%s\n\n", _("Installed DPKG packages"));
  side.write("%s\n", rule.c_str());
  side.write("%-40s %30s %30s  %-30s\n", _("Package"), _("Version"), _("Time Installed"),
             _("Maintainer"));
  side.write("%s\n", rule.c_str());

  // A host without dpkg-query still gets the report line and the archive entry: the shell
  // starts, complains on the console and the listing is empty.
  auto listing = survey::startCommand(
      "dpkg-query --show --showformat='${Package}\t${Version}\t${Maintainer}\n' | sort -u",
      "dpkg-query");
  if (!listing) return;  // the side file keeps its header lines and is not queued
  survey::LineReader reader(*listing, survey::WIDE_PIECE_SIZE);
  while (const char* line = reader.next()) {
    char name[128] = {0};
    char version[128] = {0};
    char maintainer[128] = {0};
    char installDate[16] = {0};
    char installTime[16] = {0};
    sscanf(line, "%127[^\t]\t%127[^\t]\t%127[^\t\r\n]", name, version, maintainer);
    // A query that cannot be started leaves the install time blank, without an entry.
    auto query = host::current().startCommand(installTimeCommand(name, version).c_str());
    if (query) {
      survey::LineReader first(*query, survey::WIDE_PIECE_SIZE);
      if (const char* entry = first.next()) sscanf(entry, "%15s %15s %*s", installDate, installTime);
      query->close();
    }
    side.write("%-40s %30s %21s%9s  %s\r\n", name, version, installDate,
               installTime, maintainer);
  }
  listing->close();
  side.close();
  survey::report("%s %s\n", _("installed packages are listed in the file"), side.path());
  survey::report("\n");
  work::archiveList.emplace_back(side.path());
}
