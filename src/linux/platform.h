// Process set-up and small platform helpers: no core file, working folder, locale, root
// check and folder listing.
#pragma once

#include <string>
#include <vector>

// Makes the process non-dumpable with no core file (before any secret is read), changes
// into the program's folder and sets up the locale; -1 when that fails.
int initialize(const char* programPath);
void checkPermissions();
// Fills names with the folder's entries but "." and ".."; empty when it cannot be opened.
void getDirectoryList(const char* path, std::vector<std::string>& names);
