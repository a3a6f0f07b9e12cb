// The seam between the survey and the host: commands started through the shell, files read
// line by line, uname, sysinfo, stat and the clock. Sections reach the host only through
// host::current(), so that tests can put a FakeHost with canned answers in its place.
#pragma once

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host {

// The output of a started command or the content of an open file.
class Stream {
 public:
  virtual ~Stream() = default;
  // As fgets: reads up to and including a line break, or size - 1 bytes, and terminates the
  // text. False when nothing more could be read.
  virtual bool readPiece(char* buffer, size_t size) = 0;
  // Waits for a command (the pclose status) or closes a file (the fclose result). Later calls,
  // and the destructor, do nothing more.
  virtual int close() = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The command line runs through the shell; only its standard output is read. Null with
  // errno set when it cannot be started.
  virtual std::unique_ptr<Stream> startCommand(const char* command) = 0;
  // Opened for reading; null with errno set when it cannot be opened.
  virtual std::unique_ptr<Stream> openFile(const char* path) = 0;
  virtual int statPath(const char* path, struct stat* info) = 0;
  virtual int getUname(struct utsname* facts) = 0;
  virtual int getSysinfo(struct sysinfo* facts) = 0;
  virtual time_t currentTime() = 0;
};

// The host the sections talk to: the real one unless a test has put another in its place.
Host& current();

// Puts a replacement in place for as long as it lives (tests only).
class ScopedHost {
 public:
  explicit ScopedHost(Host& replacement);
  ~ScopedHost();
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  Host* previous_;
};

// A host of canned answers for tests. A command that was given no output behaves like a
// shell that finds nothing to run: it starts, prints nothing and ends with status 127; it is
// also reported to unknownCommand, which the survey tests set to fail the test, so that a
// typo in a command line shows as a failure rather than as an empty listing.
class FakeHost : public Host {
 public:
  FakeHost();

  void setCommandOutput(const std::string& command, const std::string& output, int status = 0);
  // The command cannot be started: startCommand answers null with this errno.
  void failCommand(const std::string& command, int error);
  void setFile(const std::string& path, const std::string& content);
  // A path that stat finds (a program file unless mode says otherwise); every other path
  // fails with ENOENT.
  void setPath(const std::string& path, off_t size = 0, time_t modified = 0,
               mode_t mode = S_IFREG | 0755);

  std::unique_ptr<Stream> startCommand(const char* command) override;
  std::unique_ptr<Stream> openFile(const char* path) override;
  int statPath(const char* path, struct stat* info) override;
  int getUname(struct utsname* facts) override;
  int getSysinfo(struct sysinfo* facts) override;
  time_t currentTime() override;

  // Called with the command line of every command that was given no answer.
  std::function<void(const std::string& command)> unknownCommand;

  // What the code under test did, in order.
  std::vector<std::string> startedCommands;
  std::vector<std::string> openedFiles;

  // Answers of uname, sysinfo and the clock; unameFails makes uname answer -1.
  struct utsname unameAnswer;
  bool unameFails = false;
  struct sysinfo sysinfoAnswer;
  time_t now = 0;

 private:
  struct Command {
    std::string output;
    int status = 0;
    int startError = 0;
  };
  std::map<std::string, Command> commands_;
  std::map<std::string, std::string> files_;
  std::map<std::string, struct stat> paths_;
};

}  // namespace host
