// Test fixture pieces for the survey: the report log and the error log captured in memory,
// and a FakeHost in place of the machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "linux/host.h"
#include "base/globals.h"

namespace testing_support {

// A stream that collects what is written into it.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&text_, &size_)) {}
  ~MemoryStream() {
    if (stream_ != nullptr) fclose(stream_);
    free(text_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  FILE* stream() { return stream_; }
  std::string text() {
    fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

// Every test of a section: report log and error log in memory, the fake host in place.
class SurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work::logOs = report_.stream();
    work::errorsOs = errors_.stream();
    fake_.unknownCommand = [](const std::string& command) {
      ADD_FAILURE() << "the fake host was given no answer for: " << command;
    };
  }
  void TearDown() override {
    work::logOs = nullptr;
    work::errorsOs = nullptr;
  }

  std::string report() { return report_.text(); }
  std::string errorLog() { return errors_.text(); }
  // An entry of the error log with this severity word and message (which may run over
  // several lines).
  bool hasEntry(const std::string& severity, const std::string& message) {
    std::string field = severity + std::string(severity.size() < 20 ? 20 - severity.size() : 0, ' ');
    return errorLog().find("] " + field + " " + message) != std::string::npos;
  }

  host::FakeHost fake_;
  host::ScopedHost scoped_{fake_};

 private:
  MemoryStream report_;
  MemoryStream errors_;
};

}  // namespace testing_support
