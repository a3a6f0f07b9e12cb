// The section of the backup product: the common product steps with the backup product's
// row, and its own blocks (kernel module, licence and configuration read from its REST
// service, dependency list, threads dump) at the three places the common steps leave.
#pragma once

// threadsDump: also write the threads dump (--qbx-threads); no effect when not installed.
void enumerateQbx(bool threadsDump);
