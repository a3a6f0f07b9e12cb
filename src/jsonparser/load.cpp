// Loading a document from a file or from a text: the parse with every exception it raises
// turned into an error-log entry and the result -1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "jsonparser/json_document.h"
#include "base/errorlog.h"
#include "base/nls.h"

// Loads JSON into the document from memory or from a file. A file is read whole into a temporary
// buffer, which then takes the same path through loadText as text passed in directly. The length
// comes from strlen, so parsing stops at the first null byte.
int JsonDocument::loadText(const char* text) {
  try {
    return parse(text, strlen(text));
  } catch (const std::exception& e) {
    logError("src/jsonparser", __LINE__, STATUS_ERROR, "%s: %s", _("exception caught"), e.what());
    return -1;
  }
}

// The length is ignored, so the text must be null-terminated.
int JsonDocument::loadDocument(const char* text, size_t /*length*/) { return loadText(text); }

int JsonDocument::loadDocument(const char* path) {
  FILE* file = fopen(path, "rbe");
  if (file == nullptr) {
    logError("src/jsonparser", __LINE__, STATUS_ERROR, "fopen on %s failed: %s\n", path,
             strerror(errno));
    return -1;
  }
  // Staying at -1 lets one test cover a failed fseek and a failed ftell.
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size < 0) {
    fclose(file);
    return -1;
  }
  rewind(file);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(size) + 1]);
  if (!buffer) {
    fclose(file);
    return -1;
  }
  // The extra zero byte is the terminator loadText relies on.
  memset(buffer.get(), 0, size_t(size) + 1);
  size_t got = fread(buffer.get(), 1, size_t(size), file);
  if (got != size_t(size) || ferror(file)) {
    logError("src/jsonparser", __LINE__, STATUS_ERROR, _("fread on file %s failed: %s"), path,
             strerror(errno));
    fclose(file);
    return -1;
  }
  fclose(file);
  return loadText(buffer.get());
}
