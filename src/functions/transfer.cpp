#include "functions/transfer.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <exception>
#include <new>

#include "functions/strings.h"
#include "functions/trusted_file.h"
#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"

const char* trustedCaFile = "./etc/klv_ca.pem";

namespace {
bool secretAnswers = false;
}  // namespace

ScopedSecretAnswers::ScopedSecretAnswers() : previous_(secretAnswers) { secretAnswers = true; }

ScopedSecretAnswers::~ScopedSecretAnswers() { secretAnswers = previous_; }

namespace {

constexpr uint64_t DEFAULT_CAPACITY = 2048;
constexpr size_t MESSAGE_SIZE = 2048;
constexpr size_t NUMBER_SIZE = 64;
constexpr const char* JSON_CONTENT_TYPE = "Content-Type: application/json";

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

bool startsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

long expectedResponseCode(const char* url) {
  if (startsWith(url, "http")) return 200;
  if (startsWith(url, "ftp")) return 226;
  return 0;
}

// Copies text into the response buffer, cut so that it stays zero-terminated.
void fillResponse(char* response, uint64_t size, const char* text, size_t length) {
  if (response == nullptr || size == 0) return;
  if (length > size - 1) length = static_cast<size_t>(size - 1);
  memcpy(response, text, length);
  response[length] = '\0';
}

// The trust-anchor file for one transfer; loaded into every TLS context it opens.
struct TrustAnchors {
  std::string path;  // empty for none
  bool reported = false;
};

// A file that someone other than root (or the running user) could change would let them
// choose whom the program trusts, so such a file is refused. Empty when none is used.
std::string usableTrustFile() {
  if (trustedCaFile == nullptr || trustedCaFile[0] == '\0') return std::string();
  const std::string path = work::programFile(trustedCaFile);
  std::string reason;
  switch (trusted::checkPath(path.c_str(), false, reason)) {
    case trusted::Result::TRUSTED:
      return path;
    case trusted::Result::MISSING:
      return std::string();
    case trusted::Result::REFUSED:
      break;
  }
  trusted::logRefused("src/functions", __LINE__, STATUS_WARNING, path.c_str(), reason);
  return std::string();
}

CURLcode addTrustAnchors(CURL*, void* context, void* record) {
  auto* anchors = static_cast<TrustAnchors*>(record);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  if (store == nullptr || X509_STORE_load_file(store, anchors->path.c_str()) != 1) {
    if (!anchors->reported)
      logError("src/functions", __LINE__, STATUS_ERROR, _("unable to load certificates from %s"),
               anchors->path.c_str());
    anchors->reported = true;
    ERR_clear_error();
  }
  return CURLE_OK;
}

// Writes one trace line, with the credential of an Authorization line or an FTP
// password command replaced by stars. What the server sent is shown with its control
// characters escaped; only the line's own ending is written as it is.
void traceLine(const char* prefix, const char* line, size_t length) {
  static const char* const credentialHeaders[] = {"Authorization:", "Proxy-Authorization:"};
  size_t keep = length;
  for (const char* name : credentialHeaders) {
    const size_t nameLength = strlen(name);
    if (length < nameLength || strncasecmp(line, name, nameLength) != 0) continue;
    keep = nameLength;
    while (keep < length && line[keep] == ' ') ++keep;
    // Keep the scheme word ("Bearer", "Token", ...) when a credential follows it.
    size_t word = keep;
    while (word < length && line[word] != ' ' && line[word] != '\r' && line[word] != '\n') ++word;
    if (word < length && line[word] == ' ') keep = word + 1;
  }
  if (keep == length && length >= 5 && strncasecmp(line, "PASS ", 5) == 0) keep = 5;

  size_t end = length;
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  fputs(prefix, stderr);
  fputs(outsideText(std::string(line, keep < end ? keep : end).c_str()).c_str(), stderr);
  if (keep < length) fputs("********", stderr);
  fwrite(line + end, 1, length - end, stderr);
}

// The verbose trace as the library writes it (text, headers; no data), through traceLine.
int traceHandler(CURL*, curl_infotype type, char* data, size_t size, void*) {
  const char* prefix;
  switch (type) {
    case CURLINFO_TEXT: prefix = "* "; break;
    case CURLINFO_HEADER_IN: prefix = "< "; break;
    case CURLINFO_HEADER_OUT: prefix = "> "; break;
    default: return 0;
  }
  size_t from = 0;
  // Nothing may be thrown back through the library.
  try {
    while (from < size) {
      const char* newline = static_cast<const char*>(memchr(data + from, '\n', size - from));
      const size_t end = newline ? static_cast<size_t>(newline - data) + 1 : size;
      // A request header block ends with an empty line; it carries nothing to show.
      if (!(type == CURLINFO_HEADER_OUT && end - from <= 2 && data[from] == '\r'))
        traceLine(prefix, data + from, end - from);
      from = end;
    }
  } catch (...) {
    // The rest of this piece of the trace is not shown.
  }
  fflush(stderr);
  return 0;
}

// One number of the statistics line, with a full stop as its decimal point whatever the
// locale writes: format_number groups the digits before the full stop, and would take a
// decimal comma for one more digit of the integer ("0,,004 seconds").
void printNumber(char (&text)[NUMBER_SIZE], const char* format, double value) {
  const locale_t none = static_cast<locale_t>(0);
  const locale_t plain = newlocale(LC_NUMERIC_MASK, "C", none);
  const locale_t previous = plain != none ? uselocale(plain) : none;
  snprintf(text, NUMBER_SIZE, format, value);
  if (plain != none) {
    uselocale(previous);
    freelocale(plain);
  }
}

// "sent %s bytes in %s seconds (%s KB/s)" and its download twin, numbers grouped.
void statisticsLine(CURL* handle, bool upload, char* response, uint64_t responseSize) {
  curl_off_t bytes = 0;
  curl_off_t speed = 0;
  double seconds = 0;
  curl_easy_getinfo(handle, upload ? CURLINFO_SIZE_UPLOAD_T : CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &seconds);
  curl_easy_getinfo(handle, upload ? CURLINFO_SPEED_UPLOAD_T : CURLINFO_SPEED_DOWNLOAD_T, &speed);

  char count[NUMBER_SIZE] = {0};
  char time[NUMBER_SIZE] = {0};
  char rate[NUMBER_SIZE] = {0};
  printNumber(count, "%0.0f", static_cast<double>(bytes));
  printNumber(time, "%0.3f", seconds);
  printNumber(rate, "%0.2f", static_cast<double>(speed) * 0.0009765625);
  for (char* number : {count, time, rate})
    if (number[0] != '\0') format_number(number, NUMBER_SIZE);

  char message[MESSAGE_SIZE] = {0};
  snprintf(message, sizeof message,
           upload ? _("sent %s bytes in %s seconds (%s KB/s)")
                  : _("received %s bytes in %s seconds (%s KB/s)"),
           count, time, rate);
  fillResponse(response, responseSize, message, strlen(message));
}

std::vector<std::string> formOneHeaders(int method, const char* header) {
  const bool given = header != nullptr && header[0] != '\0';
  std::vector<std::string> lines;
  switch (method) {
    case TRANSFER_GET:
    case TRANSFER_DELETE:
      if (given) lines = {JSON_CONTENT_TYPE, header};
      break;
    case TRANSFER_POST:
    case TRANSFER_PUT:
      lines.push_back(JSON_CONTENT_TYPE);
      if (given) lines.push_back(header);
      break;
    default:
      break;
  }
  return lines;
}

// The method's options (step 7.3 of a transfer).
void setMethod(CURL* handle, int method, void* data, const char* user, const char* password) {
  switch (method) {
    case TRANSFER_POST:
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data);
      break;
    case TRANSFER_PUT:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data);
      break;
    case TRANSFER_DELETE:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case TRANSFER_UPLOAD:
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_READDATA, data);
      break;
    case TRANSFER_DOWNLOAD:
      if (data != nullptr) {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, nullptr);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, data);
      }
      break;
    default:
      break;
  }
  if (method == TRANSFER_UPLOAD || method == TRANSFER_DOWNLOAD) {
    if (user != nullptr) curl_easy_setopt(handle, CURLOPT_USERNAME, user);
    if (password != nullptr) curl_easy_setopt(handle, CURLOPT_PASSWORD, password);
  }
}

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_ALL); }
  ~GlobalInit() { curl_global_cleanup(); }
};

