// The backup product's jobs block: every backup job as a settings sheet (state, destination,
// codes, volumes, schedule rules, scripts, images, retention), read from the system, volume,
// destination and backup resources of the product's REST service.
#pragma once

#include "jsonparser/json_document.h"
#include "qbx/blocks.h"

namespace qbx {

// Code tables: the text of a code, or null when the table has none (the code is then written
// as a number). Codes are looked up, never used as an index.
const char* compressionText(int code);
const char* encryptionText(int code);
const char* volumeSchemeText(int code);
const char* scheduleTypeText(int code);

// The block's lines after the "Jobs:" heading, from the three parsed documents.
void writeJobs(JsonDocument& volumes, JsonDocument& destinations, JsonDocument& backup);
// One job j of the backup document, from its "Job:" line to its closing empty line.
void writeJob(JsonDocument& volumes, JsonDocument& destinations, JsonDocument& backup, int j);
// The schedule rules of job j: each rule's line, day grid, time lines and repeat line or month
// grid, each rule closed by an empty line; nothing for a job without rules.
void writeJobSchedules(JsonDocument& backup, int j);

}  // namespace qbx

// The jobs block: "Jobs:", then the jobs, or the failure line when one of the four resources
// cannot be fetched or parsed (the first failure ends the block).
void getQbxConfigurationJobs(int port, const char* token, const char* apiVersion);
