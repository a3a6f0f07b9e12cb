// What every survey section shares: the two error-log entries around it, the banner, the row
// layouts of the report log, the reader loop over command output and host files, the start
// and open failures, the error-line filter, credential masking, the failure texts and the
// quoting of values placed into a command line. Everything is written to work::logOs.
//
// Module and line of the error-log entries default to "src/linux" and the caller's line;
// the product sections pass their own module ("src/qbx", ...).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "functions/strings.h"
#include "linux/host.h"

namespace survey {

constexpr const char* LINUX_MODULE = "src/linux";
// Line buffers of the reader loop: most listings read 1024-byte pieces, a few 2048.
constexpr size_t PIECE_SIZE = 1024;
constexpr size_t WIDE_PIECE_SIZE = 2048;

// "<TITLE> section commenced" / "<TITLE> section completed" at STATUS_INFORMATION; the title
// is given untranslated. A section that stops early writes no completed entry.
void logSectionCommenced(const char* title, const char* module = LINUX_MODULE,
                         unsigned line = __builtin_LINE());
void logSectionCompleted(const char* title, const char* module = LINUX_MODULE,
                         unsigned line = __builtin_LINE());
// The rule of 80 hyphens (left out for the first section), then the translated title and an
// empty line. Mark the title for the catalogue with N_() where it is defined.
void writeBanner(const char* title, bool withRule);
// The commenced entry followed by the banner.
void beginSection(const char* title, bool withRule = true, const char* module = LINUX_MODULE,
                  unsigned line = __builtin_LINE());

// printf into the report log, for the rows whose layout is not one of those below. Outside
// text goes in as an argument, never as the format.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Labels and headings are passed translated, values as they are.
// "%-20s  %s" ending with "\n", or "\n\n" when an empty line follows.
void writeRow(const char* label, const char* value, bool emptyLineAfter = false);
// "  %-18s  %s": an item inside a block, its value in line with the row values.
void writeItemRow(const char* label, const char* value, bool emptyLineAfter = false);
// "%s\n": a block heading; the block's lines follow.
void writeHeading(const char* heading);
// "  %s": a line as read, which brings its own line break.
void writeCopiedLine(const char* text);

// Failure texts, translated.
const char* notAvailableText();   // "n/a", as a row value
const char* stateUnknownText();   // "state unknown", as a row or item value
void writeRetrieveFailure();      // "  failed to retrieve data - refer to the klv_errors.log ..."
void writeNoDataAvailable();      // "  no data is available" and an empty line

// A command line composed from a value taken from another program's output (a PCI slot, a
// package name and version), as it fits a buffer of size bytes: a longer one is cut.
constexpr size_t COMPOSED_COMMAND_SIZE = 4096;
std::string limitCommand(std::string command, size_t size = COMPOSED_COMMAND_SIZE);

// Starts a command through the shell. When it cannot be started, logs "popen to %s failed: %s"
// with the program word and the system error text, and answers null. Commands whose failure
// the section does not report go to host::current().startCommand() directly.
std::unique_ptr<host::Stream> startCommand(const char* command, const char* programWord,
                                           const char* module = LINUX_MODULE,
                                           unsigned line = __builtin_LINE());
// Opens a host file for reading; logs "fopen on %s failed: %s" and answers null on failure.
std::unique_ptr<host::Stream> openFile(const char* path, const char* module = LINUX_MODULE,
                                       unsigned line = __builtin_LINE());

// The reader loop: each call zeroes the buffer and reads the next line, or the next piece of
// a line longer than the buffer; the last line is used also without a line break.
//   while (const char* line = reader.next()) { ... }
class LineReader {
 public:
  explicit LineReader(host::Stream& stream, size_t size = PIECE_SIZE);
  // Null when nothing more can be read. The text stays valid until the next call.
  const char* next();
  // The next whole line, its pieces joined (with its line break, when one ended it), so
  // that filters and masking see all of it. False when nothing more can be read.
  bool nextLine(std::string& line);
  // The buffer itself: zeroed past the text, so a fixed offset into a short line reads "".
  char* buffer() { return buffer_.get(); }

 private:
  host::Stream& stream_;
  size_t size_;
  std::unique_ptr<char[]> buffer_;
};

// The error-line filter: a line holding "error" or "ERROR" (case-sensitive, so "Error"
// passes) is logged as an error entry, as read but for its control characters (escaped as
// outsideLine does), and the caller leaves it out of the report.
bool filterErrorLine(const char* text, const char* module = LINUX_MODULE,
                     unsigned line = __builtin_LINE());

// The text with the password of every URL written with user information
// (scheme://user:password@host) replaced by three asterisks.
std::string maskCredentials(const char* text);

// Writes a line into the report as its pieces would have been read with a buffer of size
// bytes: each piece of at most size - 1 bytes as "  %s".
void writeCopiedPieces(const std::string& line, size_t size = PIECE_SIZE);

// Copies every line of the stream into the report as "  %s", piece by piece. The filter and
// the masking see the whole line, so a password never reaches the report split in two. No
// trailing empty line: the caller writes it where its listing wants one.
enum CopyOption : unsigned {
  COPY_PLAIN = 0,
  COPY_FILTER_ERRORS = 1,     // the error-line filter
  COPY_MASK_CREDENTIALS = 2,  // credential masking, also of a line the filter logs
};
void copyLines(host::Stream& stream, unsigned options = COPY_PLAIN, size_t size = PIECE_SIZE,
               const char* module = LINUX_MODULE, unsigned line = __builtin_LINE());

// Makes sure that the settings entry at path is an object; an existing object keeps its
// members. A loaded file may hold something else there (edited by hand), and the keys
// written below it would then miss it and land one level up: such an entry becomes an
// empty object, with a warning.
void makeSureOfSettingsObject(const char* path, const char* module = LINUX_MODULE,
                              unsigned line = __builtin_LINE());

}  // namespace survey
