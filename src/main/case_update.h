// The support case update: an access token from the token URL of the connector
// configuration file, then the case update posted to the instance the token answer names.
#pragma once

#include <cstddef>
#include <string>

class JsonDocument;

// The three texts of the update and the request bodies are composed in buffers of this size.
constexpr size_t CASE_TEXT_SIZE = 2048;
// The Authorization line holds at most this many characters minus one.
constexpr size_t AUTHORIZATION_SIZE = 256;

// Records the upload of work::ftpArchiveFileName in case work::ftpCaseNumber; serverUrl is
// the chosen server's url from the klv_config file. Returns after a completed update;
// every failure ends the process with exit status 1.
void updateSalesforceCase(const char* serverUrl);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX".
std::string formEncode(const char* value);

// The token request body, every value form-encoded.
std::string tokenRequestBody(const char* grantType, const char* clientId,
                             const char* clientSecret, const char* userName,
                             const char* password);

// The three texts of the case update, each cut to CASE_TEXT_SIZE - 1 characters.
std::string caseDescription(const char* archiveName, const char* region, const char* serverUrl,
                            const char* caseNumber);
std::string caseSystemBlock(JsonDocument& settings);
std::string caseInstalledBlock(JsonDocument& settings);
