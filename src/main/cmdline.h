// The command line: option bits, argument globals, usage and version texts.
#pragma once

#include <string>
#include <vector>

void parseCommandLine(int argc, char** argv);

// The -i paths as given, in order, and those refused because they are longer than a path
// buffer holds (they are never cut: a cut path can name an ancestor folder). The archive
// step reports both.
const std::vector<std::string>& includePaths();
const std::vector<std::string>& refusedIncludePaths();
