// The section of the management agent: the common product steps alone.
#pragma once

void enumerateOvermoor();
