// The hashing mode: the digest of one file, or of each matching entry of a folder.
#pragma once

#include "crypto/crypto.h"

// Hashes work::hashPathname; a path without a star that does not exist ends the
// program with exit status 1.
void hashPathname(crypto_type_t type);
// Prints "digest  path" when the digest succeeds; flushes standard output either way.
void hashFile(crypto_type_t type, const char* path);
