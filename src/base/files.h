// The one way klv opens the files it makes in its folders (the logs, the side files, the
// manifests' command outputs, the settings file): root writes there, so a link or a FIFO
// that stands at such a name must never be followed or waited on. Also the opening and the
// bounded reading of files that others may have put anything at (a product's configuration
// file, the archive to upload, the files klv trusts).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace files {

// Opens path as fopen(path, mode) would ("r", "w", "a", each with "+" and "x"; "b" and "e"
// are taken and change nothing), but never through a symbolic link at path itself, never
// anything but a regular file, never blocking, always close-on-exec. "w" truncates only
// after the checks, so nothing else is ever cut. A file opened for writing, new or old, is
// made 0600 whatever the umask (one of another owner is left as it is); failing that, the
// open fails with the errno of fchmod. The descriptor, or -1 with errno set: ELOOP for a
// link, EISDIR for a folder, ENXIO for a FIFO, socket or device, EINVAL for a mode fopen
// would not take either.
int openRegular(const char* path, const char* mode);

// The same as a stream; null with errno set.
FILE* openStream(const char* path, const char* mode);

// Opens an existing file for reading with the same checks, but following links: the caller
// has judged the way to it. The descriptor, or -1 with errno set as above; notRegular, when
// given, tells a file that opened but is no regular one (EISDIR, ENXIO) from an open that
// failed.
int openRegularForReading(const char* path, bool* notRegular = nullptr);

// The same for the name of an entry of an open folder, never through a link at that name
// (ELOOP): for a walk that has judged every folder on the way itself.
int openRegularForReadingAt(int folder, const char* name, bool* notRegular = nullptr);

// Appends the rest of fd to text, at most limit bytes of it: 0 at the end of the
// file, EFBIG when it holds more, or the errno of the read that failed.
int readAtMost(int fd, size_t limit, std::string& text);

}  // namespace files
