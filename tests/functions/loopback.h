// Loopback servers (tests/functions/loopback_servers.py) started and stopped by a test,
// and the throwaway certificates they use.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace loopback {

// The script is looked up beside this header. __FILE__ is the path the compiler was given, so a
// relative one works only from a matching working folder.
inline std::string scriptPath() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/loopback_servers.py";
}

// Certificates made once per test program: trusted-ca.pem, untrusted-ca.pem and the
// server files trusted-server.pem, untrusted-server.pem, wronghost-server.pem.
inline const TempFolder& certificates() {
  // Static, so the folder and its certificates last until the test program ends.
  static TempFolder folder;
  static bool made = false;
  if (!made) {
    const std::string command =
        "/usr/bin/python3 '" + scriptPath() + "' certs '" + folder.path() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("making certificates failed");
    // Set only after success, so a call that threw is followed by a new attempt at the next one.
    made = true;
  }
  return folder;
}

// One server process; it stops when its standard input closes.
class Server {
 public:
  explicit Server(const std::vector<std::string>& arguments, const std::string& logPath) {
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) dup2(log, 2);
      // Drops the copies of the pipe ends, including those of servers started earlier. A child
      // still holding the write end of its own input would never see it close.
      for (int fd = 3; fd < 64; ++fd) close(fd);
      std::vector<std::string> words = {"/usr/bin/python3", scriptPath()};
      words.insert(words.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(&word[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv() fails; _exit() skips the exit handlers and buffered output
      // inherited from the test program.
      _exit(127);
    }
    close(input[0]);
    // Without this the parent would keep the pipe open itself, and read() could not report the end
    // when the child dies early.
    close(output[1]);
    stdin_ = input[1];
    std::string line;
    struct pollfd ready = {output[0], POLLIN, 0};
    // The 20 seconds apply to each wait for more output, not to the start as a whole.
    while (line.find('\n') == std::string::npos && poll(&ready, 1, 20000) > 0) {
      char chunk[64];
      ssize_t count = read(output[0], chunk, sizeof chunk);
      if (count <= 0) break;
      line.append(chunk, static_cast<size_t>(count));
    }
    close(output[0]);
    if (sscanf(line.c_str(), "PORT %d", &port_) != 1) {
      // The destructor does not run when a constructor throws, so the child is ended here.
      stop();
      throw std::runtime_error("server did not start: " + readFile(logPath));
    }
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

 private:
  // Closing the input asks the server to end; it gets 100 waits of 50 ms, about 5 seconds, before
  // SIGKILL. Both members are reset, so a second call does nothing.
  void stop() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(50000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace loopback
