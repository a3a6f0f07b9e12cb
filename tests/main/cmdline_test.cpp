/*
 * Feeds argument lists to parseCommandLine and checks the globals it fills or the message it exits
 * with. The parser reports through variables in work, so parse clears those, runs it and copies
 * the outcome into a Parsed value. Accepted lines are compared field by field. Refused lines end
 * the process, so they run in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/cmdline.h"
#include "base/globals.h"

namespace {

struct Parsed {
  uint64_t options;
  std::vector<std::string> archive;
  std::string hash;
  std::vector<std::string> ftp;
};

// Runs the parser on a fresh state, since options and lists left by an earlier call would
// otherwise show up in the next result.
Parsed parse(std::vector<std::string> words) {
  work::options = 0;
  work::archiveList.clear();
  work::hashPathname = nullptr;
  work::ftpRegion = work::ftpCaseNumber = work::ftpArchiveFileName = nullptr;
  // The program name must go in before the pointers are collected, because inserting moves the
  // strings they point into.
  words.insert(words.begin(), "klv");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  parseCommandLine(static_cast<int>(words.size()), argv.data());
  // The results are copied into strings here because the globals may point into words, which is
  // gone after the return.
  Parsed parsed{work::options, {work::archiveList.begin(), work::archiveList.end()},
                work::hashPathname ? work::hashPathname : "", {}};
  // Testing the region alone is enough: an upload option with fewer than three arguments is
  // refused, so the three are set together.
  if (work::ftpRegion)
    parsed.ftp = {work::ftpRegion, work::ftpCaseNumber, work::ftpArchiveFileName};
  return parsed;
}

struct AcceptedCase {
  std::vector<std::string> words;
  uint64_t options;
  std::vector<std::string> archive;
  std::string hash;
};

// Options that take arguments swallow the following words even when these look like options: "-i
// -s" archives "-s" and sets no silent bit, and "-iAs" archives "As". A repeated --hash adds its
// algorithm bit but replaces the path, so md5 a followed by sha1 b leaves both bits and "b".
TEST(ParseCommandLine, AcceptedLinesSetBitsAndArguments) {
  using namespace work;
  const std::vector<AcceptedCase> cases = {
      {{}, 0, {}, ""},
      {{"-sv"}, OPTION_SILENT | OPTION_VERBOSE, {}, ""},
      {{"-vvC"}, OPTION_VERBOSE | OPTION_NO_CHECK, {}, ""},
      {{"-sA", "--silent"}, OPTION_SILENT | OPTION_NO_ARCHIVE, {}, ""},
      {{"--no-archive", "--no-check", "--qbx-threads"},
       OPTION_NO_ARCHIVE | OPTION_NO_CHECK | OPTION_QBX_THREADS, {}, ""},
      {{"--debug-archive", "--dry-run"}, OPTION_DEBUG_ARCHIVE | OPTION_DRY_RUN, {}, ""},
      {{"-iAs"}, 0, {"As"}, ""},
      {{"-i", "-s"}, 0, {"-s"}, ""},
      {{"-i", "/etc/hosts", "-i/etc/hosts"}, 0, {"/etc/hosts", "/etc/hosts"}, ""},
      {{"--", "--"}, 0, {}, ""},
      {{"--hash", "md5", "-s"}, OPTION_HASH_MD5 | OPTION_NO_CHECK, {}, "-s"},
      {{"--hash", "md5", "a", "--hash", "sha1", "b"},
       OPTION_HASH_MD5 | OPTION_HASH_SHA1 | OPTION_NO_CHECK, {}, "b"},
      {{"--hash", "sha256", "f", "-u", "r", "c", "a"},
       OPTION_HASH_SHA256 | OPTION_NO_CHECK | OPTION_UPLOAD_FTP, {}, "f"},
      {{"-u", "-s", "-A", "--help"}, OPTION_UPLOAD_FTP | OPTION_NO_CHECK, {}, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    Parsed parsed = parse(c.words);
    EXPECT_EQ(parsed.options, c.options);
    EXPECT_EQ(parsed.archive, c.archive);
    EXPECT_EQ(parsed.hash, c.hash);
  }
}

// A second upload option replaces all three values, and the case number stays text, so "00123"
// keeps its zeros.
TEST(ParseCommandLine, UploadKeepsTheLastThreeArguments) {
  Parsed parsed = parse({"--upload-ftp", "eu", "1", "x.tgz", "-u", "NA", "00123", "y.tgz"});
  EXPECT_EQ(parsed.options, work::OPTION_UPLOAD_FTP | work::OPTION_NO_CHECK);
  EXPECT_EQ(parsed.ftp, (std::vector<std::string>{"NA", "00123", "y.tgz"}));
}

// 4095 bytes is the longest path taken and 4096 is refused. Such a refusal does not exit: parsing
// goes on and the next -i is still stored.
TEST(ParseCommandLine, AnOverLongArchivePathIsRefusedNeverCut) {
  const std::string longest(4095, 'p');
  const std::string tooLong(4096, 'q');
  Parsed parsed = parse({"-i", tooLong, "-i", longest});
  EXPECT_EQ(parsed.archive, std::vector<std::string>{longest});
  EXPECT_EQ(includePaths(), std::vector<std::string>{longest});
  EXPECT_EQ(refusedIncludePaths(), std::vector<std::string>{tooLong});
}

struct RefusedCase {
  std::vector<std::string> words;
  std::string message;
};

// The first bad word decides the message, so "-x -h" reports -x, and in the bundle "-sh" only the
// letter h is named. Algorithm names are case sensitive.
TEST(ParseCommandLineDeathTest, RefusedLinesPrintTheirMessageAndExitWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<RefusedCase> cases = {
      {{"file"}, "klv: invalid non-option argument specified: file\n"},
      {{"-"}, "klv: invalid non-option argument specified: -\n"},
      {{"--", "-s"}, "klv: invalid non-option argument specified: -s\n"},
      {{"--bogus"}, "klv: invalid option argument specified: --bogus\n"},
      {{"-sh"}, "klv: invalid option argument specified: -h\n"},
      {{"-x", "-h"}, "klv: invalid option argument specified: -x\n"},
      {{"--hash", "md5"},
       "klv: option --hash missing the arguments message digest algorithm and file or folder to "
       "hash\n"},
      {{"--hash", "SHA256", "f"}, "klv: invalid message digest algorithm specified: SHA256\n"},
      {{"-u", "eu", "1"},
       "klv: option --upload-ftp missing the arguments support region, case number and archive "
       "file to upload\n"},
      {{"-s", "-i"}, "klv: option -i missing required argument\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // StrEq demands the exact error output, where a plain string would be read as a regular
    // expression.
    EXPECT_EXIT(parse(c.words), ::testing::ExitedWithCode(1),
                ::testing::StrEq(c.message));
  }
}

}  // namespace
