#include "linux/system.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "jsonparser/json_document.h"
#include "linux/host.h"
#include "linux/section.h"
#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"

namespace {

const char* const TITLE = N_("SYSTEM");

// Text fields of the DMI records of types 0 (BIOS), 1 (system) and 2 (board).
struct DmiFields {
  char biosVendor[128];
  char biosVersion[128];
  char biosReleaseDate[128];
  char systemManufacturer[128];
  char systemProductName[128];
  char systemVersion[128];
  char systemUuid[128];
  char boardManufacturer[128];
  char boardProductName[128];
  char boardVersion[128];
};

// Where each key of a record goes; the rest of its line replaces the field.
struct DmiKey {
  int type;
  const char* key;
  const char* format;
  char (DmiFields::*field)[128];
};

const DmiKey DMI_KEYS[] = {
    {0, "Vendor:", "Vendor: %127[^\r\n]", &DmiFields::biosVendor},
    {0, "Version:", "Version: %127[^\r\n]", &DmiFields::biosVersion},
    {0, "Release Date:", "Release Date: %127[^\r\n]", &DmiFields::biosReleaseDate},
    {1, "Manufacturer:", "Manufacturer: %127[^\r\n]", &DmiFields::systemManufacturer},
    {1, "Product Name:", "Product Name: %127[^\r\n]", &DmiFields::systemProductName},
    {1, "Version:", "Version: %127[^\r\n]", &DmiFields::systemVersion},
    {1, "UUID:", "UUID: %127[^\r\n]", &DmiFields::systemUuid},
    {2, "Manufacturer:", "Manufacturer: %127[^\r\n]", &DmiFields::boardManufacturer},
    {2, "Product Name:", "Product Name: %127[^\r\n]", &DmiFields::boardProductName},
    {2, "Version:", "Version: %127[^\r\n]", &DmiFields::boardVersion},
};

void storeSystemKeys(const char* operatingSystem, const struct utsname& facts) {
  work::settings.setValue<char const*>("system->operating_system", JSON_TYPE_STRING,
                                       operatingSystem);
  work::settings.setValue<char const*>("system->version", JSON_TYPE_STRING, facts.version);
  work::settings.setValue<char const*>("system->kernel", JSON_TYPE_STRING, facts.release);
  work::settings.setValue<char const*>("system->platform", JSON_TYPE_STRING, facts.machine);
  work::settings.setValue<void*>("system->role", JSON_TYPE_NULL, nullptr);
}

void writeMemory(const struct sysinfo& facts) {
  unsigned long long unit = facts.mem_unit != 0 ? facts.mem_unit : 1;
  unsigned long long mebibytes = static_cast<unsigned long long>(facts.totalram) * unit / 1048576;
  if (mebibytes > 1024) {
    survey::report("%-20s  %0.1f GB\n\n", _("Memory:"), static_cast<double>(mebibytes) / 1024);
  } else {
    survey::report("%-20s  %0.0f MB\n\n", _("Memory:"), static_cast<double>(mebibytes));
  }
}

void writeClock(time_t now, long uptime) {
  const char* locale = setlocale(LC_ALL, nullptr);
  survey::writeRow(_("Locale:"), locale != nullptr ? locale : "");

  struct tm local;
  localtime_r(&now, &local);
  char zone[128] = {0};
  strftime(zone, sizeof zone, "%Z (UTC%z)", &local);
  survey::writeRow(_("Time zone:"), zone, true);

  long days = uptime / 86400;
  long hours = uptime / 3600 - 24 * days;
  long minutes = (uptime % 3600) / 60;
  survey::report("%-20s  %ld %s %ld %s %ld %s\n", _("System uptime:"), days, _("days"), hours,
                 _("hours"), minutes, _("minutes"));

  time_t boot = mktime(&local) - uptime;
  struct tm bootLocal;
  struct tm bootUtc;
  localtime_r(&boot, &bootLocal);
  gmtime_r(&boot, &bootUtc);
  char stamp[128] = {0};
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &bootLocal);
  survey::report("%-20s  %s ", _("Boot time:"), stamp);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &bootUtc);
  survey::report("(%s)\n\n", stamp);
}

}  // namespace

const char* provisioningVerdict(const char* product, const char* manufacturer) {
  bool virtualised = strncmp(product, "VMware", 6) == 0 || strcmp(product, "VirtualBox") == 0 ||
                     strcmp(product, "KVM") == 0 || strcmp(product, "Bochs") == 0 ||
                     strcmp(product, "HVM domU") == 0 ||
                     (strcmp(product, "Virtual Machine") == 0 &&
                      strcmp(manufacturer, "Microsoft Corporation") == 0);
  return virtualised ? _("Virtualised") : _("Physical");
}

void enumerateSystem() {
  survey::beginSection(TITLE, false);
  host::Host& machine = host::current();

  struct utsname facts;
  memset(&facts, 0, sizeof facts);
  if (machine.getUname(&facts) != 0) memset(&facts, 0, sizeof facts);
  snprintf(work::nodename, sizeof work::nodename, "%s", facts.nodename);

  survey::writeRow(_("Host Name:"), facts.nodename, true);
  survey::writeRow(_("Operating System:"), getOsRelease(facts.sysname));
  survey::writeRow(_("Version:"), facts.version);
  survey::writeRow(_("Kernel:"), facts.release);
  survey::writeRow(_("Platform:"), facts.machine, true);

  storeSystemKeys(getOsRelease(facts.sysname), facts);

  getDmiInfo();
  getCpuInfo();

  struct sysinfo load;
  memset(&load, 0, sizeof load);
  if (machine.getSysinfo(&load) != 0) memset(&load, 0, sizeof load);
  writeMemory(load);

  tzset();
  writeClock(machine.currentTime(), load.uptime);

  getInstalledKernels();
  survey::report("\n");
  survey::logSectionCompleted(TITLE);
}

