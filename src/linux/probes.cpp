#include "linux/probes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/errorlog.h"
#include "base/nls.h"
#include "functions/strings.h"
#include "linux/host.h"
#include "linux/section.h"

namespace {

constexpr size_t COMMAND_SIZE = 1024;
constexpr size_t DATE_SIZE = 80;
constexpr size_t SIZE_TEXT_SIZE = 80;
constexpr size_t MODULE_PATH_SIZE = 4096;
constexpr const char* ERROR_MARKER = "ERROR:";
// The marker and the blank behind it.
constexpr size_t ERROR_TEXT_OFFSET = 7;

// A command line from a format whose one %s is the quoted name, cut to 1023 characters.
void composeCommand(char (&command)[COMMAND_SIZE], const char* format, const char* name) {
  snprintf(command, sizeof command, format, quoteShellArgument(name).c_str());
}

void formatDate(time_t when, char (&date)[DATE_SIZE]) {
  memset(date, 0, sizeof date);
  struct tm parts;
  if (gmtime_r(&when, &parts) != nullptr) strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &parts);
}

// The size as an exact whole number, digit-grouped: a file size never passes through a
// floating-point value, which would round sizes above 2^24 or 2^53 bytes.
void formatSize(off_t size, char (&text)[SIZE_TEXT_SIZE]) {
  memset(text, 0, sizeof text);
  snprintf(text, sizeof text, "%lld", static_cast<long long>(size));
  format_number(text, sizeof text);
}

// The "date:" and "size:" rows of a program or module file.
void writeDateAndSize(const struct stat& info) {
  char date[DATE_SIZE];
  char size[SIZE_TEXT_SIZE];
  formatDate(info.st_mtime, date);
  formatSize(info.st_size, size);
  survey::writeItemRow(_("date:"), date);
  survey::report("  %-18s  %s %s\n", _("size:"), size, _("bytes"));
}

}  // namespace

int getPid(char const* name) {
  char command[COMMAND_SIZE];
  composeCommand(command, "ps -ef | grep -e %s | grep -v \"grep\"", name);
  std::unique_ptr<host::Stream> stream = survey::startCommand(command, "ps");
  if (!stream) return -1;
  int pid = 0;
  survey::LineReader reader(*stream, survey::PIECE_SIZE);
  if (const char* line = reader.next()) {
    if (sscanf(line, "%*s %d %*s", &pid) != 1) pid = 0;
  }
  stream->close();
  return pid;
}

void getDaemon(char const* name) {
  const int pid = getPid(name);
  if (pid == -1) {
    survey::report("%-20s  %s %s\n\n", _("Daemon:"), name, survey::stateUnknownText());
  } else if (pid == 0) {
    survey::report("%-20s  %s %s\n\n", _("Daemon:"), name, _("not running"));
  } else {
    survey::report("%-20s  %s %s, %s %d\n\n", _("Daemon:"), name, _("running"), _("process ID"),
                   pid);
  }
}

std::string getDaemonPackage(char const* name) {
  std::string package;
  char command[COMMAND_SIZE];
  // No "2>&1": the complaint about an unknown package goes to the console, not the result.
  composeCommand(command, "dpkg-query --show %s", name);
  std::unique_ptr<host::Stream> stream = survey::startCommand(command, "dpkg-query");
  if (!stream) return package;
  survey::LineReader reader(*stream, survey::PIECE_SIZE);
  while (const char* line = reader.next()) package = line;
  survey::report("\n");
  stream->close();
  return package;
}

void getDaemonModule(char const* name, char const* path) {
  survey::report("%s %s\n", _("Daemon module:"), name);
  struct stat info;
  if (host::current().statPath(path, &info) != 0) {
    const int error = errno;
    logError(survey::LINUX_MODULE, __LINE__, STATUS_ERROR, _("call to %s failed: %s\n"), "stat()",
             strerror(error));
    survey::writeRetrieveFailure();
    return;
  }
  survey::writeItemRow(_("filename:"), path);
  writeDateAndSize(info);
  survey::report("\n");
}

void getKernelModule(char const* name) {
  survey::report("%s %s\n", _("Kernel module:"), name);
  char command[COMMAND_SIZE];
  composeCommand(command, "modinfo %s 2>&1", name);
  std::unique_ptr<host::Stream> stream = survey::startCommand(command, "modinfo");
  if (!stream) {
    survey::writeRetrieveFailure();
    return;
  }

  char modulePath[MODULE_PATH_SIZE] = {0};
  survey::LineReader reader(*stream, survey::PIECE_SIZE);
  while (const char* line = reader.next()) {
    if (const char* marker = strstr(line, ERROR_MARKER)) {
      // The rest of the line keeps its line break, so an empty line follows the row.
      const char* text = strnlen(marker, ERROR_TEXT_OFFSET) == ERROR_TEXT_OFFSET
                             ? marker + ERROR_TEXT_OFFSET
                             : "";
      survey::writeItemRow(_("filename:"), text);
      break;
    }
    char key[64] = {0};
    char value[1024] = {0};
    sscanf(line, "%63s %1023[^\r\n]", key, value);
    survey::writeItemRow(key, value);
    if (strcmp(key, "filename:") == 0) snprintf(modulePath, sizeof modulePath, "%s", value);
  }
  stream->close();

  struct stat info;
  // A module file whose status cannot be read only loses its date and size rows.
  if (modulePath[0] != '\0' && host::current().statPath(modulePath, &info) == 0) {
    writeDateAndSize(info);
  }

  composeCommand(command, "lsmod | grep %s", name);
  std::unique_ptr<host::Stream> loaded = survey::startCommand(command, "lsmod");
  if (!loaded) {
    survey::writeItemRow(_("status:"), survey::stateUnknownText(), true);
    return;
  }
  survey::LineReader lsmodReader(*loaded, survey::PIECE_SIZE);
  const char* state = lsmodReader.next() != nullptr ? _("loaded") : _("not loaded");
  survey::writeItemRow(_("status:"), state, true);
  loaded->close();
}
