#include "plw/plw.h"

#include "base/nls.h"
#include "collect/product_section.h"

namespace {

// Its product folder lies under /var/opt, the others' under /opt.
const product::Product PELLWORTH = {
    N_("CORVANE PELLWORTH"),
    "products->plw",
    "/opt/Corvane/pellworth/bin/pellworthd",
    "pellworth",
    "pellworthd",
    "/var/opt/Corvane/pellworth",
    "plw",
    "src/plw",
};

}  // namespace

void enumeratePellworth() { product::runProductSection(PELLWORTH); }
