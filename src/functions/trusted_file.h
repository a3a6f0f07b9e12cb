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

// The first symbolic link on the way to path (path itself included) that neither root nor
// the running user owns, or an empty text when there is none. A link of root or of the
// running user is followed, and the way on from its target is checked the same way; a name
// that does not exist ends the walk (opening through it fails anyway).
std::string foreignLinkOnTheWay(const char* path);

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
