// Child programs through the shell: one command line run into an output file.
#pragma once

// Runs command through the shell and copies its standard output into outputPath,
// opened with mode. 0 when the file opened, the command started and the shell
// ended with status 0; -1 otherwise (each failure logged).
int spawnProgram(const char* command, const char* outputPath, const char* mode);

// The program name of a command line, for error-log entries: the text between a
// leading double quote and the next one, else the text before the first blank,
// without its folder part. Zeroes the whole buffer first; throws std::runtime_error
// for a command it cannot take apart.
char* getSpawnedProgram(const char* command, char* buffer, unsigned long size);

// The exit code with which the shell ended, from a wait status; a shell ended by a
// signal is shown as the shell itself shows such a child, 128 plus the signal number.
int shellExitCode(int status);
