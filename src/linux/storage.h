// The STORAGE section: the mounted file systems as df lists them, copied with the error-line
// filter; queues the file-system table /etc/fstab for the archive.
#pragma once

void enumerateStorage();
