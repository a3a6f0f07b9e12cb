#include "collect/manifest.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "functions/strings.h"
#include "functions/trusted_file.h"
#include "jsonparser/json_document.h"
#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "collect/spawn.h"
#include "collect/wildcard.h"

namespace {

constexpr const char* ROOT_MEMBER = "Linux";
constexpr size_t PLACEHOLDER_MAX = 255;  // a placeholder, both percent signs included
constexpr size_t VALUE_SIZE = 256;       // a value put in, with its terminator
constexpr size_t COMMAND_SIZE = 8192;
// Far more than any manifest needs; a larger file is refused rather than read whole.
constexpr size_t MANIFEST_LIMIT = 16 * 1024 * 1024;
constexpr const char* REDIRECTION = " 2>&1";
// Stands for an unset variable: no percent sign, and no path that exists.
constexpr const char* UNSET_VALUE = "(null)";

void placeholderValue(const std::string& name, const char* productFolder, char* value) {
  const char* found = nullptr;
  if (name == "HOME") {
    if (const char* user = getenv("SUDO_USER")) {
      snprintf(value, VALUE_SIZE, "/home/%s", user);
      return;
    }
    found = getenv("HOME");
  } else if (name == "INSTALL") {
    found = productFolder;
  } else {
    found = getenv(name.c_str());
  }
  snprintf(value, VALUE_SIZE, "%s", found ? found : UNSET_VALUE);
}

// Expands the placeholders of text in place. False when a value did not fit and
// the text was cut, also when a later, shorter value brought it back under the
// limit. folderUsed, when given, tells whether the product folder was put in.
bool expandPlaceholders(char* text, unsigned long size, const char* productFolder,
                        bool* folderUsed = nullptr) {
  if (text == nullptr || size == 0) return true;
  // Each expansion of a text without percent signs in its values removes two of
  // them, so a text needs fewer rounds than half its size; values that bring
  // placeholders back are bounded by the same count.
  unsigned long rounds = size / 2 + 1;
  std::set<std::string> expanded;
  size_t from = 0;
  bool whole = true;
  while (rounds > 0) {
    char* first = strchr(text + from, '%');
    if (first == nullptr) break;
    char* second = strchr(first + 1, '%');
    if (second == nullptr) break;

    size_t span = static_cast<size_t>(second - first) + 1;
    if (span > PLACEHOLDER_MAX) {
      // Too long for a placeholder: the first percent sign is an ordinary
      // character, and the second may open the next placeholder.
      from = static_cast<size_t>(second - text);
      continue;
    }
    std::string placeholder(first, span);
    if (expanded.count(placeholder)) {
      from = static_cast<size_t>(second - text) + 1;
      continue;
    }

    char value[VALUE_SIZE] = {0};
    const std::string name = placeholder.substr(1, span - 2);
    if (folderUsed != nullptr && name == "INSTALL") *folderUsed = true;
    placeholderValue(name, productFolder, value);
    size_t occurrences = 0;
    for (const char* at = text; (at = strstr(at, placeholder.c_str())) != nullptr; at += span)
      ++occurrences;
    size_t wanted = strlen(text) - occurrences * span + occurrences * strlen(value);
    size_t length = str_replace(text, size, placeholder.c_str(), value);
    if (length == 0 && text[0] != '\0') return false;  // the working area failed (logged)
    if (length != wanted) whole = false;
    expanded.insert(placeholder);
    from = 0;
    --rounds;
  }
  return whole;
}

// productFolder is null when the folder may not be used: an entry that names it is passed
// over.
bool runCommand(JsonDocument& manifest, int index, const char* productFolder) {
  char expression[256];
  snprintf(expression, sizeof expression, "%s->archive->commands[%d]->command", ROOT_MEMBER, index);
  const char* text = manifest.getValue<char*>(expression);

  // A shell command cut short is another command: one that does not fit whole,
  // with its redirection, is refused rather than cut.
  char command[COMMAND_SIZE] = {0};
  bool fits = strlen(text) < COMMAND_SIZE;
  if (fits) {
    snprintf(command, sizeof command, "%s", text);
    bool folderUsed = false;
    fits = expandPlaceholders(command, sizeof command, productFolder, &folderUsed);
    if (folderUsed && productFolder == nullptr) return false;
    if (fits && strstr(command, "2>&1") == nullptr) {
      fits = strlen(command) + strlen(REDIRECTION) < COMMAND_SIZE;
      if (fits) strcat(command, REDIRECTION);
    }
  }
  if (!fits) {
    logError("src/main", __LINE__, STATUS_ERROR,
             "command does not fit in %zu bytes with its redirection and is not run: %s",
             COMMAND_SIZE, text);
    return false;
  }

  snprintf(expression, sizeof expression, "%s->archive->commands[%d]->file", ROOT_MEMBER, index);
  char file[work::PATH_SIZE] = {0};
  snprintf(file, sizeof file, "%s", manifest.getValue<char*>(expression));
  // A leading "./" (or ".\\") stands for the output folder; the result is cut at
  // 4095 characters like the path it came from.
  char output[work::PATH_SIZE] = {0};
  const char* separator = nullptr;
  if (strncmp(file, "./", 2) == 0) separator = "/";
  if (strncmp(file, ".\\", 2) == 0) separator = "\\";
  int written = separator != nullptr ? snprintf(output, sizeof output, "%s%s%s",
                                                work::outputFolder, separator, file + 2)
                                     : snprintf(output, sizeof output, "%s", file);
  if (written < 0) output[0] = '\0';

  snprintf(expression, sizeof expression, "%s->archive->commands[%d]->mode", ROOT_MEMBER, index);
  char mode[4] = {0};
  strncpy(mode, manifest.getValue<char*>(expression), sizeof mode - 1);

  if (spawnProgram(command, output, mode) != 0) return false;
  work::archiveList.push_back(output);
  return true;
}

// Array sizes are 64-bit; element indices are formatted as int.
int elementCount(JsonDocument& manifest, const char* format) {
  char expression[256];
  snprintf(expression, sizeof expression, format, ROOT_MEMBER);
  int64_t count = manifest.getArraySize(expression);
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

}  // namespace

void sanitiseFileName(char* text, unsigned long size, const char* productFolder) {
  expandPlaceholders(text, size, productFolder);
}

void processManifestFile(const char* entry, const char* productFolder) {
  char text[work::PATH_SIZE] = {0};
  snprintf(text, sizeof text, "%s", entry);
  bool folderUsed = false;
  expandPlaceholders(text, sizeof text, productFolder, &folderUsed);
  if (folderUsed && productFolder == nullptr) return;
  if (strchr(text, '*') == nullptr) {
    work::archiveList.push_back(text);
    return;
  }
  std::vector<std::string> matches;
  expandWildcard(text, matches);
  work::archiveList.insert(work::archiveList.end(), matches.begin(), matches.end());
}

int processManifest(const char* productFolder, const char* name) {
  // A product folder that someone else replaced by a link (to "/", say) would bring any
  // part of the host into the archive, and so would one below a folder that another user
  // owns or may write: they could swap the product folder for such a link between this
  // check and the archiving minutes later. Neither its manifest nor any entry that names
  // the folder is used; the entries that do not name it are gathered as usual. The product
  // folder itself may belong to the product's service user.
  const trusted::Refusal refusal =
      trusted::checkWay(productFolder, trusted::Folders::ABOVE_LAST);
  if (refusal) logError("src/main", __LINE__, STATUS_WARNING, "%s", refusal.message().c_str());
  const char* folder = refusal ? nullptr : productFolder;

  // The commands of a manifest run as root: a manifest that someone else could have
  // written (a product folder under /var/opt, say) is passed over for the next place.
  char paths[2][work::PATH_SIZE] = {{0}};
  snprintf(paths[0], sizeof paths[0], "%s/klv_manifest.json", productFolder);
  const std::string fallback = "./var/" + std::string(name) + "/klv_manifest.json";
  snprintf(paths[1], sizeof paths[1], "%s", work::programFile(fallback.c_str()).c_str());
  std::string text;
  bool found = false;
  for (const char* path : paths) {
    if (folder == nullptr && path == paths[0]) continue;
    std::string reason;
    trusted::Result result = trusted::readFile(path, false, MANIFEST_LIMIT, text, reason);
    if (result == trusted::Result::TRUSTED) {
      found = true;
      break;
    }
    if (result == trusted::Result::REFUSED)
      trusted::logRefused("src/main", __LINE__, STATUS_WARNING, path, reason);
  }
  if (!found) {
    logError("src/main", __LINE__, STATUS_WARNING, "%s",
             _("no application manifests found no log gathering will occur"));
    return -1;
  }

  // A manifest found but not loaded does not lead on to the next place.
  JsonDocument manifest;
  if (manifest.loadDocument(text.c_str(), text.size()) != 0) return -1;

  // Every file entry is queued before the first command runs.
  int files = elementCount(manifest, "%s->archive->files[]");
  for (int i = 0; i < files; ++i) {
    char expression[256];
    snprintf(expression, sizeof expression, "%s->archive->files[%d]", ROOT_MEMBER, i);
    processManifestFile(manifest.getValue<char*>(expression), folder);
  }

  int commands = elementCount(manifest, "%s->archive->commands[]");
  for (int i = 0; i < commands; ++i) runCommand(manifest, i, folder);
  return 0;
}
