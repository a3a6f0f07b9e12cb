// Test fixture pieces for the survey: the report log and the error log captured in memory,
// and a FakeHost in place of the machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Every test of a section: report log and error log in memory, the fake host in place, the
// archive list empty.
class SurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work::archiveList.clear();
    work::logOs = report_.stream();
    work::errorsOs = errors_.stream();
    fake_.unknownCommand = [](const std::string& command) {
      ADD_FAILURE() << "the fake host was given no answer for: " << command;
    };
  }
  void TearDown() override {
    work::logOs = nullptr;
    work::errorsOs = nullptr;
    work::archiveList.clear();
  }

  std::string report() { return report_.text(); }
  std::string errorLog() { return errors_.text(); }
  // An entry of the error log with this severity word and message (which may run over
  // several lines).
  bool hasEntry(const std::string& severity, const std::string& message) {
    std::string field = severity + std::string(severity.size() < 20 ? 20 - severity.size() : 0, ' ');
    return errorLog().find("] " + field + " " + message) != std::string::npos;
  }
  // A section stopped by a command that could not start: the start failure's entry (its
  // line break leaves an empty line) and no completed entry.
  void expectStoppedByStartFailure(const char* programWord, int error) {
    EXPECT_TRUE(hasEntry("ERROR", std::string("popen to ") + programWord + " failed: " +
                                      strerror(error) + "\n\n"))
        << errorLog();
    EXPECT_EQ(errorLog().find("section completed"), std::string::npos) << errorLog();
  }
  // What the section queued for the archive, in order.
  std::vector<std::string> queued() const {
    return std::vector<std::string>(work::archiveList.begin(), work::archiveList.end());
  }

  host::FakeHost fake_;
  host::ScopedHost scoped_{fake_};

 private:
  MemoryStream report_;
  MemoryStream errors_;
};

}  // namespace testing_support
