// The error log (levelled, time-stamped entries) and the report log (header and footer).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

enum status_t : int {
  STATUS_INFORMATION = 0,
  STATUS_WARNING = 1,
  STATUS_ERROR = 2,
  STATUS_FATAL = 3,
  STATUS_DEBUG = 4,
};

// module is "src/<component>"; the entry shows the text after the last slash.
// Text from outside the program goes in as the argument of a "%s", never as format.
void logError(const char* module, unsigned line, status_t status, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Appends argument with its control characters escaped (\n, \t, \xHH), so that outside
// text placed in an entry cannot end it and forge an entry of its own. With keepTab the tab
// stays as it is.
void appendEscaped(std::string& text, const char* argument, bool keepTab = false);

// Text from a service or another program as it may stand in an error-log entry or a console
// line: every control character but the tab escaped (\n, \xHH), so that one entry stays
// one line and no escape sequence reaches the terminal. A null text gives "(null)".
std::string outsideText(const char* text);

// A line of another program's output as outsideText shows it, but for the line break that
// ends it: that one is kept, and the entry shows the empty line after it as it always did.
std::string outsideLine(const char* line);

// The message formatted into a new string that the caller frees, or null.
char* getVariableMsg(const char* format, va_list args);

void enableErrorLogging(bool resumed, int argc, char** argv);
void disableErrorLogging(bool suspend);
void enableLogging();
void disableLogging();

// The system error number of the first write to either log that failed (a full disk), or 0.
// Such a log is not complete: the run ends with exit status 1.
int logWriteError();

// Paths of the two logs, built from work::outputFolder into 4096-byte buffers.
void errorLogPath(char* buffer, size_t size);
void reportLogPath(char* buffer, size_t size);
