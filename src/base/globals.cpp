/*
 * Gives the run state shared across components its storage, with everything empty, zero or null at
 * start.
 */
#include "base/globals.h"

namespace work {

uint64_t options = 0;
std::list<std::string> archiveList;
// Replaces the leading dot of a manifest command's output: with "/tmp/x" here, "./a.log" becomes
// "/tmp/x/a.log".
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

}  // namespace work
