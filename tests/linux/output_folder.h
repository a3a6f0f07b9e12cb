// A temporary output folder with its logs folder for the sections that write side files:
// work::outputFolder points at it for as long as it lives.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/globals.h"

namespace testing_support {

class TemporaryOutputFolder {
 public:
  TemporaryOutputFolder() {
    char pattern[] = "/tmp/klv_output_XXXXXX";
    folder_ = mkdtemp(pattern) != nullptr ? pattern : "";
    mkdir((folder_ + "/logs").c_str(), 0755);
    snprintf(work::outputFolder, sizeof work::outputFolder, "%s", folder_.c_str());
  }
  ~TemporaryOutputFolder() {
    std::system(("rm -rf '" + folder_ + "'").c_str());
    work::outputFolder[0] = '\0';
  }
  TemporaryOutputFolder(const TemporaryOutputFolder&) = delete;
  TemporaryOutputFolder& operator=(const TemporaryOutputFolder&) = delete;

  std::string logPath(const std::string& name) const { return folder_ + "/logs/" + name; }
  // The bytes of a file in the logs folder; "(missing)" when it is not there.
  std::string read(const std::string& name) const {
    std::ifstream in(logPath(name), std::ios::binary);
    if (!in) return "(missing)";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A folder of that name stands where the file would be, so it cannot be opened.
  void blockWith(const std::string& name) const { mkdir(logPath(name).c_str(), 0755); }

 private:
  std::string folder_;
};

}  // namespace testing_support
