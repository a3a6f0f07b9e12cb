// The licence block: what the REST service says about the product's licence and its
// remote access. The licence answer also carries the product key, which is never read.
#include "base/nls.h"
#include "jsonparser/json_document.h"
#include "linux/section.h"
#include "qbx/blocks.h"
#include "qbx/rest.h"

namespace {

constexpr size_t SOCKET_SIZE = 64;  // at most 63 characters kept

// Maps the licence's status code to its label. A code without a label gives null, which makes the
// caller print the bare number: 3 reads "unlicensed", while 1 is shown as 1.
const char* statusText(int status) {
  switch (status) {
    case 0: return _("active");
    case 3: return _("unlicensed");
    case 4: return _("EXPIRED");
    default: return nullptr;
  }
}

// Takes the place of the rest of the block when the licence answer does not parse, so its rows and
// headings have to stay in step with those the normal path writes.
void writeDashLines() {
  survey::writeItemRow(_("Name:"), "-");
  survey::writeItemRow(_("Organisation:"), "-");
  survey::writeItemRow(_("License status:"), "-");
  survey::writeItemRow(_("License type:"), "-", true);
  survey::report("%-20s\n", _("Remote access:"));
  survey::writeItemRow(_("Enabled:"), "-", true);
}

}  // namespace

void getQbxLicensing(int port, const char* token, const char* apiVersion) {
  survey::report("%-20s\n", _("License:"));

  JsonDocument version;
  qbx::RestResult result = qbx::requestResource(qbx::VERSION_PATH, port, token, apiVersion, version);
  if (result == qbx::RestResult::TRANSFER_FAILED) {
    survey::writeRetrieveFailure();
    return;
  }
  // A version answer that does not parse leaves remote access disabled; the block goes on.
  char socket[SOCKET_SIZE] = {0};
  bool remoteEnabled = false;
  if (result == qbx::RestResult::OK) {
    // Both values come from the version answer but are written last, so they are held here until
    // the licence request is done.
    version.getValue<char*>("socket", socket, sizeof socket);
    remoteEnabled = version.getValue<bool>("remote_enabled");
  }

  JsonDocument license;
  result = qbx::requestResource(qbx::LICENSE_PATH, port, token, apiVersion, license);
  if (result == qbx::RestResult::TRANSFER_FAILED) {
    survey::writeRetrieveFailure();
    return;
  }
  // The remoteEnabled value read above is not used on this path: its row gets a dash too, even
  // when the version answer said that remote access is on.
  if (result == qbx::RestResult::NOT_JSON) {
    writeDashLines();
    return;
  }

  survey::writeItemRow(_("Name:"), license.getValue<char*>("user"));
  survey::writeItemRow(_("Organisation:"), license.getValue<char*>("company"));
  const int status = license.getValue<int>("status");
  if (const char* text = statusText(status))
    survey::writeItemRow(_("License status:"), text);
  else
    survey::report("  %-18s  %d\n", _("License status:"), status);

  const bool trial = license.getValue<bool>("trial");
  const int callHome = license.getValue<int>("call_home");
  // A trial takes precedence over call_home, and days_left is read for a trial only.
  if (trial) {
    const int daysLeft = license.getValue<int>("days_left");
    survey::report("  %-18s  %s (%d %s)\n\n", _("License type:"), _("trial"), daysLeft,
                   _("days remaining"));
  } else {
    // Only the exact value 1 reads MSP; 0, 2 or another number reads perpetual.
    survey::writeItemRow(_("License type:"), callHome == 1 ? _("MSP") : _("perpetual"), true);
  }

  survey::report("%-20s\n", _("Remote access:"));
  if (remoteEnabled)
    survey::report("  %-18s  %s %s\n\n", _("Enabled:"), _("yes, on interface"), socket);
  else
    survey::writeItemRow(_("Enabled:"), _("no"), true);
}
