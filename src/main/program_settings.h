// Settings of the program itself, read from etc/klv_site.json beside the executable.
#pragma once

#define KLV_SITE_FILE "./etc/klv_site.json"
// Used when the site file or its key is missing.
#define KLV_DEFAULT_SUPPORT_ARTICLE "https://support.corvane.com/s/article/klv-upload-diagnostics"

// The address of the maker's article on uploading diagnostics to a support case.
const char* supportArticleAddress();
