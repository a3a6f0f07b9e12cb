// The settings file: loaded or created at start-up, written back by cleanup().
#pragma once

// The last step of createOutputFolder(): load the settings file or start a new document.
void loadSettings();
// The end of every completed run: write the settings file back, close the error log.
void cleanup();
