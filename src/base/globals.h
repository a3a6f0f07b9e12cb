// Process-wide state shared by every component: option bits, paths, log streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

// Release constants shown by the version texts and the report-log header.
#define KLV_PRODUCT_NAME "Kelvara"
#define KLV_SHORT_NAME "klv"
#define KLV_VERSION "2.3.3"
#define KLV_BUILD_TIME "2024-07-04T11:32:20Z"
#define KLV_COMPILER_VERSION "9.4.0"

class JsonDocument;

namespace work {

constexpr uint64_t OPTION_SILENT = 0x1;
constexpr uint64_t OPTION_NO_ARCHIVE = 0x2;
constexpr uint64_t OPTION_UPLOAD_FTP = 0x10;
constexpr uint64_t OPTION_VERBOSE = 0x20;
constexpr uint64_t OPTION_NO_CHECK = 0x40;
constexpr uint64_t OPTION_QBX_THREADS = 0x10000;
constexpr uint64_t OPTION_HASH_SHA256 = 0x80000;
constexpr uint64_t OPTION_HASH_SHA1 = 0x100000;
constexpr uint64_t OPTION_HASH_MD5 = 0x200000;
constexpr uint64_t OPTION_DEBUG_ARCHIVE = 0x400000;
constexpr uint64_t OPTION_DRY_RUN = 0x20000000;

constexpr size_t PATH_SIZE = 4096;

extern uint64_t options;
extern std::list<std::string> archiveList;
extern char outputFolder[PATH_SIZE];
extern FILE* logOs;     // report log, open only during diagnostics generation
extern FILE* errorsOs;  // error log, null while closed
extern char thousandsSeparator;  // ',' or 0 for none
extern char nodename[256];
extern const char* hashPathname;
extern const char* ftpRegion;
extern const char* ftpCaseNumber;
extern const char* ftpArchiveFileName;
// Where the program's own files (locale/, etc/, var/) lie: "." when it was started through
// a path with a slash and works in its folder, else the absolute folder of its executable,
// the working folder staying the caller's.
extern std::string programFolder;
// Set when a run mode completes but must still end with exit status 1 (an archive or a
// log that could not be made completely, a path the hashing mode could not hash).
extern bool runFailed;
// The settings document; loaded and written back by src/main/settings, filled by the
// survey and product sections (include jsonparser/json_document.h to use it).
extern JsonDocument settings;

// One of the program's own files, named relative to its folder ("./etc/klv_site.json"):
// unchanged while programFolder is "." (so the messages name it as before), else joined
// to that folder. An absolute path is left as it is.
std::string programFile(const char* relative);

}  // namespace work
