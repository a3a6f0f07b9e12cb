// Every file of the public JSON test suite: accepted or refused without a crash, in agreement
// with the literal splitter, and whatever is accepted reloads from its pretty and compact text.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_test_support.h"

namespace {

using jsontest::describe;
using jsontest::writeText;

std::string corpusFolder() {
  const char* corpus = getenv("KLV_CORPUS");
  return corpus == nullptr ? std::string() : std::string(corpus) + "/jsontestsuite";
}

std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  std::string root = corpusFolder();
  for (const char* sub : {"test_parsing", "test_transform"}) {
    std::string folder = root + "/" + sub;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
        files.push_back(folder + "/" + name);
      }
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(Corpus, EveryFileLoadsOrIsRefusedLikeTheSplitterAndReloads) {
  std::vector<std::string> files = corpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusFolder();
  int accepted = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    JsonDocument document;
    jsontest::Outcome outcome;
    {
      jsontest::LogCapture log;
      outcome.result = document.loadDocument(path.c_str());  // the file form
      outcome.entries = log.messages();
      if (outcome.result == 0) outcome.tree = describe(document);
    }
    // The same text through the literal splitter (the file form stops at the first NUL).
    jsontest::Outcome reference = jsontest::loadWithReference(readFile(path).c_str());
    EXPECT_TRUE(outcome == reference) << jsontest::summary(outcome) << "\n"
                                      << jsontest::summary(reference);
    if (outcome.result != 0) continue;
    ++accepted;

    std::string pretty = writeText(document, JSON_FORMAT_PRETTY);
    std::string compact = writeText(document, JSON_FORMAT_COMPACT);
    for (const std::string* written : {&pretty, &compact}) {
      JsonDocument again;
      jsontest::LogCapture log;
      ASSERT_EQ(again.loadDocument(written->c_str(), written->size()), 0) << *written;
      // The same tree, and written again the same text.
      EXPECT_EQ(describe(again, true), describe(document, true)) << *written;
      EXPECT_EQ(writeText(again, JSON_FORMAT_PRETTY), pretty);
      EXPECT_EQ(writeText(again, JSON_FORMAT_COMPACT), compact);
    }
  }
  RecordProperty("accepted", accepted);
  EXPECT_GT(accepted, 0);
}

}  // namespace
