// Process set-up and small platform helpers: working folder, locale, root check,
// formatted allocation and folder listing.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

int initialize(const char* programPath);
void checkPermissions();
// The message formatted into a new string that the caller frees, or null.
char* getVariableMsg(const char* format, va_list args);
// Fills names with the folder's entries but "." and ".."; empty when it cannot be opened.
void getDirectoryList(const char* path, std::vector<std::string>& names);
