#include "qbx/qbx.h"

#include <cstring>

#include "base/nls.h"
#include "collect/product_section.h"
#include "linux/probes.h"
#include "qbx/blocks.h"
#include "qbx/side_files.h"

namespace {

const product::Product QBX = {
    N_("CORVANE SENTREL QBX"),
    "products->qbx",
    "/opt/Corvane/qbx/bin/qbx_service",
    "qbx",
    "qbx_service",
    "/opt/Corvane/qbx",
    "qbx",
    qbx::QBX_MODULE,
};

constexpr const char* KERNEL_MODULE = "crvvsm";

}  // namespace

void enumerateQbx(bool threadsDump) {
  // The blocks run only for an installed product, in the order of the section. Values
  // that several blocks share (the REST parameters) live here, captured by the hooks.
  int port = 0;
  char token[qbx::TOKEN_SIZE] = {};
  char apiVersion[qbx::API_VERSION_SIZE] = {};
  product::Hooks hooks;
  hooks.afterPackage = [&] {
    port = 0;
    getQbxParameters(port, token, sizeof token, apiVersion, sizeof apiVersion);
    getQbxLicensing(port, token, apiVersion);
  };
  hooks.afterDaemonModule = [&] {
    getKernelModule(KERNEL_MODULE);
    // The "Configuration:" heading and the notifications, jobs and destinations blocks.
    getQbxConfiguration(port, token, apiVersion);
  };
  hooks.afterManifest = [&] {
    generateDependencyList();
    if (threadsDump) generateQbxThreadDump(port, token);
  };
  product::runProductSection(QBX, hooks);
  // The token leaves no copy behind on the stack.
  explicit_bzero(token, sizeof token);
}
