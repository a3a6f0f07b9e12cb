// The REST parameters: port and admin token from the product configuration file, the API
// version from the version resource.
#include <cstring>

#include "base/errorlog.h"
#include "base/nls.h"
#include "functions/transfer.h"
#include "jsonparser/json_document.h"
#include "qbx/blocks.h"
#include "qbx/rest.h"

namespace qbx {
const char* productConfigFile = "/etc/opt/Corvane/qbx/qbx_config.json";
}  // namespace qbx

void getQbxParameters(int& port, char* token, size_t tokenSize, char* apiVersion,
                      size_t apiVersionSize) {
  memset(token, 0, tokenSize);
  memset(apiVersion, 0, apiVersionSize);

  JsonDocument config;
  // The loader logs why a file cannot be loaded; the port keeps the caller's 0.
  if (config.loadDocument(qbx::productConfigFile) != 0) return;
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
