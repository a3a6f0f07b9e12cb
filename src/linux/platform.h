// Process set-up and small platform helpers: no core file, working folder, locale, root
// check and folder listing.
#pragma once

#include <string>
#include <vector>

// Makes the process non-dumpable with no core file (before any secret is read), finds the
// program's folder (work::programFolder) and sets up the locale; -1 when that fails.
// Started through a path with a slash, it changes into that path's folder; started by a
// bare name, it takes the folder of /proc/self/exe and stays in the caller's folder.
// LANGUAGE, LC_ALL, LC_MESSAGES or LANG holding a '/' leaves the texts untranslated.
int initialize(const char* programPath);
void checkPermissions();
// Fills names with the folder's entries but "." and ".."; empty when it cannot be opened.
void getDirectoryList(const char* path, std::vector<std::string>& names);
