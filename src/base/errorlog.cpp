/*
 * Keeps two log streams, work::errorsOs for time-stamped entries and work::logOs for the report,
 * and opens, heads and closes both. An entry is formatted into a heap string, then written and
 * flushed to the error log, or sent to standard error while that log is closed. The error log
 * should be opened first, because a failure to open the report is itself logged as an entry.
 * Failed writes and closes leave their first error number in one shared variable, which
 * logWriteError hands out and which is complete only after both logs are closed.
 */
#include "base/errorlog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "base/files.h"
#include "base/globals.h"
#include "base/nls.h"

namespace {

const char* severityWord(status_t status) {
  switch (status) {
    case STATUS_INFORMATION: return _("information");
    case STATUS_WARNING: return _("warning");
    case STATUS_ERROR: return _("ERROR");
    case STATUS_FATAL: return _("FATAL");
    case STATUS_DEBUG: return _("debug");
  }
  // Reached when a number outside the enumeration was cast to status_t.
  return _("unknown");
}

int firstWriteError = 0;

void noteWriteError(int error) {
  // Later failures do not replace the first, which is nearest the cause. An unset errno becomes
  // EIO, because a stored 0 would mean that nothing failed.
  if (firstWriteError == 0) firstWriteError = error != 0 ? error : EIO;
}

// Closes a log stream; a write that failed on the way (a full disk) is noted.
void closeLog(FILE* stream) {
  // ferror can report an earlier failed write while this flush succeeds; clearing errno keeps a
  // stale, unrelated number from being noted as the cause.
  errno = 0;
  if (fflush(stream) != 0 || ferror(stream)) noteWriteError(errno);
  errno = 0;
  if (fclose(stream) != 0) noteWriteError(errno);
}

void writeRule(FILE* stream, char c) {
  // Eighty rule characters, the line break and the terminating zero.
  char rule[82];
  memset(rule, c, 80);
  rule[80] = '\n';
  rule[81] = '\0';
  fputs(rule, stream);
}

}  // namespace

void appendEscaped(std::string& text, const char* argument, bool keepTab) {
  for (const char* c = argument; *c != '\0'; ++c) {
    // Without the unsigned cast, bytes from 0x80 up could be negative, fall below 0x20 and be
    // escaped; as it is, UTF-8 text passes through unchanged.
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\t' && keepTab) {
      text += '\t';
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      // Holds the backslash, the x, two hex digits and the zero: byte 0x1b becomes \x1b.
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    } else {
      text += static_cast<char>(byte);
    }
  }
}

std::string outsideText(const char* text) {
  std::string shown;
  appendEscaped(shown, text != nullptr ? text : "(null)", true);
  return shown;
}

std::string outsideLine(const char* line) {
  if (line == nullptr) return outsideText(line);
  const size_t length = strlen(line);
  // Only a final line break is set aside; one in the middle is still escaped, so a, break, b,
  // break comes out as a\nb and one real break.
  const bool broken = length > 0 && line[length - 1] == '\n';
  std::string shown = outsideText(std::string(line, broken ? length - 1 : length).c_str());
  if (broken) shown += '\n';
  return shown;
}

int logWriteError() { return firstWriteError; }

// A path that does not fit is left empty rather than cut: a cut path names another file.
void errorLogPath(char* buffer, size_t size) {
  const int length =
      snprintf(buffer, size, "%s/logs/%s_errors.log", work::outputFolder, KLV_SHORT_NAME);
  // snprintf returns the length the whole path needs. In a 4096-byte buffer 4095 characters fit,
  // while 4096 would lose the last one and so give an empty path.
  if (size > 0 && (length < 0 || static_cast<size_t>(length) >= size)) buffer[0] = '\0';
}

void reportLogPath(char* buffer, size_t size) {
  const int length = snprintf(buffer, size, "%s/logs/%s.log", work::outputFolder, KLV_SHORT_NAME);
  if (size > 0 && (length < 0 || static_cast<size_t>(length) >= size)) buffer[0] = '\0';
}

char* getVariableMsg(const char* format, va_list args) {
  char* message = nullptr;
  va_list copy;
  // vasprintf uses up the list it reads, so it gets a copy and the caller's args stay usable.
  va_copy(copy, args);
  int length = vasprintf(&message, format, copy);
  va_end(copy);
  if (length < 0) return nullptr;
  return message;
}

