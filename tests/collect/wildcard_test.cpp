/*
 * Runs expandWildcard() against a temporary folder holding a fixed set of names and checks both
 * the matches and the error log. The fixture creates the names before each test, and expected()
 * turns a set of names into the paths that should come back, in the order of the folder listing.
 * Most patterns are checked that way; the limits on part and path length, a folder that cannot be
 * listed and a misplaced star have tests of their own. Failures are seen only through an empty
 * result and a log entry, so those tests check both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "linux/platform.h"
#include "collect/wildcard.h"
#include "manifest_support.h"


namespace {

class ExpandWildcard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"abc", "ab", "bc", "abbc", "a.log", "b.log", ".hidden.log", "a*bX",
                             "aXb*c", "a*b*c", "logs.d"})
      writeFile(folder / name, "");
    // A folder whose name fits *.log: the expected sets include it, so matches are not limited to
    // regular files.
    mkdir((folder / "sub.log").c_str(), 0755);
  }

  // The matches a pattern should yield: the listing filtered, in listing order.
  std::vector<std::string> expected(const std::set<std::string>& names) {
    std::vector<std::string> listing;
    getDirectoryList(folder.path().c_str(), listing);
    std::vector<std::string> paths;
    // Walking the listing rather than the set keeps the listing's order, which matters because
    // comparing vectors is sensitive to order.
    for (const std::string& name : listing)
      if (names.count(name)) paths.push_back(folder / name);
    return paths;
  }

  TempFolder folder;
  ErrorLogCapture log;
};

TEST_F(ExpandWildcard, PatternKinds) {
  const std::set<std::string> all = {"abc",   "ab",    "bc",    "abbc",   "a.log",  "b.log",
                                     ".hidden.log", "a*bX", "aXb*c", "a*b*c", "logs.d", "sub.log"};
  // Which star is the wildcard depends on the pattern. "a*b*" ends in one, so its prefix is the
  // literal "a*b". In "a*b*c" the first star counts, leaving the suffix "b*c", which is why aXb*c
  // matches. In "*b*c*" the outer two count and the name must contain "b*c".
  const struct {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"*", all},
      {"**", all},
      {"a*", {"abc", "ab", "abbc", "a.log", "a*bX", "aXb*c", "a*b*c"}},
      {"*.log", {"a.log", "b.log", ".hidden.log", "sub.log"}},
      {"*c", {"abc", "bc", "abbc", "aXb*c", "a*b*c"}},
      {"*b*", {"abc", "ab", "bc", "abbc", "b.log", "a*bX", "aXb*c", "a*b*c", "sub.log"}},
      {"*og*", {"a.log", "b.log", ".hidden.log", "logs.d", "sub.log"}},
      // Prefix and suffix may overlap.
      {"ab*bc", {"abc", "abbc"}},
      {"a*c", {"abc", "abbc", "aXb*c", "a*b*c"}},
      // Stars other than the wildcard ones are ordinary characters.
      {"a*b*", {"a*bX", "a*b*c"}},
      {"a*b*c", {"aXb*c", "a*b*c"}},
      {"*b*c*", {"aXb*c", "a*b*c"}},
      // Comparisons are case-sensitive; a suffix never matches a shorter name.
      {"A*", {}},
      {"*.LOG", {}},
      {"*abbcabbc", {}},
  };
  for (const auto& c : cases) {
    // The stale entry must be gone afterwards: the function replaces the vector's content instead
    // of appending.
    std::vector<std::string> matches = {"stale entry"};
    std::string path = folder / c.pattern;
    expandWildcard(path.c_str(), matches);
    EXPECT_EQ(matches, expected(c.names)) << c.pattern;
  }
  EXPECT_EQ(log.text(), "");
}

TEST_F(ExpandWildcard, PathWithoutSlashListsTheWorkingFolder) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  std::vector<std::string> matches;
  expandWildcard("*.log", matches);
  // The working folder belongs to the whole process, so it is restored before the results are
  // compared.
  ASSERT_EQ(chdir(saved), 0);

  std::vector<std::string> paths = expected({"a.log", "b.log", ".hidden.log", "sub.log"});
  // Swaps the folder path and its slash for "./", so that <folder>/a.log becomes ./a.log.
  for (std::string& path : paths) path = "./" + path.substr(folder.path().size() + 1);
  EXPECT_EQ(matches, paths);
}

TEST_F(ExpandWildcard, FolderThatCannotBeListedYieldsItsEntryAndNoMatch) {
  std::vector<std::string> matches;
  // The only slash comes first, so the folder part is empty and the entry has nothing between
  // "file " and the line break.
  expandWildcard("/*", matches);
  EXPECT_TRUE(matches.empty());
  EXPECT_NE(log.text().find("Invalid Handle for file \n"), std::string::npos) << log.text();

  std::string missing = folder / "absent/*.log";
  expandWildcard(missing.c_str(), matches);
  EXPECT_TRUE(matches.empty());
  EXPECT_NE(log.text().find("Invalid Handle for file " + (folder / "absent") + "\n"),
            std::string::npos)
      << log.text();
}

TEST_F(ExpandWildcard, StarOnlyInAFolderComponentMatchesNothing) {
  mkdir((folder / "d*").c_str(), 0755);
  // The file exists under exactly this path, star included, yet the expansion must still refuse
  // it.
  writeFile(folder / "d*/file", "");
  std::vector<std::string> matches = {"stale entry"};
  std::string path = folder / "d*/file";
  expandWildcard(path.c_str(), matches);
  EXPECT_TRUE(matches.empty());
  EXPECT_NE(log.text().find("a star is a wildcard only in the last path component: " + path),
            std::string::npos)
      << log.text();
}

TEST_F(ExpandWildcard, PatternPartsUpTo255Characters) {
  std::string longest(255, 'n');
  writeFile(folder / longest, "");
  const struct {
    std::string pattern;
    bool matches;
  } cases[] = {
      {longest + "*", true},
      {"*" + longest, true},
      {"*" + longest + "*", true},
      {longest + "*" + longest, true},
      {longest + "n*", false},
      {"*n" + longest, false},
      {"*n" + longest + "*", false},
      {"n*n" + longest, false},
  };
  for (const auto& c : cases) {
    // A capture for each case keeps one case's entry from satisfying the next; it hands the log
    // back to the fixture's capture when it goes.
    ErrorLogCapture local;
    std::vector<std::string> matches;
    std::string path = folder / c.pattern;
    expandWildcard(path.c_str(), matches);
    if (c.matches) {
      EXPECT_EQ(matches, std::vector<std::string>{folder / longest}) << c.pattern.size();
      EXPECT_EQ(local.text(), "");
    } else {
      EXPECT_TRUE(matches.empty()) << c.pattern.size();
      EXPECT_NE(local.text().find("name pattern too long"), std::string::npos);
    }
  }
}

TEST_F(ExpandWildcard, MatchedPathIsCutAt4095Characters) {
  // A folder path near the limit, built in steps that each stay below it.
  std::string deep = folder.path();
  // Each step adds 201 characters and the loop ends at 3900 or more, so a slash and the
  // 255-character name bring the full path to at least 4156.
  while (deep.size() < 3900) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  std::string name(255, 'f');
  // The full path is too long for a single open(), so the file is created relative to a descriptor
  // of its folder.
  int dir = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  int file = openat(dir, name.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(dir);

  std::vector<std::string> matches;
  std::string pattern = deep + "/f*";
  expandWildcard(pattern.c_str(), matches);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0], (deep + "/" + name).substr(0, 4095));
}

}  // namespace
