#include "linux/platform.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"

int initialize(const char* programPath) {
  // The upload mode decrypts the case update's credentials and the diagnostics read the
  // backup product's admin token: no core file may hold them, and no other process of the
  // same user may read this one's memory. Set before anything is read, for every run mode;
  // a program klv starts is dumpable again after its exec, but gets no core file either.
  const struct rlimit noCore = {0, 0};
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) return -1;

  const char* slash = programPath ? strrchr(programPath, '/') : nullptr;
  if (slash != nullptr) {
    size_t length = static_cast<size_t>(slash - programPath);
    char folder[work::PATH_SIZE] = {0};
    if (length >= sizeof folder) return -1;
    memcpy(folder, programPath, length);
    // "/klv" lives in the root folder: its folder part is empty.
    if (length == 0) folder[0] = '/';
    if (chdir(folder) != 0) return -1;
  }

  setlocale(LC_ALL, "");
  bindtextdomain("klv", "./locale");
  bind_textdomain_codeset("klv", "UTF-8");
  textdomain("klv");

  const struct lconv* conventions = localeconv();
  work::thousandsSeparator =
      (conventions && conventions->thousands_sep && conventions->thousands_sep[0]) ? ',' : 0;
  return 0;
}

void checkPermissions() {
  if (geteuid() != 0) {
    fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME,
            _("you need to be root or invoke with sudo to run this application"));
    exit(1);
  }
}

void getDirectoryList(const char* path, std::vector<std::string>& names) {
  names.clear();
  DIR* folder = opendir(path);
  if (folder == nullptr) {
    logError("src/linux", __LINE__, STATUS_ERROR, "Invalid Handle for file %s\n", path);
    return;
  }
  while (struct dirent* entry = readdir(folder)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(folder);
}
