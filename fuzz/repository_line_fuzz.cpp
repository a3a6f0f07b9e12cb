// The repository-line parse on arbitrary lines: no read or write outside a buffer, and every
// field within its limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "linux/packages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const RepositoryRow row = parseRepositoryLine(line);
  if (row.sourceFile.size() > REPOSITORY_SOURCE_LIMIT) abort();
  if (row.type.size() > REPOSITORY_TYPE_LIMIT) abort();
  if (row.uri.size() > REPOSITORY_REST_LIMIT || row.remainder.size() > REPOSITORY_REST_LIMIT) abort();
  if (row.type.size() + row.uri.size() + row.remainder.size() > REPOSITORY_REST_LIMIT) abort();
  if (row.sourceFile.find('\n') != std::string::npos || row.remainder.find('\n') != std::string::npos)
    abort();
  return 0;
}
