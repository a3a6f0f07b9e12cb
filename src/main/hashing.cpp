#include "main/hashing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "collect/wildcard.h"

namespace {

void printLine(const char* digest, const char* path) { printf("%s  %s\n", digest, path); }

// FIFOs, devices and sockets are never read: a FIFO blocks forever and /dev/zero never
// ends. The path is opened without blocking and checked on the open descriptor, so that
// nothing swapped in meanwhile is read either. Folders keep failing in the digest's read.
// False, after a warning entry, for such a file.
bool hashChecked(crypto_type_t type, const char* path, bool named) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info = {};
  // A socket cannot be opened at all: its type comes from stat instead.
  const bool known = fd >= 0 ? fstat(fd, &info) == 0
                             : stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
  if (known && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    if (fd >= 0) close(fd);
    logError("src/main", __LINE__, STATUS_WARNING, "%s: %s",
             _("not a regular file, not read"), path);
    if (named) {
      fprintf(stderr, "%s: %s: %s\n", KLV_SHORT_NAME, path, _("not a regular file, not read"));
      work::runFailed = true;
    }
    return false;
  }
  char digest[65] = {0};
  Crypto crypto;
  int result = -1;
  if (known && S_ISREG(info.st_mode)) {
    // Reads block again: a regular file never waits.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (file != nullptr) {
      result = crypto.computeHash(type, file, path, digest);
      fclose(file);
    } else {
      close(fd);
      result = crypto.computeHash(type, path, digest);
    }
  } else {
    // Missing, unopenable or a folder: the digest fails with its own entry.
    if (fd >= 0) close(fd);
    result = crypto.computeHash(type, path, digest);
  }
  if (result == 0) printLine(digest, path);
  fflush(stdout);
  return true;
}

crypto_type_t selectorOf(crypto_type_t type) {
  return type == CRYPTO_TYPE_SHA256 ? CRYPTO_TYPE_SHA256
         : type == CRYPTO_TYPE_SHA1 ? CRYPTO_TYPE_SHA1
                                    : CRYPTO_TYPE_MD5;
}

}  // namespace

void hashFile(crypto_type_t type, const char* path) {
  hashChecked(selectorOf(type), path, true);
}

void hashPathname(crypto_type_t type) {
  const char* typed = work::hashPathname != nullptr ? work::hashPathname : "";
  std::string path = typed;
  // A trailing slash means every entry of that folder.
  if (!path.empty() && path.back() == '/') path += '*';

  if (path.find('*') == std::string::npos) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
      fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME, _("file does not exist"));
      exit(1);
    }
    hashChecked(selectorOf(type), typed, true);
    return;
  }

  // A star only in a folder component leaves a last component without one: no match.
  std::vector<std::string> matches;
  expandWildcard(path.c_str(), matches);
  for (const std::string& match : matches) hashChecked(selectorOf(type), match.c_str(), false);
}
