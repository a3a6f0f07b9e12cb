// The NETWORKING section: network adapters (lspci), interfaces (ip), the proxy settings of
// /etc/environment and the connection table (netstat) in the side file klv_netstat.log. It
// queues the side file and /etc/hosts for the archive. Each block ends on its own failure
// and the next one follows, so the section always completes.
#pragma once

void enumerateNetworking();
void enumerateNetworkingAdapters();
void enumerateNetworkingInterfaces();
void enumerateNetworkingProxySettings();
void enumerateNetworkingStatistics();

// True for a line of /etc/environment that sets a proxy variable: it holds "_proxy=" or
// "_proxy =", in any letter case.
bool isProxySetting(const char* line);
