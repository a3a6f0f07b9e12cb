#include "functions/children.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace children {

namespace {

// Everything the handler reads is written with the three signals blocked, so that it
// never sees a half-made entry.
constexpr int MAX_CHILDREN = 16;
constexpr int MAX_REMOVALS = 4;
constexpr size_t REMOVAL_PATH_SIZE = 4096;
constexpr int INTERRUPTIONS[] = {SIGTERM, SIGINT, SIGHUP};
// How long the children get to end after the signal before the rest of the group is killed.
constexpr int GRACE_MILLISECONDS = 5000;

struct Child {
  FILE* stream;
  volatile pid_t pid;  // also the process group; 0 when the entry is free
};
Child running[MAX_CHILDREN];

char removalPaths[MAX_REMOVALS][REMOVAL_PATH_SIZE];
volatile sig_atomic_t removalUsed[MAX_REMOVALS];

class BlockedInterruptions {
 public:
  BlockedInterruptions() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : INTERRUPTIONS) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockedInterruptions() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t previous_;
};

void pause10Milliseconds() {
  struct timespec pause = {0, 10 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// Milliseconds of the monotonic clock: the grace is measured in time, not in pauses, which
// last longer on a loaded machine.
long long nowMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Only async-signal-safe calls from here on.
void onInterruption(int signal) {
  for (Child& child : running)
    if (child.pid > 0) kill(-child.pid, signal);
  const long long end = nowMilliseconds() + GRACE_MILLISECONDS;
  for (Child& child : running) {
    const pid_t pid = child.pid;
    if (pid <= 0) continue;
    while (nowMilliseconds() < end && waitpid(pid, nullptr, WNOHANG) == 0) pause10Milliseconds();
    // Whatever of the command is left (a part that ignores the signal) ends now.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
    child.pid = 0;
  }
  for (int i = 0; i < MAX_REMOVALS; ++i)
    if (removalUsed[i]) unlink(removalPaths[i]);

  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action ends the program
}

}  // namespace

FILE* openPipe(const char* command) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;

  BlockedInterruptions blocked;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  // Outside the terminal's foreground group a child that read the terminal would be
  // stopped (SIGTTIN) and the run would wait for it forever: it reads nothing instead.
  if (isatty(STDIN_FILENO))
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The child starts with the signal mask the program had before the block above.
  posix_spawnattr_setsigmask(&attributes, &blocked.previous());
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
  // Likewise a child that writes on a terminal set to "tostop" would be stopped (SIGTTOU):
  // the child starts with SIGTTOU ignored, so that it writes on as in the foreground.
  struct sigaction ignore;
  struct sigaction previousTtou;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &previousTtou);
  const int error = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
  sigaction(SIGTTOU, &previousTtou, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    errno = error;
    return nullptr;
  }

  FILE* stream = fdopen(ends[0], "r");
  int slot = -1;
  for (int i = 0; i < MAX_CHILDREN && slot < 0; ++i)
    if (running[i].pid == 0) slot = i;
  if (stream == nullptr || slot < 0) {
    // Nothing to read it: the child is ended and waited for, as a failed start.
    const int failure = stream == nullptr ? errno : EMFILE;
    if (stream != nullptr) fclose(stream); else close(ends[0]);
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = failure;
    return nullptr;
  }
  running[slot].stream = stream;
  running[slot].pid = pid;
  return stream;
}

int closePipe(FILE* stream) {
  pid_t pid = 0;
  int slot = -1;
  for (int i = 0; i < MAX_CHILDREN; ++i) {
    if (running[i].pid != 0 && running[i].stream == stream) {
      pid = running[i].pid;
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    errno = ECHILD;
    return -1;
  }
  fclose(stream);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  {
    BlockedInterruptions blocked;
    running[slot].pid = 0;
    running[slot].stream = nullptr;
  }
  return waited < 0 ? -1 : status;
}

void handleInterruptions() {
  for (int signal : INTERRUPTIONS) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction handler;
    memset(&handler, 0, sizeof handler);
    handler.sa_handler = onInterruption;
    sigemptyset(&handler.sa_mask);
    for (int other : INTERRUPTIONS) sigaddset(&handler.sa_mask, other);
    handler.sa_flags = SA_RESTART;
    sigaction(signal, &handler, nullptr);
  }
}

RemovalOnInterrupt::RemovalOnInterrupt(const char* path) : slot_(-1) {
  if (path == nullptr || strlen(path) >= REMOVAL_PATH_SIZE) return;
  BlockedInterruptions blocked;
  for (int i = 0; i < MAX_REMOVALS; ++i) {
    if (!removalUsed[i]) {
      memcpy(removalPaths[i], path, strlen(path) + 1);
      removalUsed[i] = 1;
      slot_ = i;
      return;
    }
  }
}

RemovalOnInterrupt::~RemovalOnInterrupt() { release(); }

void RemovalOnInterrupt::release() {
  if (slot_ < 0) return;
  BlockedInterruptions blocked;
  removalUsed[slot_] = 0;
  slot_ = -1;
}

}  // namespace children
