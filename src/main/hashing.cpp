#include "main/hashing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "collect/wildcard.h"

namespace {

// A name holding a line break, a carriage return or a backslash is printed the way
// sha256sum prints it: a backslash before the line, \n, \r and \\ in the name, so that
// every line stands for one file and no name can draw a line over its own on a terminal.
void printLine(const char* digest, const char* path) {
  if (strpbrk(path, "\n\r\\") == nullptr) {
    printf("%s  %s\n", digest, path);
    return;
  }
  std::string escaped;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\n')
      escaped += "\\n";
    else if (*c == '\r')
      escaped += "\\r";
    else if (*c == '\\')
      escaped += "\\\\";
    else
      escaped += *c;
  }
  printf("\\%s  %s\n", digest, escaped.c_str());
}

// The outcome of one path.
struct Outcome {
  enum { HASHED, SKIPPED, FAILED } kind;
  int error;      // the system error of a failed digest
  bool folder;    // a failed path that is a folder
};

// FIFOs, devices and sockets are never read: a FIFO blocks forever and /dev/zero never
// ends. The path is opened without blocking and checked on the open descriptor, so that
// nothing swapped in meanwhile is read either. Folders keep failing in the digest's read.

Outcome hashChecked(crypto_type_t type, const char* path, bool named) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info = {};
  // A socket cannot be opened at all: its type comes from stat instead.
  const bool known = fd >= 0 ? fstat(fd, &info) == 0
                             : stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
  if (known && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    if (fd >= 0) close(fd);
    // A name met in a folder listing may hold any byte: escaped in the entry and the line.
    const std::string shown = outsideText(path);
    logError("src/main", __LINE__, STATUS_WARNING, "%s: %s",
             _("not a regular file, not read"), shown.c_str());
    if (named) {
      fprintf(stderr, "%s: %s: %s\n", KLV_SHORT_NAME, shown.c_str(),
              _("not a regular file, not read"));
      work::runFailed = true;
    }
    return {Outcome::SKIPPED, 0, false};
  }
  char digest[65] = {0};
  Crypto crypto;
  FILE* file = nullptr;
  if (fd >= 0 && known) {
    // A regular file or a folder (whose read fails with its entry), read through the
    // checked descriptor: opening the path again could meet a FIFO swapped in meanwhile.
    // Reads block again: neither ever waits.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = fdopen(fd, "rb");
  }
  if (file == nullptr && fd >= 0) close(fd);
  // Missing or unopenable, the digest by path fails with its own entry.
  const int result = file != nullptr ? crypto.computeHash(type, file, path, digest)
                                     : crypto.computeHash(type, path, digest);
  const int error = errno;
  if (file != nullptr) fclose(file);
  if (result == 0) printLine(digest, path);
  fflush(stdout);
  if (result == 0) return {Outcome::HASHED, 0, false};
  return {Outcome::FAILED, error != 0 ? error : EIO, known && S_ISDIR(info.st_mode)};
}

// As sha256sum does: the path and the reason on standard error, and exit status 1.
void reportUnhashed(const char* path, int error) {
  fprintf(stderr, "%s: %s: %s\n", KLV_SHORT_NAME, outsideText(path).c_str(), strerror(error));
  work::runFailed = true;
}

// The folder part of a pattern whose last component holds a star, as the expansion lists it.
bool patternFolder(const std::string& path, std::string& folder) {
  const size_t slash = path.rfind('/');
  if (path.find('*', slash == std::string::npos ? 0 : slash + 1) == std::string::npos)
    return false;
  folder = slash == std::string::npos ? "." : path.substr(0, slash);
  return true;
}

crypto_type_t selectorOf(crypto_type_t type) {
  return type == CRYPTO_TYPE_SHA256 ? CRYPTO_TYPE_SHA256
         : type == CRYPTO_TYPE_SHA1 ? CRYPTO_TYPE_SHA1
                                    : CRYPTO_TYPE_MD5;
}

}  // namespace

void hashFile(crypto_type_t type, const char* path) {
  const Outcome outcome = hashChecked(selectorOf(type), path, true);
  if (outcome.kind == Outcome::FAILED) reportUnhashed(path, outcome.error);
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
    hashFile(type, typed);
    return;
  }

  // A star only in a folder component leaves a last component without one: no match.
  std::vector<std::string> matches;
  expandWildcard(path.c_str(), matches);
  std::string folder;
  if (matches.empty() && patternFolder(path, folder)) {
    // Nothing matched: say so when it is because the folder cannot be listed.
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
      reportUnhashed(typed, errno);
    else
      closedir(listing);
  }
  // Files that cannot be read are named after the others are hashed; folders among the
  // matches only leave their entry.
  std::vector<std::pair<std::string, int>> unread;
  for (const std::string& match : matches) {
    const Outcome outcome = hashChecked(selectorOf(type), match.c_str(), false);
    if (outcome.kind == Outcome::FAILED && !outcome.folder)
      unread.emplace_back(match, outcome.error);
  }
  for (const auto& failure : unread) reportUnhashed(failure.first.c_str(), failure.second);
}
