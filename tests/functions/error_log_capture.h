// Points the error log at a temporary file for one test and reads back what was logged.
#pragma once

#include <cstdio>
#include <string>

#include "main/globals.h"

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

 private:
  FILE* saved_;
  FILE* file_;
};
