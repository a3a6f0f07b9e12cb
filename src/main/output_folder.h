// The output folder with its logs folder, and the folder helpers.
#pragma once

void createOutputFolder();
int makeDirectory(const char* path);
int removeDirectory(const char* path, bool removeSelf);
