#include "main/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "functions/children.h"
#include "functions/strings.h"
#include "base/errorlog.h"
#include "base/files.h"
#include "base/globals.h"
#include "base/nls.h"
#include "main/cmdline.h"
#include "main/settings.h"
#include "collect/spawn.h"

namespace archive {

namespace {
const char* const ORDERING_NAMES[] = {"crvinst.log", "mxinst.log", "qbx_gui.log",
                                      "qbx_mount_gui.log", "qbx_flashrun_gui.log"};
const char* const REDIRECTION = " 1>/dev/null 2>&1";
}  // namespace

void orderEntries(std::list<std::string>& entries) {
  // std::string compares bytes as unsigned values, a prefix before its extensions.
  entries.sort();
  entries.unique();
  for (const char* name : ORDERING_NAMES) {
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      if (entry->find(name) != std::string::npos) {
        if (entry != entries.begin()) entries.splice(entries.begin(), entries, entry);
        break;
      }
    }
  }
}

std::string commandLine(const char* archiveName, const std::list<std::string>& entries,
                        size_t& omitted, const char* ownFolder) {
  // Room for the closing redirection and the terminator is always kept.
  const size_t limit = COMMAND_SIZE - 1 - strlen(REDIRECTION);
  // "--" ends tar's options: a queued path that begins with "-" is a member name, never an
  // option (--checkpoint-action=exec=... would run a command as root).
  std::string command =
      "tar czPf " + quoteShellArgument(archiveName) + " --ignore-failed-read --";
  command += " \"/var/log/syslog\"";

  // The program's own files (logs, side files, manifest outputs) are what support needs
  // most: room for them is kept, so only other entries are ever left out.
  const std::string ownPrefix =
      ownFolder != nullptr && *ownFolder != '\0' ? std::string(ownFolder) + "/" : std::string();
  auto isOwn = [&](const std::string& entry) {
    return !ownPrefix.empty() && entry.compare(0, ownPrefix.size(), ownPrefix) == 0;
  };
  size_t ownRoom = 0;
  for (const std::string& entry : entries)
    if (isOwn(entry)) ownRoom += 1 + quoteShellArgument(entry).size();

  omitted = 0;
  bool othersCut = false;
  for (const std::string& entry : entries) {
    std::string piece = " " + quoteShellArgument(entry);
    const bool own = isOwn(entry);
    if (own) ownRoom -= piece.size();
    const bool fits = command.size() + piece.size() + (own ? 0 : ownRoom) <= limit;
    if ((!own && othersCut) || !fits) {
      if (!own) othersCut = true;
      ++omitted;
      continue;
    }
    command += piece;
  }
  command += REDIRECTION;
  return command;
}

}  // namespace archive

namespace {

void resumeErrorLog() { enableErrorLogging(true, 0, nullptr); }

// A warning entry and the same line on standard error (also with -s: the archive misses
// what the user asked for). The path is written escaped, like the command line's entry:
// a line break in it would forge an entry of its own.
void warnAboutIncludePath(const char* message, const std::string& path) {
  std::string shown;
  appendEscaped(shown, path.c_str());
  logError("src/main", __LINE__, STATUS_WARNING, "%s: %s", message, shown.c_str());
  fprintf(stderr, "%s: %s: %s\n", KLV_SHORT_NAME, message, shown.c_str());
}

void reportIncludePaths() {
  for (const std::string& path : refusedIncludePaths())
    warnAboutIncludePath(_("-i path longer than 4095 characters, refused"), path);
  for (const std::string& path : includePaths()) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
      warnAboutIncludePath(_("-i path does not exist, not archived"), path);
  }
}

// The archive name is predictable: a link planted there would make tar overwrite the
// link's target, a FIFO would hang it. Whatever stands there that is not a regular file
// goes first, so that tar creates a new file. False when it cannot be removed.
bool clearArchiveName(const char* archiveName) {
  struct stat info;
  if (lstat(archiveName, &info) != 0 || S_ISREG(info.st_mode)) return true;
  logError("src/main", __LINE__, STATUS_WARNING, "%s: %s",
           _("an entry that is not a regular file stood at the archive name and is removed"),
           archiveName);
  if ((S_ISDIR(info.st_mode) ? rmdir(archiveName) : unlink(archiveName)) != 0) {
    logError("src/main", __LINE__, STATUS_ERROR, "remove on %s failed: %s", archiveName,
             strerror(errno));
    return false;
  }
  return true;
}

// The archive that was asked for is missing or incomplete: the run says so on standard
// error (also with -s) and ends with exit status 1 once the settings file and the logs are
// written.
void reportArchiveFailure() {
  fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME,
          _("the archive could not be created - refer to the klv_errors.log for details"));
  work::runFailed = true;
}

