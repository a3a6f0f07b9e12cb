// The archive step: packs the queued paths and the system log into one .tar.gz with tar.
#pragma once

#include <cstddef>
#include <list>
#include <string>

// noArchive is the OPTION_NO_ARCHIVE bit; archiveName receives the archive's path (4096 bytes).
// True when tar ended with exit code 0 or 1.
bool createArchive(bool noArchive, char* archiveName);

// The pieces of the step that work without running tar.
namespace archive {

constexpr size_t COMMAND_SIZE = 131072;

// Sorts by bytes, removes duplicates, then brings the entries naming the installer and
// GUI logs to the front.
void orderEntries(std::list<std::string>& entries);
// The whole tar command line for the archive name and the ordered entries, within
// COMMAND_SIZE bytes with its terminator. omitted receives how many entries did not fit.
// Entries inside ownFolder (the output folder) are never the ones left out.
std::string commandLine(const char* archiveName, const std::list<std::string>& entries,
                        size_t& omitted, const char* ownFolder = nullptr);

}  // namespace archive
