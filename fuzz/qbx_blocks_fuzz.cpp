// The licence, notifications and destinations blocks on arbitrary answer texts from a fake
// transfer: nothing may crash, loop or overrun. The input is split at 0xff bytes into the
// answers of the version, license, notify, smtp and destination resources, in that order;
// a missing or empty piece fails its transfer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qbx/blocks.h"
#include "qbx/rest.h"
#include "qbx_fuzz.h"

namespace {

const char* const PATHS[] = {"/qbx/version/", "/qbx/v1/license/", "/qbx/v1/notify/",
                             "/qbx/v1/smtp/", "/qbx/v1/destination/"};
std::vector<std::string> answers;

bool fakeTransfer(const char* url, const char*, char* response, uint64_t size) {
  const char* path = strstr(url, "/qbx/");
  for (size_t i = 0; i < answers.size() && i < 5; ++i) {
    if (path == nullptr || strcmp(path, PATHS[i]) != 0) continue;
    const std::string& text = answers[i];
    return !text.empty() && qbx_fuzz::answer(text.data(), text.size(), response, size);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbx_fuzz::discardLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  answers.clear();
  answers.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xff)
      answers.emplace_back();
    else
      answers.back().push_back(static_cast<char>(data[i]));
  }
  // A single piece feeds every resource, so plain JSON inputs reach all blocks.
  if (answers.size() == 1) answers.assign(5, answers[0]);
  qbx::ScopedTransfer fake(fakeTransfer);
  getQbxLicensing(13581, "token", "v1");
  getQbxConfigurationNotifications(13581, "token", "v1");
  getQbxConfigurationDestinations(13581, "token", "v1");
  return 0;
}
