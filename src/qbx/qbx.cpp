#include "qbx/qbx.h"

#include "base/nls.h"
#include "collect/product_section.h"
#include "linux/probes.h"

namespace {

const product::Product QBX = {
    N_("CORVANE SENTREL QBX"),
    "products->qbx",
    "/opt/Corvane/qbx/bin/qbx_service",
    "qbx",
    "qbx_service",
    "/opt/Corvane/qbx",
    "qbx",
    "src/qbx",
};

constexpr const char* KERNEL_MODULE = "crvvsm";

}  // namespace

void enumerateQbx(bool threadsDump) {
  // The blocks run only for an installed product, in the order of the section. Values
  // that several blocks share (the REST parameters) live here, captured by the hooks.
  product::Hooks hooks;
  // hooks.afterPackage: the REST parameters, then the licence block.
  hooks.afterDaemonModule = [] {
    getKernelModule(KERNEL_MODULE);
    // Then the "Configuration:" heading and the notifications, jobs and destinations blocks.
  };
  // hooks.afterManifest: the dependency list, then the threads dump when threadsDump is set.
  static_cast<void>(threadsDump);
  product::runProductSection(QBX, hooks);
}
