#include "main/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errorlog.h"
#include "base/files.h"
#include "functions/children.h"
#include "base/nls.h"

// The settings document is declared with the other process-wide globals in base/globals.h.
namespace work {
JsonDocument settings;
char settingsFileName[PATH_SIZE] = {0};
}  // namespace work

namespace {

// The whole file when it is a regular file. It is opened without blocking and checked on
// the open descriptor: a FIFO (or a device) planted as the settings file would otherwise
// hang the run while it holds the lock. Anything else is logged and replaced like a file
// the loader refuses.
bool readRegularFile(const char* path, std::string& text) {
  // Never through a link: the settings steer the run, and a link would bring in whatever
  // file it points to.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A file that stat finds but that cannot be opened (a socket) gets the loader's entry;
    // a link is not a regular file; a missing one gets none.
    const int error = errno;
    struct stat info;
    if (error == ELOOP) {
      logError("src/main", __LINE__, STATUS_ERROR, "%s: %s",
               _("the settings file is not a regular file and is replaced"), path);
    } else if (lstat(path, &info) == 0)
      logError("src/main", __LINE__, STATUS_ERROR, "fopen on %s failed: %s\n", path,
               strerror(error));
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    logError("src/main", __LINE__, STATUS_ERROR, "%s: %s",
             _("the settings file is not a regular file and is replaced"), path);
    close(fd);
    return false;
  }
  char block[65536];
  for (;;) {
    ssize_t count = read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      logError("src/main", __LINE__, STATUS_ERROR, _("fread on file %s failed: %s"), path,
               strerror(errno));
      close(fd);
      return false;
    }
    if (count == 0) break;
    text.append(block, static_cast<size_t>(count));
  }
  close(fd);
  return true;
}

}  // namespace

void loadSettings() {
  memset(work::settingsFileName, 0, sizeof work::settingsFileName);
  if (snprintf(work::settingsFileName, sizeof work::settingsFileName, "%s/.settings",
               work::outputFolder) >= static_cast<int>(sizeof work::settingsFileName))
    work::settingsFileName[sizeof work::settingsFileName - 1] = '\0';

  // A file that loads with an array at the top cannot hold the settings members: the
  // sections' objects would be appended as unnamed elements and lost. It is replaced
  // like any refused file.
  std::string text;
  if (readRegularFile(work::settingsFileName, text) &&
      work::settings.loadDocument(text.c_str(), text.size()) == 0 &&
      work::settings.getType("[]") != JSON_TYPE_ARRAY)
    return;

  if (work::settings.createDocument(JSON_TYPE_OBJECT) == -1) {
    fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME, _("failed to create the settings file"));
    exit(1);
  }
  work::settings.setValue<int>("version", JSON_TYPE_INTEGER, 1);
  work::settings.setValue<void*>("last_archive_file", JSON_TYPE_NULL, nullptr);
}

int writeSettingsAtomically(JsonDocument& document, const char* path) {
  std::string temporary = std::string(path) + ".new";
  // Only a new regular file is written: whatever stands at the name (a planted link whose
  // target would be overwritten, a FIFO) is removed first, and an exclusive open that
  // follows no link refuses anything that appears there meanwhile.
  unlink(temporary.c_str());
  // Removed by an interruption before the rename, like the partial archive; kept from
  // before the file exists, so that no moment is left in which it would stay behind.
  children::RemovalOnInterrupt unfinished(temporary.c_str());
  FILE* file = files::openStream(temporary.c_str(), "wx");
  if (file == nullptr) {
    logError("src/main", __LINE__, STATUS_ERROR, "fopen on %s failed: %s", temporary.c_str(),
             strerror(errno));
    return -1;
  }
  // A full disk shows only as a stream error: the file is renamed over the old one only
  // when every byte reached the disk. The first call that fails is named with its cause.
  const char* failedCall = nullptr;
  int error = 0;
  auto note = [&](const char* call) {
    if (failedCall == nullptr) {
      failedCall = call;
      error = errno;
    }
  };
  errno = 0;
  if (document.writeDocument(JSON_FORMAT_PRETTY, file) != 0) note("write");
  if (fflush(file) != 0 || ferror(file)) note("write");
  if (fsync(fileno(file)) != 0) note("fsync");
  if (fclose(file) != 0) note("close");
  if (failedCall != nullptr) {
    logError("src/main", __LINE__, STATUS_ERROR, "%s on %s failed: %s", failedCall,
             temporary.c_str(), error != 0 ? strerror(error) : "unknown error");
    unlink(temporary.c_str());
    return -1;
  }
  if (rename(temporary.c_str(), path) != 0) {
    logError("src/main", __LINE__, STATUS_ERROR, "rename of %s to %s failed: %s",
             temporary.c_str(), path, strerror(errno));
    unlink(temporary.c_str());
    return -1;
  }
  return 0;
}

void cleanup() {
  if (writeSettingsAtomically(work::settings, work::settingsFileName) == -1)
    logError("src/main", __LINE__, STATUS_ERROR, "failed to write the settings file");

  disableErrorLogging(false);
  // A full disk that cut the report log or the error log short: the run did not produce
  // what support will read.
  if (logWriteError() != 0) {
    fprintf(stderr, "%s: %s: %s\n", KLV_SHORT_NAME, _("the logs could not be written completely"),
            strerror(logWriteError()));
    work::runFailed = true;
  }
}
