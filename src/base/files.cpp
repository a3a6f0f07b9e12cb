#include "base/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

// The open flags of an fopen mode, and the mode fdopen takes for them; false for a mode
// fopen refuses (EINVAL).
bool parseMode(const char* mode, int& flags, const char*& streamMode, bool& truncate) {
  if (mode == nullptr || mode[0] == '\0') return false;
  bool update = false;
  bool exclusive = false;
  // As fopen: the few characters after the first one, those it does not know ignored.
  for (int i = 1; i < 7 && mode[i] != '\0'; ++i) {
    if (mode[i] == '+') update = true;
    if (mode[i] == 'x') exclusive = true;
  }
  truncate = false;
  switch (mode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      streamMode = update ? "r+" : "r";
      return true;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | (exclusive ? O_EXCL : 0);
      streamMode = update ? "r+" : "w";
      truncate = true;
      return true;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | (exclusive ? O_EXCL : 0);
      streamMode = update ? "a+" : "a";
      return true;
  }
  return false;
}

// What klv writes in its folders holds what only root may read (a 0640 syslog, a product's
// 0600 files): whatever the umask, the file is its owner's alone.
constexpr mode_t OWN_FILE_MODE = 0600;

bool writable(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// Makes a file opened for writing 0600: a new one, which the umask may even have left
// unwritable (0277 makes it 0400), and an old one (an earlier version's 0644 output that a
// manifest appends to), which is about to hold this run's data. A file of another owner is
// left to the caller to judge: that owner could set its mode back at any time anyway.
// False with errno set when fchmod fails: the data would not be root's alone.
bool ownFileMode(int fd, const struct stat& info) {
  if ((info.st_mode & 07777) == OWN_FILE_MODE || info.st_uid != geteuid()) return true;
  return fchmod(fd, OWN_FILE_MODE) == 0;
}

// Opens with flags, never blocking, and keeps only a regular file; "w" truncates after the
// checks. A file opened for writing is made 0600.
int openChecked(int folder, const char* path, int flags, bool truncate,
                bool* notRegular = nullptr) {
  // Without O_TRUNC: a file that turns out not to be a regular one is left as it is.
  // O_NONBLOCK keeps a FIFO from holding the open until a reader or writer comes.
  const int fd = openat(folder, path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, OWN_FILE_MODE);
  if (fd < 0) return -1;
  struct stat info;
  int error = 0;
  int status = 0;
  if (fstat(fd, &info) != 0)
    error = errno;
  else if (S_ISDIR(info.st_mode))
    error = EISDIR;
  else if (!S_ISREG(info.st_mode))
    error = ENXIO;  // what the kernel itself answers for a FIFO without a reader
  else if ((status = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
           (writable(flags) && !ownFileMode(fd, info)) || (truncate && ftruncate(fd, 0) != 0))
    error = errno;
  if (error != 0) {
    if (notRegular != nullptr) *notRegular = error == EISDIR || error == ENXIO;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

int openRegular(const char* path, const char* mode) {
  int flags = 0;
  const char* streamMode = nullptr;
  bool truncate = false;
  if (!parseMode(mode, flags, streamMode, truncate)) {
    errno = EINVAL;
    return -1;
  }
  return openChecked(AT_FDCWD, path, flags | O_NOFOLLOW, truncate);
}

FILE* openStream(const char* path, const char* mode) {
  int flags = 0;
  const char* streamMode = nullptr;
  bool truncate = false;
  if (!parseMode(mode, flags, streamMode, truncate)) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = openChecked(AT_FDCWD, path, flags | O_NOFOLLOW, truncate);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, streamMode);
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

int openRegularForReading(const char* path, bool* notRegular) {
  if (notRegular != nullptr) *notRegular = false;
  return openChecked(AT_FDCWD, path, O_RDONLY, false, notRegular);
}

int openRegularForReadingAt(int folder, const char* name, bool* notRegular) {
  if (notRegular != nullptr) *notRegular = false;
  return openChecked(folder, name, O_RDONLY | O_NOFOLLOW, false, notRegular);
}

int readAtMost(int fd, size_t limit, std::string& text) {
  const size_t start = text.size();
  char chunk[8192];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (text.size() - start + static_cast<size_t>(got) > limit) return EFBIG;
    text.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace files
