/*
 * Turns the argument vector into settings for the rest of the program: option bits ORed into
 * work::options, operands placed in other work globals, and the -i paths sorted into two lists
 * served by the accessors. parseCommandLine walks the words once from left to right, and an option
 * with operands moves the index past them. Help, version texts and faults end the process inside
 * the parser, so a normal return means no word was rejected as invalid.
 */
#include "main/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/globals.h"
#include "base/nls.h"

namespace {

std::vector<std::string> givenIncludePaths;
std::vector<std::string> tooLongIncludePaths;

// A null argument leaves out the last part of the message. Because this never returns, callers
// need no return after it.
[[noreturn]] void failWith(const char* message, const char* argument) {
  if (argument != nullptr)
    fprintf(stderr, "%s: %s: %s\n", KLV_SHORT_NAME, message, argument);
  else
    fprintf(stderr, "%s: %s\n", KLV_SHORT_NAME, message);
  exit(1);
}

// Help that was asked for counts as success: standard output and status 0, where failWith uses
// standard error and 1.
[[noreturn]] void printUsage() {
  const char* fileOrFolder = _("file or folder");
  printf("Kelvara\n\n");
  printf("Usage: klv [-i <%s>] [-A|--no-archive] [-C|--no-check] [-s|--silent]\n", fileOrFolder);
  printf("           [--qbx-threads]\n\n");
  printf("       klv --hash sha256 <%s>\n", fileOrFolder);
  printf("       klv --hash sha1 <%s>\n", fileOrFolder);
  printf("       klv --hash md5 <%s>\n\n", fileOrFolder);
  printf("       klv -h|--help\n\n");
  printf("       klv -u|--upload-ftp <%s> <%s> <%s>\n", _("support region"), _("case number"),
         _("archive file"));
  printf("           [-v|--verbose]\n\n");
  printf("       klv [-V|--version]|[-X|--extended-version]\n\n");
  exit(0);
}

// Matches whole words only; an option without a short form passes null, which must not reach
// strcmp.
bool is(const char* argument, const char* longName, const char* shortName = nullptr) {
  return strcmp(argument, longName) == 0 || (shortName && strcmp(argument, shortName) == 0);
}

}  // namespace

const std::vector<std::string>& includePaths() { return givenIncludePaths; }
const std::vector<std::string>& refusedIncludePaths() { return tooLongIncludePaths; }

void parseCommandLine(int argc, char** argv) {
  givenIncludePaths.clear();
  tooLongIncludePaths.clear();
  bool optionsAllowed = true;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];

    // After "--" only further "--" words get through: anything else fails the next test, as no
    // operand may stand outside an option.
    if (strcmp(argument, "--") == 0) {
      optionsAllowed = false;
      continue;
    }
    // An empty word fails here too, since its first character is the terminator; a lone "-" fails
    // on its second.
    if (!optionsAllowed || argument[0] != '-' || argument[1] == '\0')
      failWith(_("invalid non-option argument specified"), argument);

    if (is(argument, "--help", "-h")) printUsage();
    if (is(argument, "--version", "-V")) {
      printf("%s\n", KLV_VERSION);
      exit(0);
    }
    if (is(argument, "--extended-version", "-X")) {
      printf("%s %s %s\n", KLV_SHORT_NAME, KLV_VERSION, KLV_BUILD_TIME);
      printf("%s GCC %s\n", _("Built with"), KLV_COMPILER_VERSION);
      exit(0);
    }

    if (is(argument, "--debug-archive")) {
      work::options |= work::OPTION_DEBUG_ARCHIVE;
    } else if (is(argument, "--dry-run")) {
      work::options |= work::OPTION_DRY_RUN;
    } else if (is(argument, "--hash")) {
      // The count is tested before the algorithm word is looked at.
      if (argc - i - 1 < 2)
        failWith(_("option --hash missing the arguments message digest algorithm and file or "
                   "folder to hash"),
                 nullptr);
      // With "klv --hash sha1 x", argc is 4 and i is 1, so 4 - 1 - 1 = 2 words follow and both
      // reads stay inside argv.
      const char* algorithm = argv[i + 1];
      if (strcmp(algorithm, "sha256") == 0)
        work::options |= work::OPTION_HASH_SHA256;
      else if (strcmp(algorithm, "sha1") == 0)
        work::options |= work::OPTION_HASH_SHA1;
      else if (strcmp(algorithm, "md5") == 0)
        work::options |= work::OPTION_HASH_MD5;
      else
        failWith(_("invalid message digest algorithm specified"), algorithm);
      work::options |= work::OPTION_NO_CHECK;
      work::hashPathname = argv[i + 2];
      i += 2;
    } else if (is(argument, "--no-archive", "-A")) {
      work::options |= work::OPTION_NO_ARCHIVE;
    } else if (is(argument, "--no-check", "-C")) {
      work::options |= work::OPTION_NO_CHECK;
    } else if (is(argument, "--silent", "-s")) {
      work::options |= work::OPTION_SILENT;
    } else if (is(argument, "--qbx-threads")) {
      work::options |= work::OPTION_QBX_THREADS;
    } else if (is(argument, "--upload-ftp", "-u")) {
      if (argc - i - 1 < 3)
        failWith(_("option --upload-ftp missing the arguments support region, case number and "
                   "archive file to upload"),
                 nullptr);
      work::options |= work::OPTION_UPLOAD_FTP | work::OPTION_NO_CHECK;
      work::ftpRegion = argv[i + 1];
      work::ftpCaseNumber = argv[i + 2];
      work::ftpArchiveFileName = argv[i + 3];
      i += 3;
    } else if (is(argument, "--verbose", "-v")) {
      work::options |= work::OPTION_VERBOSE;
    } else if (strncmp(argument, "-i", 2) == 0) {
      // "-i/data" carries its path from the third character on; a bare "-i" takes the next word
      // unchanged, even one that begins with a dash.
      const char* path = argument + 2;
      if (*path == '\0') {
        if (i + 1 >= argc) failWith(_("option -i missing required argument"), nullptr);
        path = argv[++i];
      }
      // PATH_SIZE counts the terminator, so a path of PATH_SIZE - 1 characters is the longest
      // accepted.
      if (strlen(path) > work::PATH_SIZE - 1) {
        tooLongIncludePaths.emplace_back(path);
      } else {
        givenIncludePaths.emplace_back(path);
        work::archiveList.emplace_back(path);
      }
    } else if (strncmp(argument, "--", 2) == 0) {
      // Must come before the letter loop, which would report only the second dash instead of the
      // whole word.
      failWith(_("invalid option argument specified"), argument);
    } else {
      // "-sA" sets the silent and no-archive bits in turn. Letters that take operands or print a
      // text are not accepted here: "-sh" ends the run with "-h" as the fault.
      for (const char* letter = argument + 1; *letter; ++letter) {
        switch (*letter) {
          case 's': work::options |= work::OPTION_SILENT; break;
          case 'A': work::options |= work::OPTION_NO_ARCHIVE; break;
          case 'C': work::options |= work::OPTION_NO_CHECK; break;
          case 'v': work::options |= work::OPTION_VERBOSE; break;
          default:
            fprintf(stderr, "%s: %s: -%c\n", KLV_SHORT_NAME, _("invalid option argument specified"),
                    *letter);
            exit(1);
        }
      }
    }
  }
}
