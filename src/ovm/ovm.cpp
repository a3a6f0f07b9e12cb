#include "ovm/ovm.h"

#include "base/nls.h"
#include "collect/product_section.h"

namespace {

// Package and daemon share one name.
const product::Product OVERMOOR = {
    N_("CORVANE OVERMOOR"),
    "products->ovm",
    "/opt/Corvane/overmoor-agent/bin/overmoor-agent",
    "overmoor-agent",
    "overmoor-agent",
    "/opt/Corvane/overmoor-agent",
    "ovm",
    "src/ovm",
};

}  // namespace

void enumerateOvermoor() { product::runProductSection(OVERMOOR); }