bool transfer(const char* url, int method, int family, const std::vector<std::string>& headers,
              void* data, char* response, uint64_t responseSize, bool verbose, int64_t timeout,
              const char* user, const char* password, int64_t stallSeconds) {
  if (url == nullptr) url = "";
  if (response != nullptr) memset(response, 0, responseSize);

  WriteBuffer body;
  body.capacity = responseSize != 0 ? responseSize : DEFAULT_CAPACITY;
  long responseCode = 0;
  const long expected = expectedResponseCode(url);
  // A transfer that never got an answer is a failure whatever the scheme expects.
  bool failed = false;

  GlobalInit global;
  std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
  if (!handle) {
    const std::string message =
        fmt::sprintf(_("call to %s failed: (%lu) %s"), "curl_easy_init()", 0UL, _("n/a"));
    logError("src/functions", __LINE__, STATUS_ERROR, "%s", message.c_str());
    return false;
  }

  std::unique_ptr<curl_slist, HeaderListFree> headerList;
  TrustAnchors anchors;
  try {
    for (const std::string& line : headers) {
      curl_slist* longer = curl_slist_append(headerList.get(), line.c_str());
      if (longer == nullptr) throw std::bad_alloc();
      headerList.release();
      headerList.reset(longer);
    }

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, mwriteHandler);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // Only the four schemes this routine knows how to judge; a URL read from a
    // downloaded file must not reach local files or other services.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");

    // Verification is never switched off, whatever the caller asks.
    if (startsWith(url, "https:") || startsWith(url, "ftps:")) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      anchors.path = usableTrustFile();
      if (!anchors.path.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addTrustAnchors);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &anchors);
      }
    }

    setMethod(h, method, data, user, password);

    if (headerList) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

    curl_easy_setopt(h, CURLOPT_VERBOSE, verbose ? 1L : 0L);
    if (verbose) curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, traceHandler);

    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout));
    if (stallSeconds > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSeconds));
    }

    if (family == 2)
      curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    else if (family == 10)
      curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V6);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
      failed = true;
      const char* text = curl_easy_strerror(code);
      const std::string message =
          fmt::sprintf(_("call to %s failed: (%lu) %s : %s"), "curl_easy_perform()",
                       static_cast<unsigned long>(code), text, outsideText(url).c_str());
      logError("src/functions", __LINE__, STATUS_ERROR, "%s", message.c_str());
      const std::string shown = fmt::sprintf("%s (%lu)", text, static_cast<unsigned long>(code));
      fillResponse(response, responseSize, shown.c_str(), shown.size());
    } else {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &responseCode);

      if (method == TRANSFER_UPLOAD || (method == TRANSFER_DOWNLOAD && data != nullptr))
        statisticsLine(h, method == TRANSFER_UPLOAD, response, responseSize);
      else if (body.data)
        fillResponse(response, responseSize, body.data.get(), static_cast<size_t>(body.length));

      if (responseCode != expected) {
        // The URL may come from an answer and the body is the server's: both escaped, so
        // that neither can end the entry and forge one of its own.
        char message[MESSAGE_SIZE] = {0};
        const char* shown = body.data ? body.data.get() : "";
        if (secretAnswers && shown[0] != '\0') shown = "[answer not logged: it may hold secrets]";
        snprintf(message, sizeof message, _("%s returned exit code: (%ld) %s"),
                 outsideText(url).c_str(), responseCode, outsideText(shown).c_str());
        logError("src/functions", __LINE__, STATUS_ERROR, "%s", message);
      }
    }
  } catch (const std::exception& e) {
    failed = true;
    try {
      const std::string message = fmt::sprintf(_("exception caught: %s :%s : %s"),
                                               "curl_easy_perform()", e.what(),
                                               outsideText(url).c_str());
      logError("src/functions", __LINE__, STATUS_ERROR, "%s", message.c_str());
    } catch (...) {
      // Nothing is left to report with.
    }
  }
  return !failed && responseCode == expected;
}

}  // namespace

