#include "qbx/side_files.h"

#include <unistd.h>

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
#include "linux/side_file.h"
#include "qbx/blocks.h"
#include "qbx/rest.h"

namespace qbx {

namespace {

void realPause(unsigned seconds) { sleep(seconds); }

Pause activePause = realPause;

}  // namespace

ScopedPause::ScopedPause(Pause replacement) : previous_(activePause) { activePause = replacement; }

ScopedPause::~ScopedPause() { activePause = previous_; }

}  // namespace qbx

void generateDependencyList() {
  logError(qbx::QBX_MODULE, __LINE__, STATUS_INFORMATION, "%s",
           _("generating QBX dependency list"));
  survey::SideFile file("qbx-deplist", qbx::QBX_MODULE);
  if (!file.isOpen()) return;
  file.write("%s\n\n", _("QBX Dependency List"));

  // The command is fixed text: "qbx-*" goes to the shell unquoted on purpose, so that apt-cache
  // receives the pattern (or the names it matches in the working folder) as the shell gives it.
  char command[1024];
  snprintf(command, sizeof command, "%s", qbx::DEPENDENCY_COMMAND);
  std::unique_ptr<host::Stream> output = survey::startCommand(command, "apt-cache", qbx::QBX_MODULE);
  if (!output) return;  // the side file keeps its title only and is not queued
  survey::LineReader reader(*output, survey::WIDE_PIECE_SIZE);
  while (const char* line = reader.next()) file.writeText(line);
  output->close();
  file.close();
  work::archiveList.push_back(file.path());
}

void generateQbxThreadDump(int port, const char* token) {
  logError(qbx::QBX_MODULE, __LINE__, STATUS_INFORMATION, "%s",
           _("--qbx-threads option specified: QBX threads dump will be generated"));
  survey::SideFile file("qbx-threadsdump", qbx::QBX_MODULE);
  if (!file.isOpen()) return;
  file.write("%s\n\n", _("QBX Threads Dump"));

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
    file.write("%s\n", line);

    // The transfer routine and the parser log why an iteration shows no answer.
    if (qbx::fetchResource(qbx::THREADS_PATH, port, token, nullptr, answer.get(),
                           qbx::ANSWER_SIZE)) {
      JsonDocument threads;
      if (threads.loadDocument(answer.get(), strlen(answer.get())) == 0) {
        threads.writeDocument(JSON_FORMAT_PRETTY, file.stream());
        file.write("\n");
      }
    }
    fflush(file.stream());
    qbx::activePause(qbx::THREADS_PAUSE_SECONDS);
  }
  file.close();
  work::archiveList.push_back(file.path());
}
