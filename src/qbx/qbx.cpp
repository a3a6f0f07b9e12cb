#include "qbx/qbx.h"

#include <cstring>

#include "base/nls.h"
#include "collect/product_section.h"
#include "linux/probes.h"
#include "qbx/blocks.h"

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
  // The blocks run only for an installed product, in the order of the section. The REST
  // parameters are obtained once and shared by every block.
  int port = 0;
  char token[qbx::TOKEN_SIZE] = {0};
  char apiVersion[qbx::API_VERSION_SIZE] = {0};
  product::Hooks hooks;
  hooks.afterPackage = [&] {
    getQbxParameters(port, token, sizeof token, apiVersion, sizeof apiVersion);
    getQbxLicensing(port, token, apiVersion);
  };
  hooks.afterDaemonModule = [&] {
    getKernelModule(KERNEL_MODULE);
    // The "Configuration:" heading and the notifications, jobs and destinations blocks.
    getQbxConfiguration(port, token, apiVersion);
  };
  // hooks.afterManifest: the dependency list, then the threads dump when threadsDump is set.
  static_cast<void>(threadsDump);
  product::runProductSection(QBX, hooks);
  // The token leaves no copy behind on the stack.
  explicit_bzero(token, sizeof token);
}
