/*
 * Collects what the host reports about its network, partly into the report and partly into a side
 * file. enumerateNetworking runs four blocks in a fixed order; each writes its heading first and
 * then opens, reads and closes its own source. The blocks pass nothing to one another. What they
 * share is the report, and the archive list receives the side file ahead of /etc/hosts.
 */
#include "linux/networking.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/globals.h"
#include "base/nls.h"
#include "functions/strings.h"
#include "linux/host.h"
#include "linux/section.h"
#include "linux/side_file.h"

namespace {

const char* const TITLE = N_("NETWORKING");

}  // namespace

bool isProxySetting(const char* line) {
  // "HTTP_PROXY=x" and "no_proxy =x" match; "proxy=x" does not, as the underscore is missing, nor
  // does a name with two blanks before the equals sign.
  return strcasestr(line, "_proxy=") != nullptr || strcasestr(line, "_proxy =") != nullptr;
}

void enumerateNetworking() {
  survey::beginSection(TITLE);
  enumerateNetworkingAdapters();
  enumerateNetworkingInterfaces();
  enumerateNetworkingProxySettings();
  enumerateNetworkingStatistics();
  work::archiveList.emplace_back("/etc/hosts");
  survey::logSectionCompleted(TITLE);
}

void enumerateNetworkingAdapters() {
  survey::writeHeading(_("Adapters:"));
  auto controllers = survey::startCommand(
      "lspci | grep -e \"Ethernet controller\" -e \"Network controller\"", "lspci");
  if (!controllers) return;
  survey::LineReader reader(*controllers);
  while (const char* line = reader.next()) {
    char slot[32] = {0};
    // The width of 31 leaves room for the terminator in slot. A line that begins "00:1f.6 Ethernet
    // controller" gives "00:1f.6"; a line that begins with a blank leaves slot empty.
    sscanf(line, "%31[^ ] %*s", slot);
    // The slot comes from another program's output: quoted, it reaches lspci unchanged.
    const std::string command = survey::limitCommand("lspci -v -s " + quoteShellArgument(slot));
    // An adapter whose details cannot be listed is left out without an entry.
    auto details = host::current().startCommand(command.c_str());
    if (!details) continue;
    survey::copyLines(*details);
    details->close();
  }
  survey::report("\n");
  controllers->close();
}

void enumerateNetworkingInterfaces() {
  survey::writeHeading(_("Interfaces:"));
  auto stream = survey::startCommand("ip addr show", "ip");
  if (!stream) return;
  survey::copyLines(*stream);
  survey::report("\n");
  stream->close();
}

void enumerateNetworkingProxySettings() {
  survey::writeHeading(_("Proxy settings:"));
  auto file = survey::openFile("/etc/environment");
  if (!file) {
    survey::writeNoDataAvailable();
    return;
  }
  bool copied = false;
  survey::LineReader reader(*file, survey::WIDE_PIECE_SIZE);
  std::string line;
  while (reader.nextLine(line)) {
    if (!isProxySetting(line.c_str())) continue;
    // The whole line is masked first and cut into pieces afterwards, so a password cannot be split
    // across two pieces and slip past the mask.
    survey::writeCopiedPieces(survey::maskCredentials(line.c_str()), survey::WIDE_PIECE_SIZE);
    copied = true;
  }
  // Tells a file that was read but holds no proxy line from one that could not be opened, which
  // has its own message above.
  if (!copied) survey::report("  %s\n", _("no proxy settings in effect"));
  file->close();
  survey::report("\n");
}

void enumerateNetworkingStatistics() {
  survey::report("%s\n\n", _("Network statistics:"));
  survey::SideFile side("netstat");
  if (!side.isOpen()) return;
  side.write("%s\n\n", _("Network statistics"));
  // With 2>&1 the error text of netstat lands in the side file too, because the lines are written
  // there without a filter.
  auto stream = survey::startCommand("netstat -atup 2>&1", "netstat");
  if (!stream) return;  // the side file keeps its title alone and is not queued
  survey::LineReader reader(*stream);
  while (const char* line = reader.next()) side.writeText(line);
  stream->close();
  // Closed before its path is queued, so that the archive list names a file whose writing has
  // ended.
  side.close();
  survey::report("  %s %s\n", _("network statistics are listed in the file"), side.path());
  survey::report("\n");
  work::archiveList.emplace_back(side.path());
}
