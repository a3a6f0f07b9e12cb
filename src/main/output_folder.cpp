#include "main/output_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "linux/platform.h"
#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "functions/trusted_file.h"
#include "main/settings.h"

namespace {

// The error text of the last failed mkdir, for the "failed to create folder" message.
int lastMkdirError = 0;

void createOrExit(const char* folder) {
  if (makeDirectory(folder) == -1) {
    fprintf(stderr, "%s: %s %s: %s\n", KLV_SHORT_NAME, _("failed to create folder"), folder,
            strerror(lastMkdirError));
    exit(1);
  }
}

// A link on the way to the logs that someone else planted would send the logs, and the
// emptying of the logs folder, into any folder of the host. A link that root (or the user
// running klv) made itself, such as an output folder moved to another disk, is followed.
void refuseForeignLink(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return;
  if (trusted::trustedOwner(info.st_uid)) return;
  fprintf(stderr, "%s: %s: %s\n", KLV_SHORT_NAME,
          _("refusing a symbolic link that neither root nor the running user owns"), path);
  exit(1);
}

// Two runs at once would empty each other's logs folder and mix their archives: the
// output folder stays locked for the whole run (the descriptor lives until the process ends).
void lockOutputFolder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    fprintf(stderr, "%s: %s %s\n", KLV_SHORT_NAME,
            _("another klv run is in progress; it holds the output folder"), folder);
    exit(1);
  }
}

}  // namespace

int makeDirectory(const char* path) {
  if (path == nullptr || strchr(path, '/') == nullptr) return -1;
  std::string text(path);
  // Each ancestor ("/var", "/var/opt", ...) and then the path itself, top down.
  for (size_t end = text.find('/', 1);; end = text.find('/', end + 1)) {
    std::string level = text.substr(0, end == std::string::npos ? text.size() : end);
    struct stat info;
    if (!level.empty() && stat(level.c_str(), &info) != 0) {
      // A run started at the same instant may have made the folder since the test: a
      // folder that exists now counts as made.
      const int made = mkdir(level.c_str(), 0775);
      const int error = errno;
      if (made != 0 &&
          !(error == EEXIST && stat(level.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        lastMkdirError = error;
        logError("src/main", __LINE__, STATUS_ERROR, "mkdir on %s failed: %s\n", level.c_str(),
                 strerror(lastMkdirError));
        return -1;
      }
    }
    if (end == std::string::npos) break;
  }
  return 0;
}

int removeDirectory(const char* path, bool removeSelf) {
  std::vector<std::string> names;
  getDirectoryList(path, names);
  int result = 0;
  for (const std::string& name : names) {
    char entry[work::PATH_SIZE] = {0};
    snprintf(entry, sizeof entry, "%s/%s", path, name.c_str());
    if (remove(entry) != 0) result = -1;
  }
  if (removeSelf && rmdir(path) != 0) result = -1;
  return result;
}

void createOutputFolder() {
  memset(work::outputFolder, 0, sizeof work::outputFolder);
  snprintf(work::outputFolder, sizeof work::outputFolder, "%s/Corvane/%s", "/var/opt",
           KLV_SHORT_NAME);
  char makerFolder[work::PATH_SIZE] = {0};
  snprintf(makerFolder, sizeof makerFolder, "%s/Corvane", "/var/opt");
  refuseForeignLink(makerFolder);
  refuseForeignLink(work::outputFolder);
  createOrExit(work::outputFolder);
  lockOutputFolder(work::outputFolder);

  char logsFolder[work::PATH_SIZE] = {0};
  if (snprintf(logsFolder, sizeof logsFolder, "%s/logs", work::outputFolder) >=
      static_cast<int>(sizeof logsFolder))
    logsFolder[0] = '\0';
  refuseForeignLink(logsFolder);
  createOrExit(logsFolder);

  removeDirectory(logsFolder, false);
  loadSettings();
}
