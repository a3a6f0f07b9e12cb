#include "collect/spawn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

#include "base/errorlog.h"
#include "base/files.h"
#include "functions/children.h"
#include "base/nls.h"

namespace {

// The name shown in failure entries. A command that cannot be taken apart is
// shown whole, which tells the reader more than the parser's complaint would.
std::string programName(const char* command) {
  char buffer[4096];
  try {
    return getSpawnedProgram(command, buffer, sizeof buffer);
  } catch (const std::exception&) {
    return command;
  }
}

}  // namespace

int shellExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

char* getSpawnedProgram(const char* command, char* buffer, unsigned long size) {
  if (size == 0) return buffer;
  memset(buffer, 0, size);

  const char* start = command;
  const char* end = nullptr;
  if (command[0] == '"') {
    start = command + 1;
    end = strchr(start, '"');
    if (end == nullptr) throw std::runtime_error(_("malformed command: no closing double quote found"));
  } else {
    end = strchr(command, ' ');
    if (end == nullptr) throw std::runtime_error(_("malformed command: no space after program found"));
  }

  size_t length = static_cast<size_t>(end - start);
  if (length > size - 1) length = size - 1;
  memcpy(buffer, start, length);

  char* slash = strrchr(buffer, '/');
  return slash ? slash + 1 : buffer;
}

int spawnProgram(const char* command, const char* outputPath, const char* mode) {
  // Never through a link or into a FIFO, and never left open in the command it runs.
  FILE* output = files::openStream(outputPath, mode);
  if (output == nullptr) {
    int error = errno;
    logError("src/main", __LINE__, STATUS_ERROR, "fopen on %s failed: %s\n", outputPath,
             strerror(error));
    return -1;
  }

  FILE* pipe = children::openPipe(command);
  if (pipe == nullptr) {
    int error = errno;
    logError("src/main", __LINE__, STATUS_ERROR, "popen to %s failed: %s\n",
             programName(command).c_str(), strerror(error));
    fclose(output);
    return -1;
  }

  // Copied as text: a long line arrives in pieces that land one after another.
  char line[2048] = {0};
  while (fgets(line, sizeof line, pipe) != nullptr) fputs(line, output);

  int status = children::closePipe(pipe);
  int result = 0;
  if (status == -1) {
    logError("src/main", __LINE__, STATUS_ERROR, _("call to %s failed: %s\n"),
             programName(command).c_str(),
             _("wait4 returned an error, or some other error is detected"));
    result = -1;
  } else if (status != 0) {
    logError("src/main", __LINE__, STATUS_ERROR, _("call to %s failed: exit code is %d\n"),
             programName(command).c_str(), shellExitCode(status));
    result = -1;
  }
  fclose(output);
  return result;
}
