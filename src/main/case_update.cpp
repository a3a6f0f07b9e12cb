/*
 * Tells the support service about an uploaded archive in two POST requests that depend on each
 * other: a form-encoded one trades the connector credentials for a token, and a JSON one carries
 * that token with three texts about the upload and the host. Both answers land in the same buffer,
 * so the first must be parsed and its values used before the second request starts. The text
 * builders do no transfers themselves; two of them read the settings object, which must be filled
 * by then. A failed step ends the process rather than returning, so code after a check can rely on
 * it having passed.
 */
#include "main/case_update.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "functions/strings.h"
#include "functions/transfer.h"
#include "jsonparser/json_document.h"
#include "main/connector.h"
#include "main/upload.h"

namespace {

constexpr size_t RESPONSE_SIZE = 2048;
constexpr size_t URL_SIZE = 1024;
constexpr const char* SECURE_SCHEME = "https://";

// Every connector value, the request body that carries them and the token answer are
// wiped when the update ends.
struct Secrets {
  char tokenUrl[TOKEN_URL_SIZE] = {0};
  char grantType[CONNECTOR_VALUE_SIZE] = {0};
  char clientId[CONNECTOR_VALUE_SIZE] = {0};
  char clientSecret[CONNECTOR_VALUE_SIZE] = {0};
  char userName[CONNECTOR_VALUE_SIZE] = {0};
  char password[CONNECTOR_VALUE_SIZE] = {0};
  // Receives the token answer first and the case answer later.
  char answer[RESPONSE_SIZE] = {0};
  char authorization[AUTHORIZATION_SIZE] = {0};
  // OPENSSL_cleanse is used because the compiler may drop a plain memset on an object that is
  // about to disappear. It overwrites the object as raw bytes, so the members must stay plain
  // arrays: a std::string added here would have its internals zeroed before its own destructor
  // ran.
  ~Secrets() { OPENSSL_cleanse(this, sizeof *this); }
};

bool secure(const char* url) { return strncmp(url, SECURE_SCHEME, strlen(SECURE_SCHEME)) == 0; }

// The format must take exactly two strings, label then value. One call adds at most 2047
// characters, while the text as a whole can grow past that, which is why the block builders finish
// with cut().
void appendLine(std::string& text, const char* format, const char* label, const char* value) {
  char line[CASE_TEXT_SIZE] = {0};
  snprintf(line, sizeof line, format, label, value);
  text += line;
}

std::string cut(std::string text) {
  if (text.size() > CASE_TEXT_SIZE - 1) text.resize(CASE_TEXT_SIZE - 1);
  return text;
}

// The failure line of the token request; its cause is in the error log.
[[noreturn]] void failToAuthenticate() {
  // Serves two cases: a token request that failed, and a token answer whose members are unfit for
  // a header line.
  char line[CASE_TEXT_SIZE] = {0};
  snprintf(line, sizeof line, "%s: %s", _("failed to authenticate with the Corvane Support system"),
           _("refer to the klv_errors.log for details"));
  failWith(line);
}

}  // namespace

std::string formEncode(const char* value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  // Bytes are read as unsigned: with a signed char, a byte from 0x80 up would give a negative
  // index into the digits table. In UTF-8, "é" is the bytes C3 A9 and becomes "%C3%A9".
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p != 0; ++p) {
    const unsigned char c = *p;
    // Explicit ASCII ranges keep the result independent of the locale, which isalnum would not.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      encoded += static_cast<char>(c);
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      // The high half of the byte comes first: "&" is 0x26, which gives digits 2 and 6, so "%26".
      encoded += digits[c >> 4];
      encoded += digits[c & 0xf];
    }
  }
  return encoded;
}

std::string tokenRequestBody(const char* grantType, const char* clientId,
                             const char* clientSecret, const char* userName,
                             const char* password) {
  // Built to the length it needs: the connector values bound it, and a cut body would send
  // a wrong credential.
  std::string body = "grant_type=" + formEncode(grantType);
  // The separators are literals and the values are encoded, so a password such as "a&b=c" travels
  // as "a%26b%3Dc" and cannot start a parameter of its own.
  body += "&client_id=" + formEncode(clientId);
  body += "&client_secret=" + formEncode(clientSecret);
  body += "&username=" + formEncode(userName);
  body += "&password=" + formEncode(password);
  body += "&scope=";
  return body;
}

std::string caseDescription(const char* archiveName, const char* region, const char* serverUrl,
                            const char* caseNumber) {
  char text[CASE_TEXT_SIZE] = {0};
  snprintf(text, sizeof text,
           _("klv archive file %s was uploaded to the %s FTP server.\n\nDownload URL: %s/%s_%s"),
           archiveName, region, serverUrl, caseNumber, archiveName);
  // The download URL always names the plain scheme.
  str_replace(text, sizeof text, "ftps://", "ftp://");
  return text;
}

