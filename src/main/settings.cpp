#include "main/settings.h"

#include <cstdio>

#include "main/errorlog.h"
#include "main/globals.h"
#include "main/nls.h"

void loadSettings() {}

void cleanup() {
  if (work::errorsOs != nullptr) {
    logError("src/main", __LINE__, STATUS_INFORMATION, "%s", _("logging disabled"));
    fflush(work::errorsOs);
    fclose(work::errorsOs);
    work::errorsOs = nullptr;
  }
}