void logError(const char* module, unsigned line, status_t status, const char* format, ...) {
  // Callers report errno after the entry (the hashing mode does): it survives the entry.
  const int callersErrno = errno;
  // The destructor puts errno back on every way out, including the early returns below.
  struct ErrnoKeeper {
    int value;
    ~ErrnoKeeper() { errno = value; }
  } keeper{callersErrno};
  va_list args;
  va_start(args, format);
  char* message = getVariableMsg(format, args);
  va_end(args);
  if (message == nullptr) return;

  // Before the log is opened and after it is closed, the message goes to the console without
  // stamp, severity or module.
  if (work::errorsOs == nullptr) {
    fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME, message);
    free(message);
    return;
  }

  char stamp[32] = {0};
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  const char* slash = strrchr(module, '/');
  const char* name = slash ? slash + 1 : module;

  errno = 0;
  // Flushing each entry keeps it in the file if the process dies later, and shows a full disk at
  // once. The precisions cut the module name to 16 bytes and the severity to 20.
  if (fprintf(work::errorsOs, "%19s %-16.16s [%5.u] %-20.20s %s\n", stamp, name, line,
              severityWord(status), message) < 0 ||
      fflush(work::errorsOs) != 0)
    noteWriteError(errno);
  free(message);
}

void enableErrorLogging(bool resumed, int argc, char** argv) {
  char path[work::PATH_SIZE] = {0};
  errorLogPath(path, sizeof path);
  // A second call leaves the open log as it is.
  if (work::errorsOs != nullptr) return;

  FILE* stream = files::openStream(path, resumed ? "a" : "w");
  if (stream == nullptr) {
    // Saved first, because the calls that build and print the message may change errno.
    int error = errno;
    fprintf(stderr, "%s: %s %s: %s\n", KLV_SHORT_NAME, _("unable to open file"), path,
            strerror(error));
    exit(1);
  }
  work::errorsOs = stream;

  // A resumed log is appended to, and gets neither the command line nor another place in the
  // archive list.
  if (resumed) {
    logError("src/main", __LINE__, STATUS_INFORMATION, "%s", _("logging resumed"));
    return;
  }

  logError("src/main", __LINE__, STATUS_INFORMATION, "%s", _("logging enabled"));
  if (work::options & work::OPTION_DEBUG_ARCHIVE) {
    logError("src/main", __LINE__, STATUS_INFORMATION,
             "--debug-archive option specified: debug mode is enabled for archive creation");
    char cwd[work::PATH_SIZE] = {0};
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    logError("src/main", __LINE__, STATUS_DEBUG, "current working directory: %s", cwd);
  }

  // The command line is cut where the 8192-byte buffer ends. Control characters are
  // written escaped, so that an argument cannot end the entry and forge one of its own.
  std::string commandLine = std::string(_("command line")) + ": ";
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    appendEscaped(commandLine, argv[i]);
    commandLine += ' ';
  }
  if (commandLine.size() > 8191) commandLine.resize(8191);
  logError("src/main", __LINE__, STATUS_INFORMATION, "%s", commandLine.c_str());

  work::archiveList.push_back(path);
}

void disableErrorLogging(bool suspend) {
  if (work::errorsOs == nullptr) return;
  // Must come before the close, since logError writes through the same stream. Suspending differs
  // from disabling only in this wording.
  logError("src/main", __LINE__, STATUS_INFORMATION, "%s",
           suspend ? _("logging suspended") : _("logging disabled"));
  closeLog(work::errorsOs);
  // Sends later entries to standard error instead of a closed stream.
  work::errorsOs = nullptr;
}

void enableLogging() {
  char path[work::PATH_SIZE] = {0};
  reportLogPath(path, sizeof path);
  FILE* stream = files::openStream(path, "w");
  if (stream == nullptr) {
    int error = errno;
    logError("src/main", __LINE__, STATUS_FATAL, "%s %s: %s", _("unable to open file"), path,
             strerror(error));
    exit(1);
  }
  work::logOs = stream;
  work::archiveList.push_back(path);

  writeRule(work::logOs, '=');
  fprintf(work::logOs, "%s (%s) %s %s\n", KLV_PRODUCT_NAME, KLV_SHORT_NAME, KLV_VERSION,
          KLV_BUILD_TIME);
  writeRule(work::logOs, '=');
}

void disableLogging() {
  // Without an open report there is no footer to write, so a repeated call does nothing.
  if (work::logOs == nullptr) return;
  char stamp[1024] = {0};
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%A, %e %B %Y %I:%M:%S %p", &local);

  writeRule(work::logOs, '-');
  fprintf(work::logOs, "%s %s\n", _("log generated on"), stamp);
  writeRule(work::logOs, '-');
  closeLog(work::logOs);
  work::logOs = nullptr;
}
