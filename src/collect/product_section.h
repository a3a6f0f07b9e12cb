// The steps every product section takes, driven by one row of the product table: the
// installation test, the package, the daemon and its program file, the entry under
// "products" in the settings document and the application manifest. The backup product's
// section adds its own blocks through the hooks, at three fixed places.
#pragma once

#include <functional>

namespace product {

// One product, every text exactly as the report, the settings and the manifest want it.
struct Product {
  const char* title;        // section title, marked with N_(): translated in the banner only
  const char* entry;        // settings entry, "products-><x>"
  const char* programFile;  // installation test and daemon-module block
  const char* package;      // package probe
  const char* daemon;       // daemon line and daemon-module block
  const char* folder;       // product folder handed to the manifest processing
  const char* application;  // manifest application name (short name of the product)
  const char* module;       // module of the section's error-log entries, "src/<x>"
};

// Blocks of a product's own, run only for an installed product. An empty hook is skipped.
struct Hooks {
  std::function<void()> afterPackage;       // after the Package line, before the daemon line
  std::function<void()> afterDaemonModule;  // after the daemon-module block, before the manifest
  std::function<void()> afterManifest;      // after the manifest, before the completed entry
};

// The whole section of one product, from its commenced to its completed entry.
void runProductSection(const Product& product, const Hooks& hooks = Hooks());

}  // namespace product
