#include "linux/section.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "jsonparser/json_document.h"

namespace survey {

void logSectionCommenced(const char* title, const char* module, unsigned line) {
  logError(module, line, STATUS_INFORMATION, "%s section commenced", title);
}

void logSectionCompleted(const char* title, const char* module, unsigned line) {
  logError(module, line, STATUS_INFORMATION, "%s section completed", title);
}

void writeBanner(const char* title, bool withRule) {
  if (withRule) report("%s\n", std::string(80, '-').c_str());
  report("%s\n\n", _(title));
}

void beginSection(const char* title, bool withRule, const char* module, unsigned line) {
  logSectionCommenced(title, module, line);
  writeBanner(title, withRule);
}

void report(const char* format, ...) {
  if (work::logOs == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(work::logOs, format, args);
  va_end(args);
}

void writeRow(const char* label, const char* value, bool emptyLineAfter) {
  report(emptyLineAfter ? "%-20s  %s\n\n" : "%-20s  %s\n", label, value);
}

void writeItemRow(const char* label, const char* value, bool emptyLineAfter) {
  report(emptyLineAfter ? "  %-18s  %s\n\n" : "  %-18s  %s\n", label, value);
}

void writeHeading(const char* heading) { report("%s\n", heading); }

void writeCopiedLine(const char* text) { report("  %s", text); }

const char* notAvailableText() { return _("n/a"); }

const char* stateUnknownText() { return _("state unknown"); }

void writeRetrieveFailure() {
  report("  %s - %s\n\n", _("failed to retrieve data"),
         _("refer to the klv_errors.log for details"));
}

void writeNoDataAvailable() { report("  %s\n\n", _("no data is available")); }

std::string limitCommand(std::string command, size_t size) {
  if (size > 0 && command.size() > size - 1) command.resize(size - 1);
  return command;
}

std::unique_ptr<host::Stream> startCommand(const char* command, const char* programWord,
                                           const char* module, unsigned line) {
  std::unique_ptr<host::Stream> stream = host::current().startCommand(command);
  if (!stream) {
    int error = errno;
    logError(module, line, STATUS_ERROR, "popen to %s failed: %s\n", programWord,
             strerror(error));
  }
  return stream;
}

std::unique_ptr<host::Stream> openFile(const char* path, const char* module, unsigned line) {
  std::unique_ptr<host::Stream> stream = host::current().openFile(path);
  if (!stream) {
    int error = errno;
    logError(module, line, STATUS_ERROR, "fopen on %s failed: %s\n", path, strerror(error));
  }
  return stream;
}

LineReader::LineReader(host::Stream& stream, size_t size)
    : stream_(stream), size_(size), buffer_(new char[size]) {}

const char* LineReader::next() {
  memset(buffer_.get(), 0, size_);
  if (!stream_.readPiece(buffer_.get(), size_)) return nullptr;
  return buffer_.get();
}

bool LineReader::nextLine(std::string& line) {
  line.clear();
  while (const char* piece = next()) {
    const size_t length = strlen(piece);
    line.append(piece, length);
    // A piece shorter than the buffer allows ended at a line break or at the end.
    if (length < size_ - 1 || piece[length - 1] == '\n') return true;
  }
  return !line.empty();
}

bool filterErrorLine(const char* text, const char* module, unsigned line) {
  if (strstr(text, "error") == nullptr && strstr(text, "ERROR") == nullptr) return false;
  // Another program's text: escaped, so that it cannot forge an entry of its own.
  logError(module, line, STATUS_ERROR, "%s", outsideLine(text).c_str());
  return true;
}

namespace {

bool isSchemeCharacter(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where the host part of a URL ends: its path, query or fragment, or the end of the word.
bool endsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' ||
         isspace(static_cast<unsigned char>(c));
}

}  // namespace

std::string maskCredentials(const char* text) {
  const std::string input(text);
  std::string masked;
  size_t done = 0;
  for (;;) {
    size_t marker = input.find("://", done);
    if (marker == std::string::npos) break;
    size_t authority = marker + 3;
    size_t end = authority;
    while (end < input.size() && !endsAuthority(input[end])) ++end;
    // The last at sign separates the user information, which may hold one itself.
    size_t at = input.rfind('@', end == authority ? authority : end - 1);
    bool hasUserInfo = marker > done && isSchemeCharacter(input[marker - 1]) &&
                       at != std::string::npos && at >= authority;
    size_t colon = hasUserInfo ? input.find(':', authority) : std::string::npos;
    if (colon != std::string::npos && colon + 1 < at) {
      masked.append(input, done, colon + 1 - done);
      masked += "***";
      done = at;
    } else {
      masked.append(input, done, authority - done);
      done = authority;
    }
  }
  masked.append(input, done, std::string::npos);
  return masked;
}

void writeCopiedPieces(const std::string& line, size_t size) {
  const size_t piece = size > 1 ? size - 1 : 1;
  for (size_t at = 0; at < line.size(); at += piece)
    writeCopiedLine(line.substr(at, piece).c_str());
}

void copyLines(host::Stream& stream, unsigned options, size_t size, const char* module,
               unsigned line) {
  LineReader reader(stream, size);
  std::string text;
  while (reader.nextLine(text)) {
    // Masked first, so that a filtered line reaches the error log masked too.
    if (options & COPY_MASK_CREDENTIALS) text = maskCredentials(text.c_str());
    if ((options & COPY_FILTER_ERRORS) && filterErrorLine(text.c_str(), module, line)) continue;
    writeCopiedPieces(text, size);
  }
}

void makeSureOfSettingsObject(const char* path, const char* module, unsigned line) {
  work::settings.setValue<void*>(path, JSON_TYPE_OBJECT, nullptr);
  const json_type_t type = work::settings.getType(path);
  if (type == JSON_TYPE_OBJECT || type == JSON_TYPE_NONE) return;
  JsonDocument::JsonNode* node = work::settings.findNode(path);
  if (node == nullptr) return;
  node->setNull();
  node->getNodeList().clear();
  node->setType(JSON_TYPE_OBJECT);
  logError(module, line, STATUS_WARNING,
           _("settings member %s is not an object and is replaced by an empty one"), path);
}

}  // namespace survey
