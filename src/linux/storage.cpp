#include "linux/storage.h"

#include "base/globals.h"
#include "base/nls.h"
#include "linux/section.h"

namespace {

const char* const TITLE = N_("STORAGE");

}  // namespace

void enumerateStorage() {
  survey::beginSection(TITLE);
  auto stream = survey::startCommand("df --print-type -h 2>&1", "df");
  if (!stream) return;  // and /etc/fstab is not queued either
  survey::copyLines(*stream, survey::COPY_FILTER_ERRORS);
  stream->close();
  survey::report("\n");
  work::archiveList.push_back("/etc/fstab");
  survey::logSectionCompleted(TITLE);
}
