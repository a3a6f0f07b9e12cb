#include "functions/trusted_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <sys/xattr.h>

#include "base/errorlog.h"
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
std::deque<std::string> namesOf(const std::string& path) {
  std::deque<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Named user and group entries of a folder's access ACL that may write, as far as the
// mask lets them, other than root's and the running user's own. The extended attribute
// is the kernel's form: a 4-byte version (2), then entries of a 2-byte tag, a 2-byte
// permission set and a 4-byte id, all little-endian.
std::string aclWriter(int fd) {
  unsigned char buffer[4096];
  const ssize_t size = fgetxattr(fd, "system.posix_acl_access", buffer, sizeof buffer);
  // No ACL (ENODATA), none possible on this file system (ENOTSUP), or one too large to
  // hold here (ERANGE: ~500 entries), which is refused below.
  if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return std::string();
  if (size < 4) return "ACL unreadable";
  auto number = [&](size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(buffer[at + i]) << (8 * i);
    return value;
  };
  constexpr uint32_t USER = 0x02, GROUP = 0x08, MASK = 0x10, WRITE = 0x02;
  if (number(0, 4) != 2 || (size - 4) % 8 != 0) return "ACL unreadable";
  uint32_t mask = WRITE;  // without a mask entry, named entries are taken as they stand
  for (ssize_t at = 4; at < size; at += 8)
    if (number(static_cast<size_t>(at), 2) == MASK) mask = number(static_cast<size_t>(at) + 2, 2);
  if ((mask & WRITE) == 0) return std::string();
  for (ssize_t at = 4; at < size; at += 8) {
    const uint32_t tag = number(static_cast<size_t>(at), 2);
    const uint32_t permissions = number(static_cast<size_t>(at) + 2, 2);
    const uint32_t id = number(static_cast<size_t>(at) + 4, 4);
    if ((permissions & WRITE) == 0) continue;
    if (tag == USER && id != 0 && id != geteuid()) return "ACL entry user " + std::to_string(id);
    if (tag == GROUP && id != 0 && id != getegid())
      return "ACL entry group " + std::to_string(id);
  }
  return std::string();
}

// What may happen at a name reached through fd's folder that is not the kind of file
// asked for: another user's link (refused), a link to follow (its target, true), or
// anything else (false: the walk ends there).
bool linkTarget(int folder, const std::string& name, const std::string& where, Refusal& refusal,
                std::string& target) {
  Descriptor at(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (at.get() < 0 || fstat(at.get(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  if (!trustedOwner(info.st_uid)) {
    refusal.kind = Refusal::Kind::LINK;
    refusal.where = where;
    return false;
  }
  char text[PATH_MAX];
  const ssize_t length = readlinkat(at.get(), "", text, sizeof text - 1);
  if (length <= 0) return false;
  target.assign(text, static_cast<size_t>(length));
  return true;
}

// The walk shared by checkWay and openOnTheWay. With open, the last name is opened for
// reading and its descriptor returned; otherwise the result is 0 or -1.
int walk(const char* path, Folders folders, bool open, Refusal& refusal, bool* notRegular) {
  refusal = Refusal();
  if (notRegular != nullptr) *notRegular = false;
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  const bool absolute = path[0] == '/';
  Descriptor folder(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return -1;
  std::string walked = absolute ? "/" : "";
  // False, with the refusal set, when the folder fails the rule.
  auto passes = [&](int fd, const std::string& where) {
    refusal = judgeFolder(fd, where);
    if (refusal) errno = EACCES;
    return !refusal;
  };
  if (absolute && folders != Folders::NONE && !passes(folder.get(), walked)) return -1;
  std::deque<std::string> names = namesOf(path);
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    const bool last = names.empty();
    const std::string where = joined(walked, name);
    int fd = -1;
    if (last && open) {
      fd = files::openRegularForReadingAt(folder.get(), name.c_str(), notRegular);
    } else {
      fd = openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd >= 0) {
      if (last && open) return fd;
      Descriptor next(fd);
      if ((folders == Folders::ALL || (folders == Folders::ABOVE_LAST && !last)) &&
          !passes(next.get(), where))
        return -1;
      folder.reset(next.release());
      walked = where;
      continue;
    }
    const int error = errno;
    std::string target;
    if ((error != ELOOP && error != ENOTDIR) ||
        !linkTarget(folder.get(), name, where, refusal, target)) {
      if (refusal) {
        errno = ELOOP;
        return -1;
      }
      // Missing, no folder, or no access: the step that makes or opens it fails on its own.
      errno = error;
      return open ? -1 : 0;
    }
    if (++links > MAX_LINKS) {
      errno = ELOOP;  // the kernel gives up there too
      return open ? -1 : 0;
    }
    // The target stands in for this name; the names after it follow on from there.
    std::deque<std::string> rest = namesOf(target);
    names.insert(names.begin(), rest.begin(), rest.end());
    if (target[0] == '/') {
      Descriptor top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (top.get() < 0) return -1;
      folder.reset(top.release());
      walked = "/";
      if (folders != Folders::NONE && !passes(folder.get(), walked)) return -1;
    }
  }
  if (!open) return 0;
  // The way ended at a folder ("/" itself, or a link to it) with nothing left to open.
  errno = EISDIR;
  if (notRegular != nullptr) *notRegular = true;
  return -1;
}

}  // namespace

std::string Refusal::message() const {
  if (kind == Kind::NONE) return std::string();
  const char* what =
      kind == Kind::LINK
          ? _("refusing a symbolic link that neither root nor the running user owns")
      : kind == Kind::OWNER
          ? _("refusing a folder that neither root nor the running user owns")
          : _("refusing a folder that users other than root or the running user may write");
  std::string text = std::string(what) + ": " + outsideText(where.c_str());
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

Refusal judgeFolder(int fd, const std::string& where) {
  Refusal refusal;
  struct stat info;
  if (fstat(fd, &info) != 0) return refusal;  // the next step on it fails on its own
  char detail[64] = {0};
  if (!trustedOwner(info.st_uid)) {
    refusal.kind = Refusal::Kind::OWNER;
    snprintf(detail, sizeof detail, "owner %u", static_cast<unsigned>(info.st_uid));
  } else if ((info.st_mode & S_IWOTH) ||
             ((info.st_mode & S_IWGRP) && info.st_gid != 0 && info.st_gid != getegid())) {
    refusal.kind = Refusal::Kind::WRITERS;
    snprintf(detail, sizeof detail, "mode %04o, group %u",
             static_cast<unsigned>(info.st_mode & 07777), static_cast<unsigned>(info.st_gid));
  } else {
    const std::string writer = aclWriter(fd);
    if (writer.empty()) return refusal;
    refusal.kind = Refusal::Kind::WRITERS;
    snprintf(detail, sizeof detail, "%s", writer.c_str());
  }
  refusal.where = where;
  refusal.detail = detail;
  return refusal;
}

Refusal checkWay(const char* path, Folders folders) {
  Refusal refusal;
  walk(path, folders, false, refusal, nullptr);
  return refusal;
}

int openOnTheWay(const char* path, Refusal& refusal, bool* notRegular) {
  return walk(path, Folders::NONE, true, refusal, notRegular);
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
