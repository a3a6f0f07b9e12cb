// Application manifests: the files, folder patterns and command outputs of a
// product to gather into the archive, with the placeholders of their texts.
#pragma once

// Finds the manifest ("<productFolder>/klv_manifest.json", else
// "var/<name>/klv_manifest.json" in the program's folder), queues its file entries and runs
// its commands. 0 after a manifest was loaded, -1 when none was found or it did not load. A
// product folder reached through a link that neither root nor the running user owns, or
// below a folder that another user owns or may write, is not used: a warning names the
// link or folder, the folder's manifest is not read, and the entries and commands that name
// the folder are passed over.
int processManifest(const char* productFolder, const char* name);

// One file entry: placeholders expanded, then queued as it is, or, with a star,
// every match of its wildcard expansion. A null productFolder stands for a folder that
// may not be used: an entry that names it (%INSTALL%) is passed over.
void processManifestFile(const char* entry, const char* productFolder);

// Expands the placeholders (%HOME%, %INSTALL%, %<environment variable>%) of the
// text in place, within its size bytes. Values are cut at 255 characters; an
// unset variable becomes "(null)". A placeholder that comes back through a value
// after it was expanded, and a span of more than 255 characters between two
// percent signs, are left as they stand, so the expansion always ends.
void sanitiseFileName(char* text, unsigned long size, const char* productFolder);
