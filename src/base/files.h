// The one way klv opens the files it makes in its folders (the logs, the side files, the
// manifests' command outputs, the settings file): root writes there, so a link or a FIFO
// that stands at such a name must never be followed or waited on.
#pragma once

#include <sys/types.h>

#include <cstdio>

namespace files {

// Opens path as fopen(path, mode) would ("r", "w", "a", each with "+" and "x"; "b" and "e"
// are taken and change nothing), but never through a symbolic link at path itself, never
// anything but a regular file, never blocking, always close-on-exec. "w" truncates only
// after the checks, so nothing else is ever cut. A new file gets permissions less the
// umask. The descriptor, or -1 with errno set: ELOOP for a link, EISDIR for a folder, ENXIO
// for a FIFO, socket or device, EINVAL for a mode fopen would not take either.
int openRegular(const char* path, const char* mode, mode_t permissions = 0666);

// The same as a stream; null with errno set.
FILE* openStream(const char* path, const char* mode, mode_t permissions = 0666);

}  // namespace files
