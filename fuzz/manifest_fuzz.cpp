// Placeholder expansion and wildcard expansion on arbitrary texts, buffer sizes
// and environment values that name each other: neither may loop or overrun.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/globals.h"
#include "collect/manifest.h"
#include "collect/wildcard.h"

namespace {
std::string folder;
const char* const NAMES[] = {"abc", "a.log", "a*b", "bcd.log"};

void removeFolder() {
  for (const char* name : NAMES) remove((folder + "/" + name).c_str());
  remove(folder.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KLV_A", "%KLV_B%", 1);
  setenv("KLV_B", "%KLV_A%%KLV_A%", 1);
  setenv("P", "x%", 1);
  setenv("Q", "%P%%Q%y", 1);
  setenv("SUDO_USER", "al%ice%", 1);
  work::errorsOs = fopen("/dev/null", "w");
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/klv_manifest_fuzz_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return 0;
  folder = pattern;
  atexit(removeFolder);
  for (const char* name : NAMES) {
    FILE* file = fopen((folder + "/" + name).c_str(), "w");
    if (file != nullptr) fclose(file);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the buffer: a small one, or the size of a file entry.
  size_t bufferSize = (data[0] & 0x80) ? work::PATH_SIZE : 1 + data[0] % 64;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::unique_ptr<char[]> buffer(new char[bufferSize]);
  memset(buffer.get(), 0, bufferSize);
  memcpy(buffer.get(), text.c_str(), std::min(strlen(text.c_str()), bufferSize - 1));
  sanitiseFileName(buffer.get(), bufferSize, "/opt/%INSTALL%x");
  if (strnlen(buffer.get(), bufferSize) >= bufferSize) abort();

  std::vector<std::string> matches;
  std::string path = folder + "/" + buffer.get();
  expandWildcard(path.c_str(), matches);
  for (const std::string& match : matches)
    if (match.size() > work::PATH_SIZE - 1) abort();
  return 0;
}
