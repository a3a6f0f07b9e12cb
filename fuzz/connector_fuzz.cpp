// The connector configuration file as it arrives from the control server: parsed, its
// credentials decoded and decrypted, and every value left terminated inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/globals.h"
#include "main/connector.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work::errorsOs = fopen("/dev/null", "w");
  // The failure lines go through the stdio stream; the fuzzer's and the sanitizers' own
  // output keeps the real standard error.
  stderr = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The download never holds more than its buffer.
  if (size >= CONNECTOR_FILE_SIZE) return 0;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  static const unsigned char key[CONNECTOR_KEY_LENGTH] = {
      'k', '3', 'y', '-', 'f', 'o', 'r', '-', 't', 'e', 's', 't', 's', '-', 'o', 'n',
      'l', 'y', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C'};
  // Each buffer on the heap at exactly its size, so that a write past it is caught.
  std::vector<char> tokenUrl(TOKEN_URL_SIZE, '\0');
  std::vector<std::vector<char>> values(5, std::vector<char>(CONNECTOR_VALUE_SIZE, '\0'));
  decodeConnectorDetails(text.data(), key, tokenUrl.data(), values[0].data(), values[1].data(),
                         values[2].data(), values[3].data(), values[4].data());
  if (strnlen(tokenUrl.data(), TOKEN_URL_SIZE) == TOKEN_URL_SIZE) abort();
  for (const std::vector<char>& value : values)
    if (strnlen(value.data(), CONNECTOR_VALUE_SIZE) == CONNECTOR_VALUE_SIZE) abort();
  return 0;
}
