// The paths of the program's own files: as written while the program works in its folder,
// joined to the executable's folder when it was started by a bare name.
#include <gtest/gtest.h>

#include <string>

#include "base/globals.h"

namespace {

TEST(ProgramFile, IsJoinedToTheProgramFolder) {
  const struct {
    const char* folder;
    const char* relative;
    const char* expected;
  } cases[] = {
      // In its own folder the name stays as written, as the messages show it.
      {".", "./etc/klv_site.json", "./etc/klv_site.json"},
      {".", "etc/klv_ca.pem", "etc/klv_ca.pem"},
      {".", "/etc/other.pem", "/etc/other.pem"},
      {"/opt/klv", "./etc/klv_site.json", "/opt/klv/etc/klv_site.json"},
      {"/opt/klv", "./var/plw/klv_manifest.json", "/opt/klv/var/plw/klv_manifest.json"},
      {"/opt/klv", "./locale", "/opt/klv/locale"},
      {"/opt/klv", "etc/klv_ca.pem", "/opt/klv/etc/klv_ca.pem"},
      {"/opt/klv", "/etc/other.pem", "/etc/other.pem"},
      // An executable in the root folder.
      {"/", "./etc/klv_config.json", "/etc/klv_config.json"},
  };
  const std::string saved = work::programFolder;
  for (const auto& c : cases) {
    work::programFolder = c.folder;
    EXPECT_EQ(work::programFile(c.relative), c.expected) << c.folder << " " << c.relative;
  }
  work::programFolder = saved;
}

}  // namespace
