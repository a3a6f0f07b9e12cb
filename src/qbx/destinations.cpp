// The destinations block: one row per backup destination of the destination resource.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/nls.h"
#include "jsonparser/json_document.h"
#include "linux/section.h"
#include "qbx/blocks.h"
#include "qbx/rest.h"

namespace {

constexpr size_t PATH_SIZE = 128;
constexpr size_t TEXT_SIZE = 256;  // at most 255 characters of each text

void readText(JsonDocument& answer, int index, const char* member, char* buffer) {
  char path[PATH_SIZE] = {0};
  snprintf(path, sizeof path, "[%d]->%s", index, member);
  answer.getValue<char*>(path, buffer, TEXT_SIZE);
}

void writeDestination(JsonDocument& answer, int index) {
  char path[PATH_SIZE] = {0};
  snprintf(path, sizeof path, "[%d]->store_type", index);
  const int storeType = answer.getValue<int>(path);
  snprintf(path, sizeof path, "[%d]->is_default", index);
  const bool isDefault = answer.getValue<bool>(path);
  snprintf(path, sizeof path, "[%d]->policy", index);
  const bool fromPolicy = answer.getValue<char*>(path)[0] != '\0';

  char name[TEXT_SIZE];
  char username[TEXT_SIZE];
  readText(answer, index, "name", name);
  readText(answer, index, "username", username);
  // A share address may carry its password (smb://user:password@host/share). It is masked
  // whole and cut afterwards: a cut inside a long password would leave no at sign behind
  // it, and the masking would pass the password through.
  snprintf(path, sizeof path, "[%d]->path", index);
  std::string destination = survey::maskCredentials(answer.getValue<char*>(path));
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
