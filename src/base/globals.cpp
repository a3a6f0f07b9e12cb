/*
 * Gives the process-wide state its start values and resolves the names of the program's own files
 * against programFolder.
 */
#include "base/globals.h"

#include <cstring>

namespace work {

uint64_t options = 0;
std::list<std::string> archiveList;
char outputFolder[PATH_SIZE] = {0};
FILE* logOs = nullptr;
FILE* errorsOs = nullptr;
char thousandsSeparator = 0;
char nodename[256] = {0};
const char* hashPathname = nullptr;
const char* ftpRegion = nullptr;
const char* ftpCaseNumber = nullptr;
const char* ftpArchiveFileName = nullptr;
bool runFailed = false;
std::string programFolder = ".";

std::string programFile(const char* relative) {
  // A null relative would crash here, since its first character is read before any check.
  if (relative[0] == '/' || programFolder == ".") return relative;
  // With programFolder "/opt/klv", "./etc/a.json" becomes "/opt/klv/etc/a.json", without "/./" in
  // the middle.
  if (strncmp(relative, "./", 2) == 0) relative += 2;
  // An executable in the root folder: no doubled slash.
  if (programFolder == "/") return "/" + std::string(relative);
  return programFolder + "/" + relative;
}

}  // namespace work
