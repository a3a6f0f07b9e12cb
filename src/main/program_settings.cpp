#include "main/program_settings.h"

#include <string>
#include <sys/stat.h>

#include "jsonparser/json_document.h"

const char* supportArticleAddress() {
  static std::string address;
  if (address.empty()) {
    struct stat info;
    JsonDocument site;
    if (stat(KLV_SITE_FILE, &info) == 0 && site.loadDocument(KLV_SITE_FILE) == 0)
      address = site.getValue<char*>("support_article_url");
    if (address.empty()) address = KLV_DEFAULT_SUPPORT_ARTICLE;
  }
  return address.c_str();
}
