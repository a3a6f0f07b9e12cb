#include "qbx/side_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "jsonparser/json_document.h"
#include "linux/host.h"
#include "linux/section.h"
#include "qbx/jobs.h"
#include "qbx/rest.h"

namespace qbx {

namespace {

void realPause(unsigned seconds) { sleep(seconds); }

Pause activePause = realPause;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a side file for writing; logs the failure and answers null.
File openSideFile(const char* path, unsigned line) {
  File file(fopen(path, "w"));
  if (!file) {
    const int error = errno;
    logError(QBX_MODULE, line, STATUS_ERROR, "fopen on %s failed: %s\n", path, strerror(error));
  }
  return file;
}

// "<output folder>/logs/klv_<name>.log"; false when it does not fit (never for the fixed
// output folder), so that no cut path is ever opened.
bool sideFilePath(char* path, size_t size, const char* name) {
  const int length =
      snprintf(path, size, "%s/logs/%s_%s.log", work::outputFolder, KLV_SHORT_NAME, name);
  return length >= 0 && static_cast<size_t>(length) < size;
}

}  // namespace

ScopedPause::ScopedPause(Pause replacement) : previous_(activePause) { activePause = replacement; }

ScopedPause::~ScopedPause() { activePause = previous_; }

}  // namespace qbx

void generateDependencyList() {
  logError(qbx::QBX_MODULE, __LINE__, STATUS_INFORMATION, "%s",
           _("generating QBX dependency list"));
  char path[work::PATH_SIZE];
  if (!qbx::sideFilePath(path, sizeof path, "qbx-deplist")) return;
  qbx::File file = qbx::openSideFile(path, __LINE__);
  if (!file) return;
  fprintf(file.get(), "%s\n\n", _("QBX Dependency List"));

  // The command is fixed text: "qbx-*" goes to the shell unquoted on purpose, so that apt-cache
  // receives the pattern (or the names it matches in the working folder) as the shell gives it.
  char command[1024];
  snprintf(command, sizeof command, "%s", qbx::DEPENDENCY_COMMAND);
  std::unique_ptr<host::Stream> output = survey::startCommand(command, "apt-cache", qbx::QBX_MODULE);
  if (!output) return;  // the side file keeps its title only and is not queued
  survey::LineReader reader(*output, survey::WIDE_PIECE_SIZE);
  while (const char* line = reader.next()) fputs(line, file.get());
  output->close();
  file.reset();
  work::archiveList.push_back(path);
}

void generateQbxThreadDump(int port, const char* token) {
  logError(qbx::QBX_MODULE, __LINE__, STATUS_INFORMATION, "%s",
           _("--qbx-threads option specified: QBX threads dump will be generated"));
  char path[work::PATH_SIZE];
  if (!qbx::sideFilePath(path, sizeof path, "qbx-threadsdump")) return;
  qbx::File file = qbx::openSideFile(path, __LINE__);
  if (!file) return;
  fprintf(file.get(), "%s\n\n", _("QBX Threads Dump"));

  std::unique_ptr<char[]> answer(new char[qbx::ANSWER_SIZE]);
  for (unsigned iteration = 1; iteration <= qbx::THREADS_ITERATIONS; ++iteration) {
    // The time of the moment before the request.
    const time_t now = host::current().currentTime();
    struct tm local = {};
    localtime_r(&now, &local);
    char stamp[64] = {};
    strftime(stamp, sizeof stamp, " [%Y-%m-%d %H:%M:%S]", &local);
    char line[1024];
    snprintf(line, sizeof line, "%s %d%s", _("iteration"), static_cast<int>(iteration), stamp);
    fprintf(file.get(), "%s\n", line);

    // The transfer routine and the parser log why an iteration shows no answer.
    if (qbx::fetchResource(qbx::THREADS_PATH, port, token, nullptr, answer.get(),
                           qbx::ANSWER_SIZE)) {
      JsonDocument threads;
      if (threads.loadDocument(answer.get(), strlen(answer.get())) == 0) {
        threads.writeDocument(JSON_FORMAT_PRETTY, file.get());
        fprintf(file.get(), "\n");
      }
    }
    fflush(file.get());
    qbx::activePause(qbx::THREADS_PAUSE_SECONDS);
  }
  file.reset();
  work::archiveList.push_back(path);
}