std::string caseSystemBlock(JsonDocument& settings) {
  std::string text;
  // Labels are padded to 20 columns and followed by a blank, so values start in column 22 as long
  // as the label is no longer than that.
  appendLine(text, "%-20s %s\n", _("Operating system:"),
             settings.getValue<char*>("system->operating_system"));
  appendLine(text, "%-20s %s\n", _("Version:"), settings.getValue<char*>("system->version"));
  appendLine(text, "%-20s %s\n", _("Kernel:"), settings.getValue<char*>("system->kernel"));
  appendLine(text, "%-20s %s\n\n", _("Platform:"), settings.getValue<char*>("system->platform"));
  return cut(text);
}

std::string caseInstalledBlock(JsonDocument& settings) {
  struct Product {
    // A null heading continues the group above, and a null key marks a row that is a heading
    // without a product. Headings are only marked for translation here and are translated when
    // they are written out.
    const char* heading;
    const char* name;
    const char* key;
  };
  // Products by group; a group without products shows its heading alone.
  static const Product groups[] = {
      {N_("BACKUP:"), "Sentrel QBX for Linux", "qbx"},
      {nullptr, "Corvane Pellworth for Linux", "plw"},
      {N_("CLOUD:"), nullptr, nullptr},
      {N_("MANAGE:"), "Overmoor endpoint", "ovm"},
      {N_("RECOVERY:"), nullptr, nullptr},
      {N_("REPLICATE:"), nullptr, nullptr},
  };
  std::string text;
  char path[128];
  for (const Product& entry : groups) {
    if (entry.heading != nullptr) {
      // Puts a blank line between groups but not before the first.
      if (!text.empty()) text += "\n";
      text += _(entry.heading);
      text += "\n";
    }
    if (entry.key == nullptr) continue;
    // With the key "qbx" this gives "products->qbx->installed", 24 characters; a much longer key
    // would need a larger path buffer.
    snprintf(path, sizeof path, "products->%s->installed", entry.key);
    if (!settings.getValue<bool>(path)) continue;
    snprintf(path, sizeof path, "products->%s->package", entry.key);
    appendLine(text, "    %s %s\n", entry.name, settings.getValue<char*>(path));
  }
  if (!text.empty()) text += "\n";
  return cut(text);
}

