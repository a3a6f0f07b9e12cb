// The SYSTEM section: host identity, operating system and kernel, firmware and hardware from
// dmidecode, CPU sockets, memory, locale, time zone, uptime, boot time and installed kernels.
// It fills the settings object "system" and work::nodename, which names the archive.
#pragma once

void enumerateSystem();
// The distribution description from /etc/lsb-release, kept in a static buffer between calls;
// the fallback itself when the command cannot be started.
const char* getOsRelease(char const* fallback);
void getDmiInfo();
void getCpuInfo();
void getInstalledKernels();

// "Virtualised" or "Physical" (translated) for the DMI system product name and manufacturer.
const char* provisioningVerdict(const char* product, const char* manufacturer);
