// The REST parameters: port and admin token from the product configuration file, the API
// version from the version resource.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "base/files.h"
#include "base/nls.h"
#include "functions/transfer.h"
#include "jsonparser/json_document.h"
#include "qbx/blocks.h"
#include "qbx/rest.h"

namespace qbx {
const char* productConfigFile = "/etc/opt/Corvane/qbx/qbx_config.json";
}  // namespace qbx

namespace {

// The cap of klv's own configuration file; the two members read here need far less.
constexpr size_t CONFIG_LIMIT = 1 << 20;

// The product configuration file into text, or false after one entry naming the file and
// why. The file is the product's, so anything may stand there: it is opened without
// blocking (a FIFO would hold the run forever), and only a regular file within the cap is
// read, never past the cap (a huge sparse file would be read whole into memory).
bool readConfiguration(const char* path, std::string& text) {
  bool notRegular = false;
  const int fd = files::openRegularForReading(path, &notRegular);
  if (fd < 0) {
    const int error = errno;
    if (notRegular)
      logError(qbx::QBX_MODULE, __LINE__, STATUS_ERROR, "%s: %s",
               _("not a regular file, not read"), path);
    else
      logError(qbx::QBX_MODULE, __LINE__, STATUS_ERROR, "fopen on %s failed: %s\n", path,
               strerror(error));
    return false;
  }
  const int error = files::readAtMost(fd, CONFIG_LIMIT, text);
  close(fd);
  if (error == EFBIG)
    logError(qbx::QBX_MODULE, __LINE__, STATUS_ERROR, _("larger than %zu bytes, not read: %s"),
             CONFIG_LIMIT, path);
  else if (error != 0)
    logError(qbx::QBX_MODULE, __LINE__, STATUS_ERROR, _("fread on file %s failed: %s"), path,
             strerror(error));
  return error == 0;
}

}  // namespace

void getQbxParameters(int& port, char* token, size_t tokenSize, char* apiVersion,
                      size_t apiVersionSize) {
  memset(token, 0, tokenSize);
  memset(apiVersion, 0, apiVersionSize);

  // Why a file cannot be used or loaded is logged; the port keeps the caller's 0.
  std::string text;
  JsonDocument config;
  if (!readConfiguration(qbx::productConfigFile, text) ||
      config.loadDocument(text.c_str(), text.size()) != 0)
    return;
  port = config.getValue<int>("rest_port");
  if (port == 0) port = qbx::DEFAULT_REST_PORT;
  config.getValue<char*>("admin_token", token, tokenSize);
  config.cleanup();
  // Such a token is kept, so that rest.h refuses every request that would carry it.
  if (!fitsHeaderLine(token)) {
    logError(qbx::QBX_MODULE, __LINE__, STATUS_ERROR,
             _("the admin_token of %s holds a control character: the REST service is not asked"),
             qbx::productConfigFile);
    return;
  }

  JsonDocument version;
  if (qbx::requestVersion(port, version) != qbx::RestResult::OK) return;
  version.getValue<char*>("api_version", apiVersion, apiVersionSize);
}
