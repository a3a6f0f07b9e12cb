#include "linux/environment.h"

#include "base/nls.h"
#include "linux/section.h"

namespace {

const char* const TITLE = N_("ENVIRONMENT");

}  // namespace

void enumerateEnvironment() {
  survey::beginSection(TITLE);
  auto stream = survey::startCommand("printenv", "printenv");
  if (!stream) return;
  // Only URL passwords are masked; other variables are the administrator's to read as they
  // are, so a value such as TOKEN=... is copied unchanged on purpose.
  survey::copyLines(*stream, survey::COPY_MASK_CREDENTIALS);
  stream->close();
  survey::report("\n");
  survey::logSectionCompleted(TITLE);
}
