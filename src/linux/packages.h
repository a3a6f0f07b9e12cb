// The PACKAGES section: the enabled package repositories from apt's source lists, grouped by
// source file, and every installed package with its version, install time and maintainer in
// the side file klv_packages.log, which is queued for the archive.
#pragma once

#include <string>

void enumeratePackages();
void enumeratePackagesRepositories();
void enumeratePackagesInstalled();

// One line of the source listing, "<source file>:<type> <URI> <suite and components>".
struct RepositoryRow {
  std::string sourceFile;  // before the first colon, at most 4095 characters
  std::string type;        // first word after it, cut to 63 characters
  std::string uri;         // second word
  std::string remainder;   // the rest after the blanks that follow the URI
};

// Limits of the fields; a field the line does not supply is empty.
constexpr size_t REPOSITORY_SOURCE_LIMIT = 4095;
constexpr size_t REPOSITORY_REST_LIMIT = 1023;  // the text after the colon
constexpr size_t REPOSITORY_TYPE_LIMIT = 63;

RepositoryRow parseRepositoryLine(const std::string& line);

// The install-time query of one package, its name and version quoted for the shell.
std::string installTimeCommand(const char* name, const char* version);
