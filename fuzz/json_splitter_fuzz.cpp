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
  std::vector<std::string> entries;
  int result;
  {
    jsontest::LogCapture log;
    result = document.loadDocument(text.c_str(), text.size());
    entries = log.messages();
  }
  std::unique_ptr<JsonDocument::JsonNode> reference;
  std::vector<std::string> referenceEntries;
  int referenceResult;
  {
    jsontest::LogCapture log;
    referenceResult = jsontest::ReferenceSplitter().load(text.c_str(), reference);
    referenceEntries = log.messages();
  }
  if (result != referenceResult || entries != referenceEntries ||
      (result == 0 && jsontest::describe(document) != jsontest::describe(reference.get()))) {
    fprintf(stderr, "parser and splitter differ: %d / %d\n%s\n%s\n", result, referenceResult,
            jsontest::describe(document).c_str(), jsontest::describe(reference.get()).c_str());
    for (const auto& entry : entries) fprintf(stderr, "parser: %s\n", entry.c_str());
    for (const auto& entry : referenceEntries) fprintf(stderr, "splitter: %s\n", entry.c_str());
    abort();
  }
  return 0;
}
