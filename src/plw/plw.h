// The section of the service product: the common product steps alone.
#pragma once

void enumeratePellworth();
