// A side file of the logs folder ("<output folder>/logs/klv_<name>.log"): plain text beside
// the report log, truncated at every run, which the section names in the report and queues
// for the archive.
#pragma once

#include <cstdio>

#include "base/globals.h"
#include "linux/section.h"

namespace survey {

class SideFile {
 public:
  // Composes the path (at most PATH_SIZE - 1 characters) and opens the file for writing;
  // logs "fopen on %s failed: %s" when it does not open.
  explicit SideFile(const char* name, const char* module = LINUX_MODULE,
                    unsigned line = __builtin_LINE());
  ~SideFile() { close(); }
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  const char* path() const { return path_; }
  // The open file, for writers that take a stream (the JSON writer); null when not open.
  FILE* stream() const { return file_; }
  // printf into the file; outside text goes in as an argument, never as the format.
  void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Text written exactly as it is.
  void writeText(const char* text);
  void close();

 private:
  char path_[work::PATH_SIZE];
  FILE* file_ = nullptr;
};

}  // namespace survey
