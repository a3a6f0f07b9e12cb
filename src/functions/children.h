// Child programs through the shell, each in a process group of its own, and what an
// interrupted run (SIGTERM, SIGINT, SIGHUP) cleans up before it ends by the same signal.
#pragma once

#include <cstdio>

namespace children {

// Like popen(command, "r"): /bin/sh -c command, its standard output on the returned
// stream; null with errno set when it cannot be started. The shell leads a new process
// group, so that an interruption ends the whole command (tar and its gzip, say).
FILE* openPipe(const char* command);
// Like pclose: closes the stream, waits for the shell and gives its wait status, or -1.
int closePipe(FILE* stream);

// Installs the handlers of SIGTERM, SIGINT and SIGHUP (a signal ignored at start stays
// ignored). On one of them every running child's process group gets the same signal (and
// SIGKILL for whatever is left after a few seconds), the paths kept by RemovalOnInterrupt
// are removed, and the program ends by that signal with its default action.
void handleInterruptions();

// Keeps a path (a partial archive, a temporary settings file) to remove when the run is
// interrupted, until release() or the end of the object. Paths of 4096 bytes or more, and
// more than a few at once, are not kept.
class RemovalOnInterrupt {
 public:
  explicit RemovalOnInterrupt(const char* path);
  ~RemovalOnInterrupt();
  RemovalOnInterrupt(const RemovalOnInterrupt&) = delete;
  RemovalOnInterrupt& operator=(const RemovalOnInterrupt&) = delete;
  void release();

 private:
  int slot_;
};

}  // namespace children
