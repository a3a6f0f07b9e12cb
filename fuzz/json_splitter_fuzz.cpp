// The single-pass parser against the literal copy-based splitter: same result, same tree and
// the same error-log entries for every text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jsonparser/json_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  JsonDocument document;
  jsontest::Outcome outcome = jsontest::load(document, text.c_str());
  jsontest::Outcome reference = jsontest::loadWithReference(text.c_str());
  if (!(outcome == reference)) {
    fprintf(stderr, "parser and splitter differ:\n%s\n%s\n", jsontest::summary(outcome).c_str(),
            jsontest::summary(reference).c_str());
    abort();
  }
  return 0;
}
