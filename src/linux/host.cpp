/*
 * Implements both sides of the host seam: RealHost passes requests on to the system, while
 * FakeHost answers from tables filled beforehand. Both hand out streams that follow the same
 * reading and closing rules, so a reader need not know whether it has a pipe, a file or canned
 * text. One pointer, activeHost, decides which host current() returns. ScopedHost swaps that
 * pointer and later puts the former one back, so nested replacements have to end in reverse order.
 */
#include "linux/host.h"

#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "functions/children.h"

namespace host {

namespace {

// A stream of the C library: a pipe from children::openPipe or a file from fopen.
class LibraryStream : public Stream {
 public:
  // Takes over the open file. pipe has to match the way it was opened, because it picks the
  // closing call.
  LibraryStream(FILE* file, bool pipe) : file_(file), pipe_(pipe) {}
  // Covers callers that return early: the pipe or file is closed even when they never called
  // close().
  ~LibraryStream() override { close(); }

  bool readPiece(char* buffer, size_t size) override {
    if (file_ == nullptr || size == 0) return false;
    // fgets takes its limit as an int, so a larger size is capped instead of being changed by the
    // conversion.
    int limit = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    return fgets(buffer, limit, file_) != nullptr;
  }

  int close() override {
    if (file_ == nullptr) return 0;
    int result = pipe_ ? children::closePipe(file_) : fclose(file_);
    // Null marks the stream as closed: a second close() answers 0 and readPiece answers false.
    file_ = nullptr;
    return result;
  }

 private:
  FILE* file_;
  bool pipe_;
};

class RealHost : public Host {
 public:
  std::unique_ptr<Stream> startCommand(const char* command) override {
    FILE* pipe = children::openPipe(command);
    if (pipe == nullptr) return nullptr;
    return std::make_unique<LibraryStream>(pipe, true);
  }

  std::unique_ptr<Stream> openFile(const char* path) override {
    // The "e" sets close-on-exec, so a command started while the file is open does not inherit its
    // descriptor.
    FILE* file = fopen(path, "re");
    if (file == nullptr) return nullptr;
    return std::make_unique<LibraryStream>(file, false);
  }

  int statPath(const char* path, struct stat* info) override { return ::stat(path, info); }
  int getUname(struct utsname* facts) override { return ::uname(facts); }
  int getSysinfo(struct sysinfo* facts) override { return ::sysinfo(facts); }
  time_t currentTime() override { return time(nullptr); }
};

// Canned text handed out with the piece rule of fgets.
class CannedStream : public Stream {
 public:
  CannedStream(std::string text, int status) : text_(std::move(text)), status_(status) {}

  bool readPiece(char* buffer, size_t size) override {
    if (closed_ || size == 0 || position_ >= text_.size()) return false;
    size_t count = 0;
    // One byte is kept for the terminator. With a size of 4, the text "abcdef" and a line break
    // come out as "abc", "def" and the break alone.
    while (count + 1 < size && position_ < text_.size()) {
      char c = text_[position_++];
      buffer[count++] = c;
      if (c == '\n') break;
    }
    buffer[count] = '\0';
    return true;
  }

  int close() override {
    if (closed_) return 0;
    closed_ = true;
    return status_;
  }

 private:
  std::string text_;
  int status_;
  size_t position_ = 0;
  bool closed_ = false;
};

RealHost realHost;
Host* activeHost = &realHost;

}  // namespace

Host& current() { return *activeHost; }

// The former host is saved in the initialiser, before the body overwrites the pointer. The
// replacement has to outlive this object.
ScopedHost::ScopedHost(Host& replacement) : previous_(activeHost) { activeHost = &replacement; }
ScopedHost::~ScopedHost() { activeHost = previous_; }

// The two answers are plain C structures; zeroed, the fields a test does not set read as 0 or as
// empty strings.
FakeHost::FakeHost() {
  memset(&unameAnswer, 0, sizeof unameAnswer);
  memset(&sysinfoAnswer, 0, sizeof sysinfoAnswer);
}

void FakeHost::setCommandOutput(const std::string& command, const std::string& output,
                                int status) {
  commands_[command] = Command{output, status, 0};
}

void FakeHost::failCommand(const std::string& command, int error) {
  // A nonzero error is what marks the failure. With 0 the command would start and print nothing.
  commands_[command] = Command{std::string(), 0, error};
}

void FakeHost::setFile(const std::string& path, const std::string& content) {
  files_[path] = content;
  // A file given here is also found by statPath, with the size of its content. The reverse does
  // not hold: a path set by setPath alone still fails in openFile.
  setPath(path, static_cast<off_t>(content.size()));
}

void FakeHost::setPath(const std::string& path, off_t size, time_t modified, mode_t mode) {
  struct stat info;
  memset(&info, 0, sizeof info);
  info.st_mode = mode;
  info.st_size = size;
  info.st_mtime = modified;
  paths_[path] = info;
}

std::unique_ptr<Stream> FakeHost::startCommand(const char* command) {
  // Recorded before the lookup, so commands that fail or are unknown show up in the list as well.
  startedCommands.emplace_back(command);
  auto found = commands_.find(command);
  if (found == commands_.end()) {
    if (unknownCommand) unknownCommand(command);
    // close() hands out a wait status, as pclose does, and not the bare exit code: 127 is stored
    // as 127 * 256 = 32512, from which WEXITSTATUS gets 127 back.
    return std::make_unique<CannedStream>(std::string(), W_EXITCODE(127, 0));
  }
  if (found->second.startError != 0) {
    errno = found->second.startError;
    return nullptr;
  }
  return std::make_unique<CannedStream>(found->second.output, W_EXITCODE(found->second.status, 0));
}

std::unique_ptr<Stream> FakeHost::openFile(const char* path) {
  openedFiles.emplace_back(path);
  auto found = files_.find(path);
  if (found == files_.end()) {
    errno = ENOENT;
    return nullptr;
  }
  return std::make_unique<CannedStream>(found->second, 0);
}

int FakeHost::statPath(const char* path, struct stat* info) {
  auto found = paths_.find(path);
  if (found == paths_.end()) {
    errno = ENOENT;
    return -1;
  }
  *info = found->second;
  return 0;
}

int FakeHost::getUname(struct utsname* facts) {
  if (unameFails) {
    errno = EFAULT;
    return -1;
  }
  *facts = unameAnswer;
  return 0;
}

int FakeHost::getSysinfo(struct sysinfo* facts) {
  *facts = sysinfoAnswer;
  return 0;
}

time_t FakeHost::currentTime() { return now; }

}  // namespace host
