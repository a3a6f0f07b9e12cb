// What the fuzz targets of the backup product's blocks share: both logs sent nowhere, and
// an answer handed back through the transfer seam the way the transfer routine does it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/globals.h"

namespace qbx_fuzz {

inline void discardLogs() {
  work::errorsOs = fopen("/dev/null", "w");
  work::logOs = fopen("/dev/null", "w");
}

// An answer that does not fit the caller's buffer with its zero byte fails the transfer.
inline bool answer(const char* text, size_t length, char* response, uint64_t size) {
  if (length + 1 > size) return false;
  memcpy(response, text, length);
  response[length] = '\0';
  return true;
}

}  // namespace qbx_fuzz
