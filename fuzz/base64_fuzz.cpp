// Base64 decoding of arbitrary text: the decoder stays inside an output buffer of three
// quarters of the text's length, rounded up, and encoding then decoding gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/crypto.h"
#include "base/globals.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work::errorsOs = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Crypto crypto;

  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const size_t length = strlen(text.data());
  // Exactly the documented size, on the heap, so that a write past it is caught.
  std::vector<unsigned char> decoded((length * 3 + 3) / 4);
  int count = -1;
  crypto.base64_decode(text.data(), decoded.data(), count);
  if (count > static_cast<int>(decoded.size())) abort();

  std::vector<unsigned char> bytes(data, data + size);
  std::vector<char> encoded(4 * ((size + 2) / 3) + 1);
  crypto.base64_encode(bytes.data(), static_cast<int>(size), encoded.data());
  std::vector<unsigned char> back(size + 1);
  crypto.base64_decode(encoded.data(), back.data(), count);
  if (count != static_cast<int>(size) && !(size == 0 && count <= 0)) abort();
  if (size > 0 && memcmp(back.data(), data, size) != 0) abort();
  return 0;
}
