#include "linux/tuning.h"

#include "base/nls.h"
#include "linux/section.h"

namespace {

const char* const TITLE = N_("SERVER TUNING");

}  // namespace

void enumerateServerTuning() {
  survey::beginSection(TITLE);
  // A shell builtin: the limits shown are those of the shell popen starts.
  auto stream = survey::startCommand("ulimit -a", "ulimit");
  if (!stream) return;
  survey::report("%-20s\n", _("ulimit:"));
  survey::copyLines(*stream);
  stream->close();
  survey::report("\n");
  survey::logSectionCompleted(TITLE);
}
