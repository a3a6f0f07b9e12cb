// The settings file: loaded or created at start-up, written back by cleanup().
#pragma once

#include "jsonparser/json_document.h"
#include "base/globals.h"

namespace work {
extern char settingsFileName[PATH_SIZE];
}  // namespace work

// The last step of createOutputFolder(): load the settings file or start a new document.
void loadSettings();
// The end of every completed run: write the settings file back, close the error log.
void cleanup();
// Writes the document to path through a file beside it renamed over it, so the file is
// never left half written. 0, or -1.
int writeSettingsAtomically(JsonDocument& document, const char* path);
