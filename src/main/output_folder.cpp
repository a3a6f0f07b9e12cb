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
#include "base/files.h"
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

// Another user's link on the way to the logs, or a folder on that way that another user
// owns or may write (and so may fill with links, or swap for a link, while the run goes
// on), would send the logs, the emptying of the logs folder and the archive into any
// folder of the host. Every folder from "/" down to path is held to the rule; a link that
// root (or the user running klv) made itself, such as an output folder moved to another
// disk, is followed and the way on from its target judged the same way. Anything that is
// not a folder is left to the step that makes or opens it, which fails with its own message.
void refuseUnsafeWay(const char* path) {
  const trusted::Refusal refusal = trusted::checkWay(path, trusted::Folders::ALL);
  if (!refusal) return;
  fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME, refusal.message().c_str());
  exit(1);
}

// Two runs at once would empty each other's logs folder and mix their archives: the run
// holds a lock for its whole length (the descriptor lives until the process ends). The
// lock is a file that only root (or the running user) can open; a lock on the folder
// itself, which anyone may open, would let any user stop every run.
void lockOutputFolder(const char* folder) {
  const std::string path = std::string(folder) + "/.lock";
  const int fd = files::openRegular(path.c_str(), "a");
  std::string reason;
  if (fd < 0) {
    reason = strerror(errno);
  } else {
    struct stat info;
    if (fstat(fd, &info) != 0)
      reason = strerror(errno);
    else if (!trusted::trustedOwner(info.st_uid))
      reason = "owned by user " + std::to_string(info.st_uid);
    // The open makes only the running user's own file 0600: root's lock in a user's run
    // is tried here, and refused when it cannot be made so.
    else if ((info.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)
      reason = strerror(errno);
  }
  if (reason.empty() && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      fprintf(stderr, "%s: %s %s\n", KLV_SHORT_NAME,
              _("another klv run is in progress; it holds the output folder"), folder);
      exit(1);
    }
    reason = strerror(errno);
  }
  if (reason.empty()) return;
  // Going on unlocked would let two runs empty each other's logs.
  fprintf(stderr, "%s: %s %s: %s\n", KLV_SHORT_NAME, _("unable to lock file"), path.c_str(),
          reason.c_str());
  exit(1);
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
  // The folders are made and judged before the lock is taken: making a folder writes
  // nothing and is safe against a second run starting at the same moment, and a way that
  // cannot be made is reported as such rather than as a lock that failed.
  refuseUnsafeWay(work::outputFolder);
  createOrExit(work::outputFolder);
  refuseUnsafeWay(work::outputFolder);

  char logsFolder[work::PATH_SIZE] = {0};
  if (snprintf(logsFolder, sizeof logsFolder, "%s/logs", work::outputFolder) >=
      static_cast<int>(sizeof logsFolder))
    logsFolder[0] = '\0';
  createOrExit(logsFolder);
  refuseUnsafeWay(logsFolder);
  lockOutputFolder(work::outputFolder);

  removeDirectory(logsFolder, false);
  loadSettings();
}
