// The "Configuration:" part of the backup product's section: its heading, the shared failure
// line of its blocks and the blocks in their order.
#include "base/nls.h"
#include "linux/section.h"
#include "qbx/blocks.h"
#include "qbx/jobs.h"

namespace qbx {

void writeConfigurationFailure() {
  survey::report("    %s - %s\n\n", _("failed to retrieve data"),
                 _("refer to the klv_errors.log for details"));
}

}  // namespace qbx

void getQbxConfiguration(int port, const char* token, const char* apiVersion) {
  survey::report("%-20s\n", _("Configuration:"));
  getQbxConfigurationNotifications(port, token, apiVersion);
  getQbxConfigurationJobs(port, token, apiVersion);
  getQbxConfigurationDestinations(port, token, apiVersion);
}