// A partial archive (tar stopped by a full disk, or logs that could not be written
// completely) is no use to support and misleads whoever uploads it.
void removePartialArchive(const char* archiveName) {
  struct stat info;
  if (lstat(archiveName, &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (unlink(archiveName) == 0)
    logError("src/main", __LINE__, STATUS_ERROR, "%s: %s",
             _("the archive is incomplete and was removed"), archiveName);
  else
    logError("src/main", __LINE__, STATUS_ERROR, "unlink on %s failed: %s", archiveName,
             strerror(errno));
}

// The command line holds names met in folder listings (the manifests' wildcards): escaped.
void logCommandForDebugging(const std::string& command) {
  if (work::options & work::OPTION_DEBUG_ARCHIVE)
    logError("src/main", __LINE__, STATUS_DEBUG, "%s", outsideText(command.c_str()).c_str());
}

}  // namespace

bool createArchive(bool noArchive, char* archiveName) {
  logError("src/main", __LINE__, STATUS_INFORMATION, "archive creation commenced");
  if (noArchive) {
    work::archiveList.clear();
    logError("src/main", __LINE__, STATUS_INFORMATION, "%s",
             _("--no-archive option specified: no archive file will be generated"));
    logError("src/main", __LINE__, STATUS_INFORMATION, "archive creation completed");
    return false;
  }

  reportIncludePaths();

  char stamp[32] = {0};
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%MZ", &utc);

  str_tolower(work::nodename, strlen(work::nodename));
  // Cut at 4095 characters like every path buffer.
  if (snprintf(archiveName, work::PATH_SIZE, "%s/%s_%s_%s.tar.gz", work::outputFolder,
               KLV_SHORT_NAME, work::nodename, stamp) >= static_cast<int>(work::PATH_SIZE))
    archiveName[work::PATH_SIZE - 1] = '\0';

  if (!clearArchiveName(archiveName)) {
    work::archiveList.clear();
    reportArchiveFailure();
    logError("src/main", __LINE__, STATUS_INFORMATION, "archive creation completed");
    return false;
  }

  // Closed while tar runs, so that the archive holds a complete error log.
  disableErrorLogging(true);

  archive::orderEntries(work::archiveList);
  size_t omitted = 0;
  const std::string command =
      archive::commandLine(archiveName, work::archiveList, omitted, work::outputFolder);
  work::archiveList.clear();

  // An interrupted run leaves no partial archive behind.
  children::RemovalOnInterrupt partialArchive(archiveName);
  // tar would make the archive with the umask's mode, readable by every user under 022:
  // it is made here, root's alone and through no link, and tar writes into it (a file tar
  // truncates keeps its mode).
  // The end of a run whose tar never started, after the entry that says why.
  auto notStarted = [&] {
    logCommandForDebugging(command);
    logError("src/main", __LINE__, STATUS_INFORMATION, "archive creation completed");
    reportArchiveFailure();
    return false;
  };
  const int made = files::openRegular(archiveName, "w");
  if (made < 0) {
    int error = errno;
    resumeErrorLog();
    logError("src/main", __LINE__, STATUS_ERROR, "open on %s failed: %s", archiveName,
             strerror(error));
    return notStarted();
  }
  close(made);
  FILE* pipe = children::openPipe(command.c_str());
  if (pipe == nullptr) {
    int error = errno;
    // Nothing was written into it: an empty archive would only mislead.
    unlink(archiveName);
    resumeErrorLog();
    logError("src/main", __LINE__, STATUS_ERROR, _("popen to %s failed: %s\n"), "tar",
             strerror(error));
    return notStarted();
  }

  char line[1024];
  for (;;) {
    memset(line, 0, sizeof line);
    if (fgets(line, sizeof line, pipe) == nullptr) break;
    if (strcmp(line, "\n") == 0 || strcmp(line, "\r\n") == 0) continue;
    resumeErrorLog();
    logError("src/main", __LINE__, STATUS_WARNING, "%s", outsideLine(line).c_str());
  }

  int status = children::closePipe(pipe);
  // What the archive holds of the logs was written before the suspension.
  const int logsError = logWriteError();
  partialArchive.release();
  resumeErrorLog();
  bool built = false;
  bool incomplete = false;
  if (status == -1) {
    logError("src/main", __LINE__, STATUS_ERROR, _("call to %s failed: %s\n"), "tar",
             _("wait4 returned an error, or some other error is detected"));
  } else {
    // A tar ended by a signal shows 128 plus the signal number and counts as failed.
    const int code = shellExitCode(status);
    built = code == 0 || code == 1;
    incomplete = !built;
    if (code == 1)
      logError("src/main", __LINE__, STATUS_WARNING, _("%s returned a non-fatal error: exit code is %d"),
               "tar", code);
    else if (code == 2)
      logError("src/main", __LINE__, STATUS_ERROR, _("%s returned a fatal error: exit code is %d"),
               "tar", code);
    else if (code != 0)
      logError("src/main", __LINE__, STATUS_ERROR, _("%s returned an error: exit code is %d"),
               "tar", code);
  }

  if (omitted > 0)
    logError("src/main", __LINE__, STATUS_WARNING,
             _("%zu paths did not fit on the archiver's command line and were left out"), omitted);
  if (logsError != 0) {
    logError("src/main", __LINE__, STATUS_ERROR, "%s: %s",
             _("the logs could not be written completely"), strerror(logsError));
    incomplete = true;
  }
  if (incomplete) removePartialArchive(archiveName);
  logCommandForDebugging(command);
  logError("src/main", __LINE__, STATUS_INFORMATION, "archive creation completed");
  if (incomplete) {
    // last_archive_file keeps naming the last archive that was made completely.
    reportArchiveFailure();
    return false;
  }

  work::settings.setValue<const char*>("last_archive_file", JSON_TYPE_STRING, archiveName);
  return built;
}
