#include "main/hashing.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/globals.h"
#include "base/nls.h"
#include "collect/wildcard.h"

void hashFile(crypto_type_t type, const char* path) {
  char digest[65] = {0};
  const crypto_type_t selector = type == CRYPTO_TYPE_SHA256 ? CRYPTO_TYPE_SHA256
                                 : type == CRYPTO_TYPE_SHA1 ? CRYPTO_TYPE_SHA1
                                                            : CRYPTO_TYPE_MD5;
  Crypto crypto;
  if (crypto.computeHash(selector, path, digest) == 0) printf("%s  %s\n", digest, path);
  fflush(stdout);
}

void hashPathname(crypto_type_t type) {
  const char* typed = work::hashPathname != nullptr ? work::hashPathname : "";
  std::string path = typed;
  // A trailing slash means every entry of that folder.
  if (!path.empty() && path.back() == '/') path += '*';

  if (path.find('*') == std::string::npos) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
      fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME, _("file does not exist"));
      exit(1);
    }
    hashFile(type, typed);
    return;
  }

  // A star only in a folder component leaves a last component without one: no match.
  std::vector<std::string> matches;
  expandWildcard(path.c_str(), matches);
  for (const std::string& match : matches) hashFile(type, match.c_str());
}
