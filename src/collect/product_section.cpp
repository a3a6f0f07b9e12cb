#include "collect/product_section.h"

#include <sys/stat.h>

#include <string>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "collect/manifest.h"
#include "jsonparser/json_document.h"
#include "linux/host.h"
#include "linux/probes.h"
#include "linux/section.h"

namespace product {

namespace {

std::string member(const Product& product, const char* name) {
  return std::string(product.entry) + "->" + name;
}

void run(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

void runProductSection(const Product& product, const Hooks& hooks) {
  survey::logSectionCommenced(product.title, product.module);
  // An entry left by an earlier run keeps its members and their places; installed and
  // package are written over in place.
  survey::makeSureOfSettingsObject(product.entry, product.module);
  survey::writeBanner(product.title, true);

  // Any kind of file at the program path counts: a folder or a link to one as well.
  struct stat info;
  if (host::current().statPath(product.programFile, &info) != 0) {
    survey::writeRow(_("Installed:"), _("no"), true);
    work::settings.setValue<bool>(member(product, "installed").c_str(), JSON_TYPE_BOOLEAN, false);
    work::settings.setValue<void*>(member(product, "package").c_str(), JSON_TYPE_NULL, nullptr);
    survey::logSectionCompleted(product.title, product.module);
    return;
  }

  survey::writeRow(_("Installed:"), _("yes"), true);
  work::settings.setValue<bool>(member(product, "installed").c_str(), JSON_TYPE_BOOLEAN, true);

  const std::string package = getDaemonPackage(product.package);
  survey::report("%-20s  %s", _("Package:"), package.c_str());
  // The package text brings its own line break; the line ends also without one.
  if (package.empty() || package.back() != '\n') survey::report("\n");
  work::settings.setValue<char const*>(member(product, "package").c_str(), JSON_TYPE_STRING,
                                       package.c_str());

  run(hooks.afterPackage);
  getDaemon(product.daemon);
  getDaemonModule(product.daemon, product.programFile);
  run(hooks.afterDaemonModule);
  // The manifest processing reports its own warnings and failures.
  processManifest(product.folder, product.application);
  run(hooks.afterManifest);

  survey::logSectionCompleted(product.title, product.module);
}

}  // namespace product
