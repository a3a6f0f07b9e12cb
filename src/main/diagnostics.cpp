#include "main/diagnostics.h"

#include "main/errorlog.h"
#include "main/globals.h"

void generateDiagnostics() {
  enableLogging();
  disableLogging();
}

void setProgressBar(int) {}
