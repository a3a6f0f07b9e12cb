// The blocks of the backup product's section that read the product's own view of itself:
// its REST parameters, the licence block, the "Configuration:" heading and the
// configuration blocks. Every block writes to the report log only, reaches the REST service
// through rest.h and never writes the admin token anywhere.
#pragma once

#include <cstddef>

namespace qbx {

// Module of the section's error-log entries.
constexpr const char* QBX_MODULE = "src/qbx";

// The product configuration file (the product's own; only read). A variable so that tests
// can point it elsewhere.
extern const char* productConfigFile;
constexpr int DEFAULT_REST_PORT = 13581;
constexpr size_t TOKEN_SIZE = 64;        // at most 63 characters kept
constexpr size_t API_VERSION_SIZE = 16;  // at most 15 characters kept

// The configuration blocks' failure line, four blanks in ("    %s - %s\n\n").
void writeConfigurationFailure();

}  // namespace qbx

// The REST port, the admin token and the API version. Both buffers are zeroed; what cannot
// be obtained stays as it was (the port) or empty. The caller sets the port to 0 first.
// A token with a control character is logged with the file's name and no request is made:
// not the version request, and none later (rest.h refuses a token that cannot stand in a
// header line).
void getQbxParameters(int& port, char* token, size_t tokenSize, char* apiVersion,
                      size_t apiVersionSize);

// "License:" with the licensee, status and type, then "Remote access:".
void getQbxLicensing(int port, const char* token, const char* apiVersion);

// "  Notification settings:": e-mail, text messages and, with e-mail on, the mail server.
void getQbxConfigurationNotifications(int port, const char* token, const char* apiVersion);
// "  Destinations:": one row per backup destination.
void getQbxConfigurationDestinations(int port, const char* token, const char* apiVersion);
// The heading "Configuration:", padded to 20 columns, and the configuration blocks in their
// order: notifications, jobs (qbx/jobs.h), destinations.
void getQbxConfiguration(int port, const char* token, const char* apiVersion);
