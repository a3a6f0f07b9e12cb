// The command line: option bits, argument globals, usage and version texts.
#pragma once

void parseCommandLine(int argc, char** argv);
