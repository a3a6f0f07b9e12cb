// The product probes: whether a daemon runs, which package provides a product, when its
// program file was modified and how large it is, and what modinfo and lsmod say about a
// kernel module. They write their rows into the current product section of the report log
// and report their failures in the error log; they write no section entries of their own.
#pragma once

#include <string>

// The process ID of the first `ps -ef` line that holds the name anywhere (lines holding
// "grep" left out); 0 when none does, -1 when ps cannot be started.
int getPid(char const* name);

// "Daemon:" row: "<name> running, process ID <id>", "<name> not running" or
// "<name> state unknown".
void getDaemon(char const* name);

// The last line dpkg-query printed for the package ("name\tversion\n"), or "". Writes one
// line break into the report log after reading, none when dpkg-query cannot be started.
std::string getDaemonPackage(char const* name);

// "Daemon module:" block: file name, modification date (UTC) and size of the program file.
void getDaemonModule(char const* name, char const* path);

// "Kernel module:" block: the lines of modinfo, date and size of the module file, and
// whether lsmod lists the module.
void getKernelModule(char const* name);
