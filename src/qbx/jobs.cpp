#include "qbx/jobs.h"

#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "base/nls.h"
#include "functions/strings.h"
#include "linux/section.h"
#include "qbx/blocks.h"
#include "qbx/expression.h"
#include "qbx/rest.h"

using survey::report;

namespace qbx {

namespace {

// Field buffers: one byte more than the characters kept.
constexpr size_t NAME_SIZE = 256;
constexpr size_t NEXT_RUN_SIZE = 32;
constexpr size_t NEXT_RUN_KEPT = 19;
constexpr size_t LONG_TEXT_SIZE = 4096;
constexpr size_t SHORT_TEXT_SIZE = 64;
constexpr size_t FLAGS_SIZE = 256;

struct Code {
  int code;
  const char* text;
};

template <size_t N>
const char* lookUp(const Code (&table)[N], int code) {
  for (const Code& entry : table)
    if (entry.code == code) return _(entry.text);
  return nullptr;
}

const Code COMPRESSIONS[] = {{0, N_("none")}, {5, N_("Standard")}, {6, N_("Best")}};
const Code ENCRYPTIONS[] = {{0, N_("none")},
                            {2, N_("RC4 128-bit (fast)")},
                            {3, N_("AES 128-bit (more secure)")},
                            {4, N_("AES 256-bit (most secure)")}};
const Code VOLUME_SCHEMES[] = {{0, N_("all volumes")},
                               {1, N_("Operating System volumes")},
                               {2, N_("data volumes")},
                               {3, N_("custom")}};
const Code SCHEDULE_TYPES[] = {
    {1, N_("Full, Manual")}, {2, N_("Full")}, {3, N_("Mixed")}, {4, N_("Continuous")}};

// A text that may hold a URL with its password, cut to the characters of a long field. It
// is masked whole first: a cut inside a long password would leave no at sign behind it, and
// the masking would pass the password through.
std::string maskedAndCut(const char* text) {
  std::string masked = survey::maskCredentials(text);
  if (masked.size() > LONG_TEXT_SIZE - 1) masked.resize(LONG_TEXT_SIZE - 1);
  return masked;
}

// Code rows: the table's text, or the code as a number when the table has none.
void writeSettingCodeRow(const char* label, const char* text, int code) {
  if (text != nullptr) {
    report("        %-20s %s\n", label, text);
  } else {
    report("        %-20s %d\n", label, code);
  }
}

void writeItemCodeRow(const char* label, const char* text, int code) {
  if (text != nullptr) {
    report("          %-18s %s\n", label, text);
  } else {
    report("          %-18s %d\n", label, code);
  }
}

void writeStateLine(JsonDocument& backup, int j) {
  // The date fills characters 0 to 9 and the time starts at character 11; the buffer is
  // zero-filled past the kept characters, so a short text reads as empty from there.
  char nextRun[NEXT_RUN_SIZE] = {};
  const char* text = backup.getValue<char*>(at("[%d]->next_run", j).text);
  strncpy(nextRun, text, NEXT_RUN_KEPT);
  str_replace(nextRun, sizeof nextRun, 'T', ' ');

  const int state = backup.getValue<int>(at("[%d]->info->current_state", j).text);
  switch (state) {
    case 1:
      report("    %-10s %s\n", "", _("running"));
      break;
    case 5:
      report("    %-10s %s\n", "", _("paused"));
      break;
    case 0:
      if (nextRun[0] == '\0') {
        report("    %-10s %s, %s %s\n", "", _("queued"), _("next run time is"),
               _("not scheduled"));
      } else {
        report("    %-10s %s, %s %s %s %.10s\n", "", _("queued"), _("next run time is"),
               nextRun + 11, _("on"), nextRun);
      }
      break;
    default:
      report("    %-10s %s %d\n", "", _("State:"), state);
      break;
  }
}

void writeDestination(JsonDocument& destinations, JsonDocument& backup, int j) {
  char uuid[NAME_SIZE];
  backup.getValue<char*>(at("[%d]->destination", j).text, uuid, sizeof uuid);
  char name[NAME_SIZE] = {};
  const char* path = "";
  const int64_t count = destinations.getArraySize("[]");
  for (int64_t k = 0; k < count; ++k) {
    const int index = static_cast<int>(k);
    if (strcmp(destinations.getValue<char*>(at("[%d]->uuid", index).text), uuid) != 0) continue;
    destinations.getValue<char*>(at("[%d]->name", index).text, name, sizeof name);
    path = destinations.getValue<char*>(at("[%d]->path", index).text);
    break;
  }
  // A path may name a share with its user information: its password never reaches the log.
  const std::string masked = maskedAndCut(path);
  report("        %-20s %s\n", _("Destination:"), name[0] ? name : survey::notAvailableText());
  report("        %-20s %s\n", _("Path:"),
         masked.empty() ? survey::notAvailableText() : masked.c_str());
  report("\n");
}

// The flags of a matched volume, at most 255 characters.
void volumeFlags(JsonDocument& volumes, int k, char* flags, size_t size) {
  std::string text = volumes.getValue<bool>(at("[%d]->system", k).text) ? _("Operating System")
                                                                         : _("Data");
  const struct {
    Expression member;
    const char* label;
  } extras[] = {{at("[%d]->boot", k), N_("Boot")},
                {at("[%d]->protected", k), N_("Protected")},
                {at("[%d]->readonly", k), N_("Read Only")},
                {at("[%d]->removable", k), N_("Removable")}};
  for (const auto& extra : extras)
    if (volumes.getValue<bool>(extra.member.text)) text += std::string(", ") + _(extra.label);
  snprintf(flags, size, "%s", text.c_str());
}

void writeVolumeRows(JsonDocument& volumes, JsonDocument& backup, int j) {
  const int64_t count = backup.getArraySize(at("[%d]->volumes[]", j).text);
  for (int64_t v = 0; v < count; ++v) {
    const int index = static_cast<int>(v);
    char prefix[SHORT_TEXT_SIZE];
    char volumeId[NAME_SIZE];
    backup.getValue<char*>(at("[%d]->volumes[%d]->image_prefix", j, index).text, prefix,
                           sizeof prefix);
    const Expression idPath = at("[%d]->volumes[%d]->vol_id", j, index);
    backup.getValue<char*>(idPath.text, volumeId, sizeof volumeId);
    if (volumeId[0] == '\0') {
      logError(QBX_MODULE, __LINE__, STATUS_WARNING, _("%s returned empty string"), idPath.text);
      continue;
    }
    char device[LONG_TEXT_SIZE] = {};
    char mountpoint[LONG_TEXT_SIZE] = {};
    char filesystem[SHORT_TEXT_SIZE] = {};
    char flags[FLAGS_SIZE] = {};
    const int64_t known = volumes.getArraySize("[]");
    for (int64_t k = 0; k < known; ++k) {
      const int element = static_cast<int>(k);
      if (strcmp(volumes.getValue<char*>(at("[%d]->uuid", element).text), volumeId) != 0)
        continue;
      volumes.getValue<char*>(at("[%d]->device", element).text, device, sizeof device);
      volumes.getValue<char*>(at("[%d]->mountpoint", element).text, mountpoint,
                              sizeof mountpoint);
      volumes.getValue<char*>(at("[%d]->filesystem", element).text, filesystem,
                              sizeof filesystem);
      volumeFlags(volumes, element, flags, sizeof flags);
      break;
    }
    // Device and mount point together are cut to the column's 4095 characters.
    char column[LONG_TEXT_SIZE];
    if (snprintf(column, sizeof column, "%s (%s)", device, mountpoint) < 0) column[0] = '\0';
    report("          %-18s %-30s  %-16s  %-12s  %s\n", "", column, prefix, filesystem, flags);
  }
}

struct Script {
  const char* member;  // the settings object holding command and error_failure
  const char* label;
};

void writeScripts(JsonDocument& backup, int j) {
  const Script scripts[] = {{"start_job_cmd", N_("Start job script")},
                            {"pre_snap_cmd", N_("Pre-snapshot script")},
                            {"post_snap_cmd", N_("Post-snapshot script")},
                            {"finish_job_cmd", N_("Finish job script")}};
  for (size_t s = 0; s < sizeof scripts / sizeof scripts[0]; ++s) {
    const Script& script = scripts[s];
    const bool last = s == 3;
    const char* command =
        backup.getValue<char*>(at("[%d]->settings->%s->command", j, script.member).text);
    if (command[0] == '\0') {
      // An empty line always comes before "Images:".
      report(last ? "          [%s]  %s\n\n" : "          [%s]  %s\n", tick(false),
             _(script.label));
      continue;
    }
    const bool failure =
        backup.getValue<bool>(at("[%d]->settings->%s->error_failure", j, script.member).text);
    // The first two commands stand after an empty line, the last two right below their label.
    report(s < 2 ? "          [%s]  %s\n\n" : "          [%s]  %s\n", tick(true), _(script.label));
    // The command is data; a URL in it keeps its user name but never its password.
    report("                %s\n\n", maskedAndCut(command).c_str());
    report("                [%s]  %s\n\n", tick(failure),
           _("Fail backup if script is unsuccessful"));
  }
}

void writeImages(JsonDocument& backup, int j) {
  report("        %s\n", _("Images:"));
  report("          [%s]  %s\n",
         tick(backup.getValue<bool>(at("[%d]->settings->save_concurrent", j).text)),
         _("Save volume images concurrently"));
  report("          [%s]  %s\n",
         tick(backup.getValue<bool>(at("[%d]->settings->auto_exec_missed", j).text)),
         _("Immediately run missed backups on restart"));
  report("          [%s]  %s\n",
         tick(backup.getValue<bool>(at("[%d]->settings->use_write_cache", j).text)),
         _("Use write cache when saving images"));
  const bool split = backup.getValue<bool>(at("[%d]->settings->split_image_files", j).text);
  report("          [%s]  %s\n\n", tick(split), _("Split image files into smaller files"));
  if (split) {
    report("                %s %d %s\n\n", _("Split file size"),
           backup.getValue<int>(at("[%d]->settings->split_file_size", j).text), _("MB"));
  }
}

void writeRetention(JsonDocument& backup, int j) {
  report("        %s\n", _("Retention:"));
  if (backup.getValue<int>(at("[%d]->settings->retention", j).text) == 0) {
    report("          [%s]  %s\n", tick(true), _("Keep all images"));
    report("          [%s]  %s\n", tick(false), _("Keep only recent images"));
    return;
  }
  report("          [%s]  %s\n", tick(false), _("Keep all images"));
  report("          [%s]  %s\n\n", tick(true), _("Keep only recent images"));
  report("               %s %d %s\n\n", _("Retain"),
         backup.getValue<int>(at("[%d]->settings->retention_sets", j).text),
         _("most recent image sets"));
  report("               [%s]  %s\n",
         tick(backup.getValue<bool>(at("[%d]->settings->keep_all_fulls", j).text)),
         _("Keep all full backups (delete only incrementals)"));
  report("               [%s]  %s\n",
         tick(backup.getValue<bool>(at("[%d]->settings->delete_before_full", j).text)),
         _("Perform deletions before a full backup"));
}

}  // namespace

const char* compressionText(int code) { return lookUp(COMPRESSIONS, code); }
const char* encryptionText(int code) { return lookUp(ENCRYPTIONS, code); }
const char* volumeSchemeText(int code) { return lookUp(VOLUME_SCHEMES, code); }
const char* scheduleTypeText(int code) { return lookUp(SCHEDULE_TYPES, code); }

void writeJob(JsonDocument& volumes, JsonDocument& destinations, JsonDocument& backup, int j) {
  char name[NAME_SIZE];
  backup.getValue<char*>(at("[%d]->name", j).text, name, sizeof name);
  if (backup.getValue<char*>(at("[%d]->policy", j).text)[0] != '\0') {
    report("    %-10s %s (%s)\n", _("Job:"), name, _("Overmoor Policy"));
  } else {
    report("    %-10s %s\n", _("Job:"), name);
  }
  writeStateLine(backup, j);
  report("\n");
  report("      %s\n", _("Settings:"));

  writeDestination(destinations, backup, j);

  int code = backup.getValue<int>(at("[%d]->settings->compression", j).text);
  writeSettingCodeRow(_("Compression:"), compressionText(code), code);
  code = backup.getValue<int>(at("[%d]->settings->encryption", j).text);
  writeSettingCodeRow(_("Encryption:"), encryptionText(code), code);
  report("\n");
  report("        %-20s %s\n", _("Comment:"),
         backup.getValue<char*>(at("[%d]->settings->comment", j).text));
  report("\n");

  report("        %s\n", _("Volumes:"));
  code = backup.getValue<int>(at("[%d]->settings->vol_scheme", j).text);
  writeItemCodeRow(_("Scheme:"), volumeSchemeText(code), code);
  writeVolumeRows(volumes, backup, j);

  report("\n");
  report("      %s\n", _("Schedule:"));
  code = backup.getValue<int>(at("[%d]->settings->sch_type", j).text);
  writeItemCodeRow(_("Type:"), scheduleTypeText(code), code);
  writeJobSchedules(backup, j);

  report("      %s\n", _("Advanced:"));
  report("        %s\n", _("Performance:"));
  report("          %s %d%%\n\n", _("Throttling:"),
         backup.getValue<int>(at("[%d]->settings->io_throttle", j).text));
  report("          [%s]  %s\n",
         tick(backup.getValue<bool>(at("[%d]->settings->save_freespace", j).text)),
         _("Save volume free space in images"));
  report("          [%s]  %s\n\n",
         tick(backup.getValue<bool>(at("[%d]->settings->ignore_read_fail", j).text)),
         _("Ignore read failures during backup"));

  report("        %s\n", _("Scripts:"));
  report("          %s %d %s\n\n", _("Abort scripts that do not finish in"),
         backup.getValue<int>(at("[%d]->settings->start_job_cmd->timeout", j).text) / 60,
         _("minutes"));
  writeScripts(backup, j);
  writeImages(backup, j);
  writeRetention(backup, j);
  report("\n");
}

void writeJobs(JsonDocument& volumes, JsonDocument& destinations, JsonDocument& backup) {
  const int64_t count = backup.getArraySize("[]");
  if (count == 0) {
    report("\n");
    return;
  }
  for (int64_t j = 0; j < count; ++j) writeJob(volumes, destinations, backup, static_cast<int>(j));
}

}  // namespace qbx

void getQbxConfigurationJobs(int port, const char* token, const char* apiVersion) {
  report("  %s\n", _("Jobs:"));
  JsonDocument system;
  JsonDocument volumes;
  JsonDocument destinations;
  JsonDocument backup;
  const struct {
    const char* path;
    JsonDocument& document;
  } resources[] = {{qbx::SYSTEM_PATH, system},
                   {qbx::VOLUME_PATH, volumes},
                   {qbx::DESTINATION_PATH, destinations},
                   {qbx::BACKUP_PATH, backup}};
  for (const auto& resource : resources) {
    // The transfer routine or the parser has logged the cause.
    if (qbx::requestResource(resource.path, port, token, apiVersion, resource.document) !=
        qbx::RestResult::OK) {
      qbx::writeConfigurationFailure();
      return;
    }
  }
  qbx::writeJobs(volumes, destinations, backup);
}