const char* getOsRelease(char const* fallback) {
  static char osRelease[256] = {0};
  auto stream = survey::startCommand("cat /etc/lsb-release | grep \"DISTRIB_DESCRIPTION=\"", "cat");
  if (!stream) return fallback;
  survey::LineReader reader(*stream);
  while (const char* line = reader.next()) {
    // A scan that yields nothing leaves the earlier text in place.
    if (strstr(line, "DISTRIB_DESCRIPTION=") != nullptr) {
      sscanf(line, "DISTRIB_DESCRIPTION=\"%255[^\"\r\n]", osRelease);
    } else {
      sscanf(line, "%255[^\r\n]", osRelease);
    }
  }
  stream->close();
  return osRelease;
}

void getDmiInfo() {
  struct stat info;
  if (host::current().statPath("/usr/sbin/dmidecode", &info) != 0) {
    logError(survey::LINUX_MODULE, __LINE__, STATUS_WARNING,
             _("cannot enumerate BIOS as dmidecode is not installed: run %s"),
             "apt-get install dmidecode");
    const char* none = survey::notAvailableText();
    survey::writeRow(_("Provisioning:"), none, true);
    survey::writeRow(_("System:"), none);
    survey::writeRow(_("UUID:"), none);
    survey::writeRow(_("Motherboard:"), none, true);
    survey::writeRow(_("Firmware:"), none, true);
    return;
  }

  auto stream = survey::startCommand("dmidecode -t 0,1,2", "dmidecode");
  if (!stream) return;

  DmiFields dmi;
  memset(&dmi, 0, sizeof dmi);
  int type = -1;
  bool uefi = false;
  survey::LineReader reader(*stream);
  while (const char* line = reader.next()) {
    if (const char* marker = strstr(line, "DMI type")) sscanf(marker, "DMI type %d,", &type);
    for (const DmiKey& key : DMI_KEYS) {
      if (key.type != type) continue;
      if (const char* found = strstr(line, key.key)) sscanf(found, key.format, dmi.*key.field);
    }
    if (type == 0 && strstr(line, "UEFI is supported") != nullptr) uefi = true;
  }
  stream->close();

  survey::writeRow(_("Provisioning:"),
                   provisioningVerdict(dmi.systemProductName, dmi.systemManufacturer), true);
  survey::report("%-20s  %s %s, %s %s\n", _("System:"), dmi.systemManufacturer,
                 dmi.systemProductName, _("version"), dmi.systemVersion);
  survey::writeRow(_("UUID:"), dmi.systemUuid);
  survey::report("%-20s  %s %s, %s %s\n\n", _("Motherboard:"), dmi.boardManufacturer,
                 dmi.boardProductName, _("version"), dmi.boardVersion);
  survey::writeRow(_("Firmware mode:"), uefi ? "UEFI" : "BIOS");
  survey::report("%-20s  %s, %s, %s\n\n", _("Firmware:"), dmi.biosVendor, dmi.biosVersion,
                 dmi.biosReleaseDate);
}

void getCpuInfo() {
  auto count = survey::startCommand("grep -e \"physical id\" /proc/cpuinfo | uniq | wc -l", "grep");
  if (!count) {
    survey::writeRow(_("Sockets:"), survey::notAvailableText(), true);
    return;
  }
  int sockets = 0;
  {
    survey::LineReader reader(*count);
    while (const char* line = reader.next()) sscanf(line, "%d", &sockets);
  }
  count->close();
  survey::report("%-20s  %d\n", _("Sockets:"), sockets);

  // One line per logical processor: model name|physical id|core id|cpu cores.
  auto processors = survey::startCommand(
      "grep -e \"physical id\"  -e \"core id\" -e \"model name\" -e \"cpu cores\" /proc/cpuinfo"
      " | cut -d \":\" -f 2- | sed 's/^[ \t]*//' | sed 'N;s/\\n/|/' | sed 'N;s/\\n/|/'",
      "grep");
  if (!processors) {
    survey::report("\n");
    return;
  }
  int previous = -1;
  survey::LineReader reader(*processors);
  while (const char* line = reader.next()) {
    char model[256] = {0};
    int physicalId = 0;
    int coreId = 0;
    int cores = 0;
    sscanf(line, "%255[^|]|%d|%d|%d", model, &physicalId, &coreId, &cores);
    if (physicalId != previous) {
      char label[32] = {0};
      snprintf(label, sizeof label, "%s %d:", _("Socket"), physicalId);
      survey::report("  %-18s  %s, %d %s\n", label, model, cores, _("cores"));
    }
    previous = physicalId;
  }
  processors->close();
  survey::report("\n");
}

void getInstalledKernels() {
  survey::writeHeading(_("Installed kernels:"));
  auto stream = survey::startCommand("ls -h /boot | grep \"vmlinuz*\" | sort -r", "ls");
  if (!stream) return;
  survey::LineReader reader(*stream);
  // The image name without "vmlinuz-"; the zeroed buffer makes a shorter name read as "".
  while (reader.next() != nullptr) survey::writeCopiedLine(reader.buffer() + 8);
  stream->close();
}