size_t mwriteHandler(char* bytes, size_t size, size_t count, void* record) {
  constexpr size_t REFUSE = static_cast<size_t>(-1);
  auto* buffer = static_cast<WriteBuffer*>(record);
  if (buffer == nullptr || (count != 0 && size > SIZE_MAX / count)) return REFUSE;
  const size_t n = size * count;
  if (!buffer->data) {
    if (buffer->capacity == 0 || buffer->capacity > SIZE_MAX) return REFUSE;
    buffer->data.reset(new (std::nothrow) char[static_cast<size_t>(buffer->capacity)]());
    if (!buffer->data) return REFUSE;
    buffer->length = 0;
  }
  if (buffer->length + n > buffer->capacity - 1) return REFUSE;
  memcpy(buffer->data.get() + buffer->length, bytes, n);
  buffer->length += n;
  return n;
}

bool executeCurl(const char* url, int method, int family, const char* header, void* data,
                 char* response, uint64_t responseSize, bool verify, bool verbose,
                 int64_t timeout, const char* user, const char* password,
                 int64_t stallSeconds) {
  (void)verify;  // every "https:" and "ftps:" transfer is verified
  std::vector<std::string> headers;
  try {
    headers = formOneHeaders(method, header);
  } catch (const std::exception& e) {
    try {
      logError("src/functions", __LINE__, STATUS_ERROR, _("exception caught: %s :%s : %s"),
               "curl_easy_perform()", e.what(), outsideText(url != nullptr ? url : "").c_str());
    } catch (...) {
      // Nothing is left to report with.
    }
    if (response != nullptr) memset(response, 0, responseSize);
    return false;
  }
  return transfer(url, method, family, headers, data, response, responseSize, verbose, timeout,
                  user, password, stallSeconds);
}

bool executeCurl(const char* url, int method, int family, const std::vector<std::string>& headers,
                 void* data, char* response, uint64_t responseSize, bool verify, bool verbose,
                 int64_t timeout, const char* user, const char* password,
                 int64_t stallSeconds) {
  (void)verify;  // every "https:" and "ftps:" transfer is verified
  return transfer(url, method, family, headers, data, response, responseSize, verbose, timeout,
                  user, password, stallSeconds);
}
