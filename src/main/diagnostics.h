// Diagnostics generation, the default run mode, and its console progress bar.
#pragma once

void generateDiagnostics();
void setProgressBar(int percent);
