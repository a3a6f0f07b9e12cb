// Wildcard expansion of a path's last component, shared by the application
// manifests and the hashing mode.
#pragma once

#include <string>
#include <vector>

// Empties matches, then fills it with "folder/name" (cut at 4095 characters) for
// every entry of the path's folder part whose name matches the star pattern of its
// last component, in listing order. The folder part is the text before the last
// "/" ("." when there is none). A last component without a star, or whose literal
// text exceeds 255 characters, matches nothing.
void expandWildcard(const char* path, std::vector<std::string>& matches);
