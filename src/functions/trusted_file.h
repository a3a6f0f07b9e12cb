// The one check for files that steer what klv, running as root, trusts or runs: the files
// beside the executable (etc/klv_site.json, etc/klv_ca.pem, etc/klv_config.json,
// etc/klv_connector.key, var/<app>/klv_manifest.json) and the manifests in product folders.
// Such a file is used only when it is a regular file (a symbolic link is not followed),
// owned by root or by the user running klv and writable by nobody else, in a folder with
// the same ownership that nobody else can write either. A secret file (the connector key)
// must not be readable by group or others either.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/errorlog.h"

namespace trusted {

enum class Result {
  TRUSTED,  // the file may be used
  MISSING,  // no such file (ENOENT): the caller decides whether that is a failure
  REFUSED,  // the file exists but may not be used; reason says why
};

// Whether a file or link of that owner may be trusted: root or the user running klv.
bool trustedOwner(uid_t owner);

// A step of a way that another user controls: a symbolic link of theirs, or a folder that
// they own or may write (and so may fill with links, or swap for one, at any moment).
struct Refusal {
  enum class Kind { NONE, LINK, OWNER, WRITERS };
  Kind kind = Kind::NONE;
  std::string where;   // the link or folder as reached on the way
  std::string detail;  // "owner 65534", "mode 0777, group 0", "ACL entry user 65534"
  explicit operator bool() const { return kind != Kind::NONE; }
  // "refusing a ...: <where> (<detail>)", translated, with where escaped as outside text.
  std::string message() const;
};

// The rule for a folder root writes in or reads through: owned by root or the running user,
// and writable by nobody else. Group write counts only for a group other than root's and the
// running user's own (a folder made under umask 002 passes); a named user or group entry of
// the folder's access ACL counts as that user's or group's write, as far as the ACL's mask
// lets it write. fd is an open descriptor of the folder; where names it in the refusal.
Refusal judgeFolder(int fd, const std::string& where);

// Which folders of a way are held to the folder rule besides its links.
enum class Folders {
  NONE,        // only the links (the archive to upload, which may lie in any user's folder)
  ABOVE_LAST,  // every folder above the last name, from "/" on (a product folder)
  ALL,         // every folder from "/" down to the last name itself (the output folders)
};

// Walks path one name at a time, each name opened from the folder before it and never
// through a link: a link of root or the running user is followed (its target walked the same
// way, up to 40 links), a link of anyone else is refused, and so is a folder that fails the
// rule where folders says. A relative path starts at the working folder, which is not
// judged. A name that does not exist or is no folder ends the walk without a refusal: the
// step that makes or opens it fails on its own.
Refusal checkWay(const char* path, Folders folders);

// Opens path for reading in the same walk (links only): the last name is opened from the
// descriptor of its folder, so that nothing swapped in after the check is reached, and
// without blocking. Only a regular file is kept. The descriptor (close-on-exec, blocking
// again), or -1 with errno set: ELOOP with refusal set for another user's link, EISDIR
// for a folder and ENXIO for any other kind of file (notRegular, when given, tells these
// two from an open that failed), or the error of the step that failed.
int openOnTheWay(const char* path, Refusal& refusal, bool* notRegular = nullptr);

// Opens path for reading (never following a link, never blocking) and checks it.
// TRUSTED: fd is open and belongs to the caller. Otherwise fd is -1 and reason holds the
// cause ("owned by user 1000", "writable by group or others", "No such file or directory").
Result openFile(const char* path, bool secret, int& fd, std::string& reason);

// The same check, the file read whole into text; a file larger than maxSize is refused.
Result readFile(const char* path, bool secret, size_t maxSize, std::string& text,
                std::string& reason);

// The check alone, for files a library opens by path itself (the CA bundle).
Result checkPath(const char* path, bool secret, std::string& reason);

// The error-log entry of a REFUSED file: "<path> ignored: it must be a regular file that
// only its owner can write (<reason>)".
void logRefused(const char* module, unsigned line, status_t status, const char* path,
                const std::string& reason);

}  // namespace trusted