void updateSalesforceCase(const char* serverUrl) {
  // Unset values become empty strings, because they are passed to "%s" below.
  const char* caseNumber = work::ftpCaseNumber != nullptr ? work::ftpCaseNumber : "";
  const char* region = work::ftpRegion != nullptr ? work::ftpRegion : "";
  const char* archive = work::ftpArchiveFileName != nullptr ? work::ftpArchiveFileName : "";
  const bool verbose = (work::options & work::OPTION_VERBOSE) != 0;

  printf(_("%s: commencing update of case number %s in the Corvane Support system\n"),
         KLV_SHORT_NAME, caseNumber);
  // Shows the line before the transfers start, even when standard output is a pipe and therefore
  // buffered.
  fflush(stdout);

  Secrets secrets;
  if (getConnectorDetails(secrets.tokenUrl, secrets.grantType, secrets.clientId,
                          secrets.clientSecret, secrets.userName, secrets.password) != 0)
    failWith(_("failed to update the case in the Corvane Support system"));

  // The password and the bearer token never travel in clear.
  if (!secure(secrets.tokenUrl))
    failWith(_("the token URL of the connector configuration file does not begin with "
               "https:// - nothing was sent"));

  WipedString form;
  form.text = tokenRequestBody(secrets.grantType, secrets.clientId, secrets.clientSecret,
                                  secrets.userName, secrets.password);
  std::vector<std::string> headers = {"Content-Type: application/x-www-form-urlencoded"};
  // Declared outside the block so that the result outlives the guard, which must end before the
  // case request is made.
  bool authenticated = false;
  {
    // Only this answer holds the access token: the case answer's body is logged as usual.
    ScopedSecretAnswers tokenAnswer;
    // The body always begins with "grant_type=", so taking the address of its first character is
    // valid.
    authenticated = executeCurl(secrets.tokenUrl, TRANSFER_POST, 0, headers, &form.text[0],
                                secrets.answer, sizeof secrets.answer, true, verbose, 0, nullptr,
                                nullptr);
  }
  if (!authenticated) failToAuthenticate();

  JsonDocument token;
  if (token.loadDocument(secrets.answer, strlen(secrets.answer)) != 0)
    failWith(_("failed to load the returned JSON document"));

  const char* tokenType = token.getValue<char*>("token_type");
  const char* accessToken = token.getValue<char*>("access_token");
  // A line break in either would end the Authorization line and add lines of the token
  // server's choosing to the case request. The value itself is a secret: only its name is
  // logged.
  const struct {
    const char* name;
    const char* value;
  } members[] = {{"token_type", tokenType}, {"access_token", accessToken}};
  for (const auto& member : members) {
    if (fitsHeaderLine(member.value)) continue;
    logError("src/main", __LINE__, STATUS_ERROR,
             _("the %s of the token answer holds a control character - nothing more was sent"),
             member.name);
    failToAuthenticate();
  }
  // snprintf returns the length the whole line needs, so a result of 256 or more means it was cut,
  // and a cut token would be a wrong credential. With the type "Bearer" the fixed part takes 22
  // characters, leaving 233 for the token.
  const int written = snprintf(secrets.authorization, sizeof secrets.authorization,
                               "Authorization: %s %s", tokenType, accessToken);
  if (written < 0 || static_cast<size_t>(written) >= sizeof secrets.authorization)
    failWith(_("the access token of the Corvane Support system is too long - nothing was sent"));
  const char* instance = token.getValue<char*>("instance_url");
  // This address comes from the server's answer, not from the configuration, and the bearer token
  // is about to be sent to it, so it gets the same check as the token URL.
  if (!secure(instance))
    failWith(_("the instance URL of the Corvane Support system does not begin with https:// - "
               "nothing was sent"));
  // Replaces the whole list, so the form content type of the token request is not sent along with
  // the JSON body.
  headers = {secrets.authorization, "Content-Type: application/json"};
  char url[URL_SIZE] = {0};
  snprintf(url, sizeof url, "%s/services/apexrest/case/klv/v1/%s", instance, caseNumber);

  const char* archiveName = archiveBaseName(archive);
  const std::string description = caseDescription(archiveName, region, serverUrl, caseNumber);
  const std::string systemBlock = caseSystemBlock(work::settings);
  const std::string installedBlock = caseInstalledBlock(work::settings);

  JsonDocument request;
  if (request.createDocument(JSON_TYPE_OBJECT) != 0)
    failWith(_("failed to create a JSON document"));
  request.setValue<char const*>("case_number", JSON_TYPE_STRING, caseNumber);
  request.setValue<char const*>("description", JSON_TYPE_STRING, description.c_str());
  request.setValue<char const*>("system_block", JSON_TYPE_STRING, systemBlock.c_str());
  request.setValue<char const*>("installed_block", JSON_TYPE_STRING, installedBlock.c_str());
  // One byte more than the body may have, so that a body that would be cut shows.
  std::vector<char> body(CASE_TEXT_SIZE + 1, '\0');
  request.writeDocument(JSON_FORMAT_COMPACT, body.data(), body.size());
  // A body of 2047 bytes passes and one of 2048 is refused. The limit can be reached although each
  // text was cut on its own: the three share this one body with the member names, and JSON
  // escaping turns each line break into two characters.
  if (strlen(body.data()) > CASE_TEXT_SIZE - 1)
    failWith(_("the case update would be longer than 2047 bytes - nothing was sent"));

  // Without this, the rest of a longer token answer could remain behind a shorter case answer and
  // be parsed with it. The authorization line and the URL have already been built, so nothing
  // below needs the old contents.
  memset(secrets.answer, 0, sizeof secrets.answer);
  if (!executeCurl(url, TRANSFER_POST, 0, headers, body.data(), secrets.answer,
                   sizeof secrets.answer, true, verbose, 0, nullptr, nullptr)) {
    fprintf(stderr,
            _("%s: failed to update the case in the Corvane Support system : refer to the "
              "klv_errors.log for details\n"),
            KLV_SHORT_NAME);
    exit(1);
  }

  JsonDocument answer;
  if (answer.loadDocument(secrets.answer, strlen(secrets.answer)) != 0)
    failWith(_("failed to load the returned JSON document"));
  // A transfer that worked can still bring a refusal, so the update counts as done only when the
  // service reports status 0.
  const int status = answer.getValue<int>("status");
  if (status != 0) {
    // The service's text, escaped: a line break in it would forge an entry of its own.
    const std::string message = outsideText(answer.getValue<char*>("status->status_message"));
    logError("src/main", __LINE__, STATUS_ERROR, _("update of case number %s failed: %s"),
             caseNumber, message.c_str());
    fprintf(stderr, _("%s: update of case number %s failed: %s\n"), KLV_SHORT_NAME, caseNumber,
            message.c_str());
    exit(1);
  }
  // Composed once so that the log entry and the line on standard output carry the same text.
  char completed[CASE_TEXT_SIZE] = {0};
  snprintf(completed, sizeof completed, _("completed update of case number %s"), caseNumber);
  logError("src/main", __LINE__, STATUS_INFORMATION, "%s", completed);
  printf("%s: %s\n", KLV_SHORT_NAME, completed);
  fflush(stdout);
}
