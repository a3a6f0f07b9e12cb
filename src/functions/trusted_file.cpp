#include "functions/trusted_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/nls.h"

namespace trusted {

bool trustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

namespace {

std::string folderOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// Empty when the file's own status may be trusted.
std::string fileProblem(const struct stat& info, bool secret) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (!trustedOwner(info.st_uid)) return "it is owned by user " + std::to_string(info.st_uid);
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return "it is writable by group or others";
  if (secret && (info.st_mode & (S_IRGRP | S_IROTH))) return "it is readable by group or others";
  return std::string();
}

std::string folderProblem(const char* path) {
  const std::string folder = folderOf(path);
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return "its folder " + folder + ": " + strerror(errno);
  if (!trustedOwner(info.st_uid))
    return "its folder " + folder + " is owned by user " + std::to_string(info.st_uid);
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return "its folder " + folder + " is writable by group or others";
  return std::string();
}

}  // namespace

Result openFile(const char* path, bool secret, int& fd, std::string& reason) {
  fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      reason = strerror(error);
      return Result::MISSING;
    }
    reason = error == ELOOP ? "it is a symbolic link" : strerror(error);
    return Result::REFUSED;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    reason = strerror(errno);
  } else {
    reason = fileProblem(info, secret);
    if (reason.empty()) reason = folderProblem(path);
  }
  if (reason.empty()) return Result::TRUSTED;
  close(fd);
  fd = -1;
  return Result::REFUSED;
}

Result readFile(const char* path, bool secret, size_t maxSize, std::string& text,
                std::string& reason) {
  int fd = -1;
  text.clear();
  const Result result = openFile(path, secret, fd, reason);
  if (result != Result::TRUSTED) return result;
  char chunk[8192];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = strerror(errno);
      break;
    }
    if (got == 0) break;
    if (text.size() + static_cast<size_t>(got) > maxSize) {
      reason = "it is larger than " + std::to_string(maxSize) + " bytes";
      break;
    }
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  if (reason.empty()) return Result::TRUSTED;
  text.clear();
  return Result::REFUSED;
}

Result checkPath(const char* path, bool secret, std::string& reason) {
  struct stat info;
  if (lstat(path, &info) != 0) {
    const int error = errno;
    reason = strerror(error);
    return error == ENOENT ? Result::MISSING : Result::REFUSED;
  }
  reason = fileProblem(info, secret);
  if (reason.empty()) reason = folderProblem(path);
  return reason.empty() ? Result::TRUSTED : Result::REFUSED;
}

void logRefused(const char* module, unsigned line, status_t status, const char* path,
                const std::string& reason) {
  logError(module, line, status,
           _("%s ignored: it must be a regular file that only its owner can write (%s)"), path,
           reason.c_str());
}

}  // namespace trusted
