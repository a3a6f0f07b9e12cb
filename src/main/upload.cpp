#include "main/upload.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "base/files.h"
#include "base/globals.h"
#include "base/nls.h"
#include "functions/strings.h"
#include "functions/transfer.h"
#include "functions/trusted_file.h"
#include "jsonparser/json_document.h"
#include "main/case_update.h"

namespace {

constexpr size_t PATH_TEXT_SIZE = 128;
constexpr size_t REGION_LIST_SIZE = 1024;
constexpr size_t URL_SIZE = 1024;
constexpr size_t STATISTICS_SIZE = 2048;
// Far more than a list of support servers needs.
constexpr size_t CONFIG_FILE_LIMIT = 1 << 20;

// Appends to a fixed-size text, cut so that it stays within size - 1 characters.
void append(char* text, size_t size, const char* piece) {
  const size_t used = strlen(text);
  if (used + 1 >= size) return;
  snprintf(text + used, size - used, "%s", piece);
}

// The region text upper-cased once the checks have passed; later messages and the case
// update read it through work::ftpRegion.
std::string upperRegion;

// The archive goes to the maker's support as it is: it must be a regular file that no other
// user could have pointed elsewhere (their link to a root-only file), and it is opened without
// blocking and checked before anything is sent (a FIFO would hang the upload, a device would
// stream without end or send nothing). A folder opens too, but every read of it fails, which
// the transfer would take for the end of an empty file. The links are checked in the same
// walk that opens the file, so that nothing swapped in after a check is sent. Null with the
// reason in why otherwise.
FILE* openArchive(const char* archive, std::string& why) {
  trusted::Refusal refusal;
  bool notRegular = false;
  const int fd = trusted::openOnTheWay(archive, refusal, &notRegular);
  if (fd < 0) {
    if (refusal) {
      why = fmt::sprintf(_("it is reached through the symbolic link %s, which neither root "
                           "nor the running user owns"),
                         refusal.where.c_str());
    } else {
      // A folder keeps its own reason; any other kind of file is named as such.
      why = notRegular && errno != EISDIR ? _("not a regular file") : strerror(errno);
    }
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    why = strerror(errno);
    close(fd);
  }
  return file;
}

}  // namespace

int loadKlvConfig(JsonDocument& config) {
  // The file names the servers that receive archives and the control server, so one that
  // someone else could have written is not used.
  std::string text, reason;
  const std::string path = work::programFile(KLV_CONFIG_FILE);
  switch (trusted::readFile(path.c_str(), false, CONFIG_FILE_LIMIT, text, reason)) {
    case trusted::Result::TRUSTED:
      return config.loadDocument(text.c_str(), text.size()) == 0 ? 0 : -1;
    case trusted::Result::MISSING:
      logError("src/main", __LINE__, STATUS_ERROR, _("unable to read %s: %s"), path.c_str(),
               reason.c_str());
      return -1;
    case trusted::Result::REFUSED:
      break;
  }
  trusted::logRefused("src/main", __LINE__, STATUS_ERROR, path.c_str(), reason);
  return -1;
}

const char* archiveBaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

std::string uploadUrl(const char* server, int port, const char* caseNumber,
                      const char* archiveName) {
  char* escaped = curl_easy_escape(nullptr, archiveName, 0);
  char url[URL_SIZE] = {0};
  snprintf(url, sizeof url, "%s:%d/%s_%s", server, port, caseNumber,
           escaped != nullptr ? escaped : "");
  curl_free(escaped);
  return url;
}

void uploadToFtp() {
  const char* archive = work::ftpArchiveFileName != nullptr ? work::ftpArchiveFileName : "";
  const char* caseNumber = work::ftpCaseNumber != nullptr ? work::ftpCaseNumber : "";
  const char* region = work::ftpRegion != nullptr ? work::ftpRegion : "";

  JsonDocument config;
  if (loadKlvConfig(config) != 0) failWith(_("failed to load the klv_config file"));

  const int64_t count = config.getArraySize("ftp_servers[]");
  char regions[REGION_LIST_SIZE] = {0};
  char entry[PATH_TEXT_SIZE] = {0};
  int chosen = -1;
  for (int i = 0; i < count; ++i) {
    snprintf(entry, sizeof entry, "ftp_servers[%d]->region", i);
    const char* name = config.getValue<char*>(entry);
    // The last matching entry wins.
    if (strcasecmp(region, name) == 0) chosen = i;
    if (i == 0) {
      append(regions, sizeof regions, name);
    } else if (i < count - 1) {
      append(regions, sizeof regions, ", ");
      append(regions, sizeof regions, name);
    } else {
      append(regions, sizeof regions, " ");
      append(regions, sizeof regions, _("or"));
      append(regions, sizeof regions, " ");
      append(regions, sizeof regions, name);
    }
  }
  if (count <= 0 || chosen < 0) {
    fprintf(stderr, "%s: %s %s\n", KLV_SHORT_NAME, _("support region must be one of"), regions);
    exit(1);
  }
  char urlPath[PATH_TEXT_SIZE] = {0};
  char portPath[PATH_TEXT_SIZE] = {0};
  char securePath[PATH_TEXT_SIZE] = {0};
  snprintf(urlPath, sizeof urlPath, "ftp_servers[%d]->url", chosen);
  snprintf(portPath, sizeof portPath, "ftp_servers[%d]->port", chosen);
  // Read and not used: an "ftps://" server is verified whatever it holds.
  snprintf(securePath, sizeof securePath, "ftp_servers[%d]->use_secure", chosen);

  if (strlen(caseNumber) != 8 || !str_isnumeric(caseNumber, 8))
    failWith(_("case number must be eight digits (including leading zeroes)"));

  struct stat info;
  if (stat(archive, &info) != 0) failWith(_("archive file does not exist"));

  upperRegion = region;
  str_toupper(&upperRegion[0], upperRegion.size());
  work::ftpRegion = upperRegion.c_str();
  region = work::ftpRegion;

  printf(_("%s: commencing upload of %s to %s FTP server\n"), KLV_SHORT_NAME, archive, region);
  fflush(stdout);

  std::string why;
  FILE* file = openArchive(archive, why);
  if (file == nullptr) {
    fprintf(stderr, "%s: %s %s: %s\n", KLV_SHORT_NAME, _("unable to open file"), archive,
            why.c_str());
    exit(1);
  }

  const char* server = config.getValue<char*>(urlPath);
  const int port = config.getValue<int>(portPath);
  (void)config.getValue<bool>(securePath);
  const std::string url = uploadUrl(server, port, caseNumber, archiveBaseName(archive));

  char statistics[STATISTICS_SIZE] = {0};
  if (!executeCurl(url.c_str(), TRANSFER_UPLOAD, 0, nullptr, file, statistics,
                   sizeof statistics, true, (work::options & work::OPTION_VERBOSE) != 0, 0,
                   "anonymous", nullptr, UPLOAD_STALL_SECONDS)) {
    fprintf(stderr,
            _("%s: upload of %s to %s FTP server failed - refer to the klv_errors.log for "
              "details\n"),
            KLV_SHORT_NAME, archive, region);
    fclose(file);
    exit(1);
  }
  logError("src/main", __LINE__, STATUS_INFORMATION,
           _("completed upload of %s to %s FTP server - %s"), archive, region, statistics);
  printf(_("%s: completed upload of %s to %s FTP server - %s\n"), KLV_SHORT_NAME, archive,
         region, statistics);
  fflush(stdout);
  fclose(file);

  updateSalesforceCase(server);
}

void printFailure(const char* text) { fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME, text); }

void failWith(const char* text) {
  printFailure(text);
  exit(1);
}
