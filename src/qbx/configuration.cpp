// The "Configuration:" part of the backup product's section: its heading, the shared failure
// line of its blocks and the blocks in their order.
#include "base/nls.h"
#include "linux/section.h"
#include "qbx/blocks.h"

namespace qbx {

void writeConfigurationFailure() {
  survey::report("    %s - %s\n\n", _("failed to retrieve data"),
                 _("refer to the klv_errors.log for details"));
}

}  // namespace qbx

void writeQbxConfigurationHeading() { survey::report("%-20s\n", _("Configuration:")); }

void getQbxConfiguration(int port, const char* token, const char* apiVersion) {
  writeQbxConfigurationHeading();
  getQbxConfigurationNotifications(port, token, apiVersion);
  // The jobs block follows the notifications here.
  getQbxConfigurationDestinations(port, token, apiVersion);
}
