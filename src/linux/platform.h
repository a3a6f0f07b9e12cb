// Process set-up and small platform helpers: working folder, locale, root check and
// folder listing.
#pragma once

#include <string>
#include <vector>

int initialize(const char* programPath);
void checkPermissions();
// Fills names with the folder's entries but "." and ".."; empty when it cannot be opened.
void getDirectoryList(const char* path, std::vector<std::string>& names);
