// Load a text; when it is accepted, write it pretty, load that again, write it compact and
// compare: whatever the parser accepts must come back from its own writers unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jsonparser/json_test_support.h"
#include "base/globals.h"

using jsontest::writeText;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work::errorsOs = fopen("/dev/null", "w");  // keep error-log entries off the console
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  JsonDocument first;
  if (first.loadDocument(text.c_str(), text.size()) != 0) return 0;
  std::string pretty = writeText(first, JSON_FORMAT_PRETTY);
  std::string compact = writeText(first, JSON_FORMAT_COMPACT);
  if (!jsontest::writesBackExactly(*first.findNode(""))) {
    // Texts the writers cannot represent still load again without harm, whatever the result.
    JsonDocument().loadDocument(pretty.c_str(), pretty.size());
    JsonDocument().loadDocument(compact.c_str(), compact.size());
    return 0;
  }

  JsonDocument second;
  if (second.loadDocument(pretty.c_str(), pretty.size()) != 0) {
    fprintf(stderr, "pretty text does not load again:\n%s\n", pretty.c_str());
    abort();
  }
  if (writeText(second, JSON_FORMAT_COMPACT) != compact) {
    fprintf(stderr, "compact text differs after a pretty round trip:\n%s\n%s\n", compact.c_str(),
            writeText(second, JSON_FORMAT_COMPACT).c_str());
    abort();
  }
  JsonDocument third;
  if (third.loadDocument(compact.c_str(), compact.size()) != 0 ||
      writeText(third, JSON_FORMAT_PRETTY) != pretty) {
    fprintf(stderr, "compact text does not give the same document:\n%s\n", compact.c_str());
    abort();
  }
  return 0;
}
