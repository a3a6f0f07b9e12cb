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
    work::programFolder = ".";
  } else {
    // Found on PATH: the working folder is the caller's, which may belong to anyone, so
    // the program's own files are taken from the folder of the running executable, and
    // the caller's relative paths keep resolving against the caller's folder.
    char executable[work::PATH_SIZE] = {0};
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof executable) return -1;
    const char* last = strrchr(executable, '/');
    if (last == nullptr) return -1;
    work::programFolder =
        last == executable ? "/" : std::string(executable, static_cast<size_t>(last - executable));
  }

  setlocale(LC_ALL, "");
  // A locale name with a slash could make gettext climb out of the catalogue folder to a
  // catalogue anyone wrote, whose translations are printf formats; such a run goes on in
  // the untranslated texts (the C messages locale makes gettext pass LANGUAGE over too).
  static const char* const choosers[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* variable : choosers) {
    const char* value = getenv(variable);
    if (value != nullptr && strchr(value, '/') != nullptr) {
      setlocale(LC_MESSAGES, "C");
      break;
    }
  }
  bindtextdomain("klv", work::programFile("./locale").c_str());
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
