#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "jsonparser/json_document.h"
#include "main/settings.h"
#include "support/test_support.h"

namespace {

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A document whose pretty text is a few kilobytes long.
void fill(JsonDocument& document) {
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  for (int i = 0; i < 200; ++i)
    document.setValue<const char*>(("key" + std::to_string(i)).c_str(), JSON_TYPE_STRING,
                                   "a value long enough to make the file grow");
}

// Writes fail with EFBIG past the limit, as they would on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  struct rlimit previous_;
  void (*previousHandler_)(int);
};

TEST(SettingsFile, WrittenPrettyThroughAFileRenamedOverTheOldOne) {
  TempFolder folder;
  const std::string path = folder / ".settings";
  writeFile(path, "{\"previous\": 1}");
  JsonDocument document;
  ASSERT_EQ(document.createDocument(JSON_TYPE_OBJECT), 0);
  document.setValue<int>("version", JSON_TYPE_INTEGER, 1);
  document.setValue<void*>("last_archive_file", JSON_TYPE_NULL, nullptr);
  EXPECT_EQ(writeSettingsAtomically(document, path.c_str()), 0);
  EXPECT_EQ(readFile(path), "{\n    \"version\": 1,\n    \"last_archive_file\": null\n}\n");
  EXPECT_FALSE(fileExists(folder / ".settings.new"));
}

TEST(SettingsFile, AWriteThatRunsOutOfRoomKeepsThePreviousFile) {
  TempFolder folder;
  const std::string path = folder / ".settings";
  const std::string previous = "{\"previous\": 1}";
  writeFile(path, previous);
  JsonDocument document;
  fill(document);
  int result = 0;
  {
    FileSizeLimit limit(1024);
    result = writeSettingsAtomically(document, path.c_str());
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(readFile(path), previous);
  EXPECT_FALSE(fileExists(folder / ".settings.new"));
}

}  // namespace
