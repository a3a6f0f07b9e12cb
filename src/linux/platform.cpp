#include "linux/platform.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"

int initialize(const char* programPath) {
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
