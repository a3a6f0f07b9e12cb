// klv: the fixed calling order of a run.
#include "functions/children.h"
#include "linux/platform.h"
#include "main/cmdline.h"
#include "main/diagnostics.h"
#include "base/errorlog.h"
#include "base/globals.h"
#include "main/hashing.h"
#include "main/output_folder.h"
#include "main/settings.h"
#include "main/upload.h"

int main(int argc, char** argv) {
  children::handleInterruptions();
  if (initialize(argv[0]) != 0) return 1;
  // Help, version and argument faults exit in here, before createOutputFolder takes the lock and
  // empties the logs folder.
  parseCommandLine(argc, argv);
  checkPermissions();
  createOutputFolder();
  enableErrorLogging(false, argc, argv);

  // Hashing wins over the upload when both were asked for.
  if (work::options & (work::OPTION_HASH_SHA256 | work::OPTION_HASH_SHA1 | work::OPTION_HASH_MD5)) {
    // SHA-256 wins over SHA-1, SHA-1 over MD5.
    hashPathname(work::options & work::OPTION_HASH_SHA256 ? CRYPTO_TYPE_SHA256
                 : work::options & work::OPTION_HASH_SHA1 ? CRYPTO_TYPE_SHA1
                                                          : CRYPTO_TYPE_MD5);
  } else if (work::options & work::OPTION_UPLOAD_FTP) {
    uploadToFtp();
  } else {
    generateDiagnostics();
  }

  cleanup();
  // A file that could not be hashed sets runFailed without stopping the run, so the failure shows
  // here.
  return work::runFailed ? 1 : 0;
}
