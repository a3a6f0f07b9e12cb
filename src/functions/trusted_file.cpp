/*
 * Decides whether a file may be used by looking at the kind, owner and permission bits of the
 * file, then at the owner and bits of its folder. The checks hand back a text naming the first
 * problem found, and an empty text means the file passed. openFile applies them to an open
 * descriptor, readFile reads through that same descriptor, and checkPath applies them by name
 * without opening anything. foreignLinkOnTheWay is a separate question that these three do not
 * ask: it resolves a path link by link. No state is kept between calls.
 */
#include "functions/trusted_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "base/files.h"
#include "base/nls.h"

namespace trusted {

// The effective user counts, not the real one; when that is root, both tests accept the same
// single owner.
bool trustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

namespace {

// Links are followed at depths 0 to 39, so a forty-first ends the walk.
constexpr int MAX_LINKS = 40;

// Works on the text alone: "/etc/a" gives "/etc", "/a" gives "/" and a bare "a" gives ".", so the
// result is never empty and can go straight to stat.
std::string folderOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// Empty when the file's own status may be trusted.
std::string fileProblem(const struct stat& info, bool secret) {
  // Only a status from lstat can show a link; openFile has already refused one through O_NOFOLLOW.
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (!trustedOwner(info.st_uid)) return "it is owned by user " + std::to_string(info.st_uid);
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return "it is writable by group or others";
  if (secret && (info.st_mode & (S_IRGRP | S_IROTH))) return "it is readable by group or others";
  return std::string();
}

// Whoever can write the folder can replace the file in it, so the file's own bits are not enough.
// stat follows links, so the folder finally reached is judged.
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

// The names of path, in order ("/a//b/" gives a, b).
std::vector<std::string> namesOf(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Walks the names of path from base ("/" or "" for the working folder); depth bounds the
// links followed, as the kernel does.
std::string walk(std::string base, const std::vector<std::string>& names, size_t from,
                 int depth) {
  // base holds the part already resolved. With "/opt/cur/x" and cur a link to "v2", the walk goes
  // on from "/opt" with v2, x; a target "/srv/v2" restarts at "/" with srv, v2, x.
  for (size_t i = from; i < names.size(); ++i) {
    const std::string step = base.empty() ? names[i]
                             : base == "/" ? "/" + names[i]
                                           : base + "/" + names[i];
    struct stat info;
    if (lstat(step.c_str(), &info) != 0) return std::string();
    if (!S_ISLNK(info.st_mode)) {
      base = step;
      continue;
    }
    if (!trustedOwner(info.st_uid)) return step;
    if (depth >= MAX_LINKS) return std::string();  // the kernel refuses it too (ELOOP)
    char target[4096];
    // readlink writes no terminating zero, so one byte is held back for it.
    const ssize_t length = readlink(step.c_str(), target, sizeof target - 1);
    if (length < 0) return std::string();
    target[length] = '\0';
    // The target stands in for this name; the names after it follow on from there.
    std::vector<std::string> rest = namesOf(target);
    rest.insert(rest.end(), names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end());
    return walk(target[0] == '/' ? "/" : base, rest, 0, depth + 1);
  }
  return std::string();
}

}  // namespace

// The link is reported by its resolved place, which can differ from the spelling in path when an
// earlier link was followed.
std::string foreignLinkOnTheWay(const char* path) {
  if (path == nullptr || path[0] == '\0') return std::string();
  return walk(path[0] == '/' ? "/" : "", namesOf(path), 0, 0);
}

Result openFile(const char* path, bool secret, int& fd, std::string& reason) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; such a file is then refused
  // as not regular.
  fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Saved first, since later library calls may change errno.
    const int error = errno;
    if (error == ENOENT) {
      reason = strerror(error);
      return Result::MISSING;
    }
    reason = error == ELOOP ? "it is a symbolic link" : strerror(error);
    return Result::REFUSED;
  }
  struct stat info;
  // Asking the descriptor, not the name, ties the verdict to the very file that will be read.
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
  const int error = files::readAtMost(fd, maxSize, text);
  close(fd);
  if (error == 0) return Result::TRUSTED;
  reason = error == EFBIG ? "it is larger than " + std::to_string(maxSize) + " bytes"
                          : strerror(error);
  // Drops what was read before the error, so a refused file never leaves partial text with the
  // caller.
  text.clear();
  return Result::REFUSED;
}

Result checkPath(const char* path, bool secret, std::string& reason) {
  struct stat info;
  // lstat does not follow the last name, so a link there is seen and refused.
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
