// The jobs block and its schedule step on arbitrary REST answers, fetched through the
// transfer seam: no answer may make them read or write outside a buffer, grid or table.
// Each input is tried three ways: as the whole backup answer (or, split at zero bytes, as the
// volume, destination and backup answers), as one job object and as one schedule rule.
#include <cstdint>
#include <cstring>
#include <string>

#include "qbx/jobs.h"
#include "qbx/rest.h"
#include "qbx_fuzz.h"

namespace {

const char* const VOLUMES =
    "[{\"uuid\":\"v1\",\"device\":\"/dev/sda1\",\"mountpoint\":\"/\",\"filesystem\":\"ext4\","
    "\"system\":true,\"boot\":true},{\"uuid\":\"\",\"device\":\"/dev/sdb\"}]";
const char* const DESTINATIONS =
    "[{\"uuid\":\"d1\",\"name\":\"NAS\",\"path\":\"smb://u:p@nas/x\"},{\"uuid\":\"\"}]";

std::string volumeAnswer, destinationAnswer, backupAnswer;

bool transfer(const char* url, const char*, char* response, uint64_t size) {
  const char* body = "{}";
  if (strstr(url, "/volume/") != nullptr) body = volumeAnswer.c_str();
  if (strstr(url, "/destination/") != nullptr) body = destinationAnswer.c_str();
  if (strstr(url, "/backup/") != nullptr) body = backupAnswer.c_str();
  return qbx_fuzz::answer(body, strlen(body), response, size);
}

void run() { getQbxConfigurationJobs(13581, "token", "v1"); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbx_fuzz::discardLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  qbx::ScopedTransfer seam(transfer);

  const size_t first = input.find('\0');
  if (first == std::string::npos) {
    volumeAnswer = VOLUMES;
    destinationAnswer = DESTINATIONS;
    backupAnswer = input;
  } else {
    const size_t second = input.find('\0', first + 1);
    volumeAnswer = input.substr(0, first);
    destinationAnswer = input.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                            : second - first - 1);
    backupAnswer = second == std::string::npos ? "[{}]" : input.substr(second + 1);
  }
  run();

  const std::string text = input.substr(0, first);
  volumeAnswer = VOLUMES;
  destinationAnswer = DESTINATIONS;
  backupAnswer = "[" + text + "]";
  run();
  backupAnswer = "[{\"volumes\":[{\"vol_id\":\"v1\"}],\"schedule\":{\"rules\":[" + text + "]}}]";
  run();
  return 0;
}
