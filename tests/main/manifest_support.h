// Test pieces for the child-program, wildcard and manifest tests: a temporary
// folder that cleans up after itself, the error log captured in a file, file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <ftw.h>
#include <unistd.h>

#include "main/globals.h"

namespace manifest_test {

class TempFolder {
 public:
  // If mkdtemp fails the path stays empty, and the destructor then removes nothing.
  TempFolder() {
    char pattern[] = "/tmp/klv_manifest_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) path_ = made;
  }
  // FTW_DEPTH visits the contents before their folder, which remove needs to be empty. FTW_PHYS
  // keeps the walk from following links out of the folder.
  ~TempFolder() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
           16, FTW_DEPTH | FTW_PHYS);
  }
  // A copy would delete the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Swaps the global log stream for a temporary file and puts the old one back at the end, so nested
// captures must end in reverse order.
class ErrorLogCapture {
 public:
  ErrorLogCapture() : saved_(work::errorsOs), file_(tmpfile()) { work::errorsOs = file_; }
  ~ErrorLogCapture() {
    work::errorsOs = saved_;
    if (file_ != nullptr) fclose(file_);
  }
  ErrorLogCapture(const ErrorLogCapture&) = delete;
  ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;

  std::string text() const {
    std::string all;
    if (file_ == nullptr) return all;
    fflush(file_);
    rewind(file_);
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, file_)) > 0) all.append(chunk, count);
    // Back to the end, so that later log entries are appended and the next call returns them too.
    fseek(file_, 0, SEEK_END);
    return all;
  }

 private:
  FILE* saved_;
  FILE* file_;
};

// A file that cannot be opened also gives an empty string; use exists to tell the two apart.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace manifest_test
