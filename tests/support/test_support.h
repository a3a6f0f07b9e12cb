// Test pieces shared by every unit-test program: the error log captured in a file, a
// temporary folder that removes itself, whole-file reads and writes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/globals.h"

class ErrorLogCapture {
 public:
  ErrorLogCapture() : saved_(work::errorsOs), file_(tmpfile()) { work::errorsOs = file_; }
  ~ErrorLogCapture() {
    work::errorsOs = saved_;
    if (file_) fclose(file_);
  }
  ErrorLogCapture(const ErrorLogCapture&) = delete;
  ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;

  std::string text() const {
    std::string all;
    if (!file_) return all;
    fflush(file_);
    rewind(file_);
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, file_)) > 0) all.append(chunk, count);
    fseek(file_, 0, SEEK_END);
    return all;
  }

  size_t entries() const {
    size_t lines = 0;
    for (char c : text()) lines += c == '\n';
    return lines;
  }

  // The message part of every entry, in order (the empty lines that a message's own line
  // break leaves are dropped).
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    const std::string all = text();
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      // "%19s %-16.16s [%5.u] %-20.20s %s": the message follows the severity column.
      size_t bracket = line.find("] ", 37);
      result.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2 + 21));
    }
    return result;
  }

 private:
  FILE* saved_;
  FILE* file_;
};

inline std::string readFile(const std::string& path) {
  std::string all;
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return all;
  char chunk[4096];
  size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, in)) > 0) all.append(chunk, count);
  fclose(in);
  return all;
}

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0600) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path);
  fwrite(content.data(), 1, content.size(), out);
  fclose(out);
  chmod(path.c_str(), mode);
}

// A temporary folder removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/klv_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
