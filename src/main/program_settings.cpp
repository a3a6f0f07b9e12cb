#include "main/program_settings.h"

#include <string>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "functions/trusted_file.h"
#include "jsonparser/json_document.h"

namespace {
// Far more than the few settings of the program need.
constexpr size_t SITE_FILE_LIMIT = 65536;
}  // namespace

const char* supportArticleAddress() {
  static std::string address;
  if (address.empty()) {
    // The address is shown to the administrator as where to go next, so a file that
    // someone else could have written is not used.
    std::string text, reason;
    JsonDocument site;
    const std::string path = work::programFile(KLV_SITE_FILE);
    switch (trusted::readFile(path.c_str(), false, SITE_FILE_LIMIT, text, reason)) {
      case trusted::Result::TRUSTED:
        if (site.loadDocument(text.c_str(), text.size()) == 0)
          address = site.getValue<char*>("support_article_url");
        break;
      case trusted::Result::MISSING:
        break;
      case trusted::Result::REFUSED:
        trusted::logRefused("src/main", __LINE__, STATUS_WARNING, path.c_str(), reason);
        break;
    }
    if (address.empty()) address = KLV_DEFAULT_SUPPORT_ARTICLE;
  }
  return address.c_str();
}
