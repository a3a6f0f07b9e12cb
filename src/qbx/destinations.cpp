// The destinations block: one row per backup destination of the destination resource.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/nls.h"
#include "jsonparser/json_document.h"
#include "linux/section.h"
#include "qbx/blocks.h"
#include "qbx/expression.h"
#include "qbx/rest.h"

namespace {

constexpr size_t TEXT_SIZE = 256;  // at most 255 characters of each text

void writeDestination(JsonDocument& answer, int index) {
  using qbx::at;
  const int storeType = answer.getValue<int>(at("[%d]->store_type", index).text);
  const bool isDefault = answer.getValue<bool>(at("[%d]->is_default", index).text);
  const bool fromPolicy = answer.getValue<char*>(at("[%d]->policy", index).text)[0] != '\0';

  char name[TEXT_SIZE];
  char username[TEXT_SIZE];
  answer.getValue<char*>(at("[%d]->name", index).text, name, sizeof name);
  answer.getValue<char*>(at("[%d]->username", index).text, username, sizeof username);
  // A share address may carry its password (smb://user:password@host/share). It is masked
  // whole and cut afterwards: a cut inside a long password would leave no at sign behind
  // it, and the masking would pass the password through.
  std::string destination =
      survey::maskCredentials(answer.getValue<char*>(at("[%d]->path", index).text));
  if (destination.size() > TEXT_SIZE - 1) destination.resize(TEXT_SIZE - 1);
  if (fromPolicy) {
    const size_t length = strlen(name);
    snprintf(name + length, sizeof name - length, " (%s)", _("Overmoor Policy"));
  }

  const char* type = _("unknown");
  const char* user = "";
  if (storeType == 0) {
    type = _("Local Volume");
  } else if (storeType == 1) {
    type = _("Network Share");
    user = username;
  }
  survey::report("    %-20s  %-40s %c%-40s  %s\n", type, name, isDefault ? '*' : ' ',
                 destination.c_str(), user);
}

}  // namespace

void getQbxConfigurationDestinations(int port, const char* token, const char* apiVersion) {
  survey::report("  %s\n", _("Destinations:"));
  survey::report("    %-20s  %-40s  %-40s  %s\n", _("Type"), _("Description"), _("Destination"),
                 _("User Name"));

  JsonDocument answer;
  if (qbx::requestResource(qbx::DESTINATION_PATH, port, token, apiVersion, answer) !=
      qbx::RestResult::OK) {
    qbx::writeConfigurationFailure();
    return;
  }
  const int64_t count = answer.getArraySize("[]");
  for (int64_t i = 0; i < count; ++i) writeDestination(answer, static_cast<int>(i));
  survey::report("\n");
}
