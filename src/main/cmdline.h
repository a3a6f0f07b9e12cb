// The command line: option bits, argument globals, usage and version texts.
#pragma once

void parseCommandLine(int argc, char** argv);

#include <string>
#include <vector>

// The -i paths as given, in order, and those refused because they are longer than a path
// buffer holds (they are never cut: a cut path can name an ancestor folder). The archive
// step reports both.
const std::vector<std::string>& includePaths();
const std::vector<std::string>& refusedIncludePaths();
