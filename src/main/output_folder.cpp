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

// A link on the way to the logs that someone else planted would send the logs, and the
// emptying of the logs folder, into any folder of the host. A link that root (or the user
// running klv) made itself, such as an output folder moved to another disk, is followed,
// and so is checked the way on from its target.
void refuseForeignLink(const char* path) {
  const std::string link = trusted::foreignLinkOnTheWay(path);
  if (link.empty()) return;
  fprintf(stderr, "%s: %s: %s\n", KLV_SHORT_NAME,
          _("refusing a symbolic link that neither root nor the running user owns"),
          link.c_str());
  exit(1);
}

// A folder on the way to the logs that another user owns or may write lets that user plant
// links there while the run goes on, and root would write through them. Each of the three
// folders must be owned by root (or the user running klv) and writable by nobody else; group
// write is fine for root's group and the running user's own, as a folder made under umask
// 002 has it. A trusted link was followed by stat, so the folder it leads to is checked.
// Anything that is not a folder is left to the step that makes or opens it, which fails
// with its own message.
void refuseUnsafeFolder(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return;
  char detail[64] = {0};
  const char* why = nullptr;
  if (!trusted::trustedOwner(info.st_uid)) {
    why = _("refusing a folder that neither root nor the running user owns");
    snprintf(detail, sizeof detail, "owner %u", static_cast<unsigned>(info.st_uid));
  } else if ((info.st_mode & S_IWOTH) ||
             ((info.st_mode & S_IWGRP) && info.st_gid != 0 && info.st_gid != getegid())) {
    why = _("refusing a folder that users other than root or the running user may write");
    snprintf(detail, sizeof detail, "mode %04o, group %u",
             static_cast<unsigned>(info.st_mode & 07777), static_cast<unsigned>(info.st_gid));
  }
  if (why == nullptr) return;
  fprintf(stderr, "%s: %s: %s (%s)\n", KLV_SHORT_NAME, why, path, detail);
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
  char makerFolder[work::PATH_SIZE] = {0};
  snprintf(makerFolder, sizeof makerFolder, "%s/Corvane", "/var/opt");
  refuseForeignLink(makerFolder);
  // An existing maker folder is checked before a folder is made in it.
  refuseUnsafeFolder(makerFolder);
  refuseForeignLink(work::outputFolder);
  createOrExit(work::outputFolder);
  refuseUnsafeFolder(makerFolder);
  refuseUnsafeFolder(work::outputFolder);
  lockOutputFolder(work::outputFolder);

  char logsFolder[work::PATH_SIZE] = {0};
  if (snprintf(logsFolder, sizeof logsFolder, "%s/logs", work::outputFolder) >=
      static_cast<int>(sizeof logsFolder))
    logsFolder[0] = '\0';
  refuseForeignLink(logsFolder);
  createOrExit(logsFolder);
  refuseUnsafeFolder(logsFolder);

  removeDirectory(logsFolder, false);
  loadSettings();
}
