#include "linux/side_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "base/files.h"

namespace survey {

SideFile::SideFile(const char* name, const char* module, unsigned line) {
  // "%s/logs/%s_<name>.log" with the output folder and the short name, cut to the path size.
  const std::string path =
      std::string(work::outputFolder) + "/logs/" + KLV_SHORT_NAME + "_" + name + ".log";
  memset(path_, 0, sizeof path_);
  path.copy(path_, sizeof path_ - 1);
  file_ = files::openStream(path_, "w");
  if (file_ == nullptr) {
    int error = errno;
    logError(module, line, STATUS_ERROR, "fopen on %s failed: %s\n", path_, strerror(error));
  }
}

void SideFile::write(const char* format, ...) {
  if (file_ == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(file_, format, args);
  va_end(args);
}

void SideFile::writeText(const char* text) {
  if (file_ != nullptr) fputs(text, file_);
}

void SideFile::close() {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
}

}  // namespace survey
