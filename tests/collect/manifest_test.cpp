/*
 * Tests how sanitiseFileName expands %NAME% placeholders in place and how processManifest turns a
 * product's JSON manifest into queued paths and command output files. The expansion tests go
 * through expand(), with EnvVar supplying the variables. The manifest tests share a fixture that
 * points the global output folder, the archive list and the working folder at a temporary tree. A
 * test there typically writes a manifest, calls processManifest, then checks the queue, the files
 * and the captured log. This state belongs to the whole process, so the tests depend on EnvVar and
 * TearDown to put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/globals.h"
#include "collect/manifest.h"
#include "manifest_support.h"

using manifest_test::exists;

namespace {

// Sets (or, with null, unsets) an environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied before the change, because setenv and unsetenv may invalidate the
  // pointer getenv returned. A null saved_ records that the variable was absent, which differs
  // from being set to the empty text.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) saved_.reset(new std::string(old));
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Objects in one scope are destroyed in reverse order, so two of them for the same name unwind
  // to the value before the first. An absent variable is removed again, not left empty.
  ~EnvVar() {
    if (saved_)
      setenv(name_.c_str(), saved_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  // A copy would restore the same variable a second time, possibly over a later change.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::unique_ptr<std::string> saved_;
};

// Expands text in a heap buffer of exactly size bytes, so that the sanitizers see
// any access beyond it.
std::string expand(const std::string& text, size_t size, const char* productFolder = "/opt/x") {
  // The size must be at least 1: with 0, the size - 1 below would wrap round to a huge count.
  std::unique_ptr<char[]> buffer(new char[size]);
  memset(buffer.get(), 0, size);
  // At most size - 1 characters go in, so the zero bytes from memset still end the text. With size
  // 3, "ab%INSTALL%" enters as "ab".
  memcpy(buffer.get(), text.c_str(), std::min(text.size(), size - 1));
  sanitiseFileName(buffer.get(), size, productFolder);
  // strnlen gives back size itself when it finds no terminator, so an unterminated result is
  // reported here.
  EXPECT_LT(strnlen(buffer.get(), size), size);
  return buffer.get();
}

// SUDO_USER wins over HOME and is placed after "/home/" without looking up the account, which is
// why root gives /home/root and not /root. HOME is used as it stands, and with neither set the
// text "(null)" goes in.
TEST(SanitiseFileName, HomeComesFromSudoUserOrHome) {
  const struct {
    const char* sudoUser;
    const char* home;
    const char* expanded;
  } cases[] = {
      {"alice", "/root", "/home/alice/.config"},
      {"root", "/root", "/home/root/.config"},
      {"alice", nullptr, "/home/alice/.config"},
      {nullptr, "/srv/me", "/srv/me/.config"},
      {nullptr, nullptr, "(null)/.config"},
  };
  for (const auto& c : cases) {
    // Both objects end with the loop body, so a case starts from the real environment and not from
    // the previous case's values.
    EnvVar sudoUser("SUDO_USER", c.sudoUser);
    EnvVar home("HOME", c.home);
    EXPECT_EQ(expand("%HOME%/.config", 4096), c.expanded)
        << (c.sudoUser ? c.sudoUser : "-") << " " << (c.home ? c.home : "-");
  }
}

// An unset variable becomes "(null)" while an empty one vanishes. In "date +%Y%m%d" the pair
// around Y is taken as a placeholder; the single percent sign left in "m%d" has no partner and
// stays.
TEST(SanitiseFileName, PlaceholderTable) {
  EnvVar set("KLV_TEST_LOGS", "/var/log/klv test");
  EnvVar unset("KLV_TEST_UNSET", nullptr);
  EnvVar empty("KLV_TEST_EMPTY", "");
  // Names are case-sensitive: "%install%" is looked up as a variable of that name and does not
  // give the product folder. It is unset here so that the result is certain.
  EnvVar lower("install", nullptr);
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%INSTALL%/logs/*.log", "/opt/x/logs/*.log"},
      {"%INSTALL%/a:%INSTALL%/b", "/opt/x/a:/opt/x/b"},
      {"%KLV_TEST_LOGS%/x", "/var/log/klv test/x"},
      {"%KLV_TEST_UNSET%/x", "(null)/x"},
      {"%KLV_TEST_EMPTY%/x", "/x"},
      {"%install%/x", "(null)/x"},
      {"%%/x", "(null)/x"},
      // Any pair of percent signs counts.
      {"date +%Y%m%d", "date +(null)m%d"},
      {"50% done", "50% done"},
      {"no placeholders", "no placeholders"},
      {"", ""},
      {"%INSTALL%%KLV_TEST_UNSET%%INSTALL%", "/opt/x(null)/opt/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.text, 4096), c.expanded) << c.text;
}

TEST(SanitiseFileName, ResultStaysWithinTheBuffer) {
  // The folder's 14 characters and the slash fill the 15 that a buffer of 16 can hold; "abc" is
  // dropped.
  EXPECT_EQ(expand("%INSTALL%/abc", 16, "/home/abcdefgh"), "/home/abcdefgh/");
  EXPECT_EQ(expand("%INSTALL%", 1, "/opt/x"), "");
  EXPECT_EQ(expand("ab%INSTALL%", 3, "/opt/x"), "ab");
  std::string folder(255, 'f');
  std::string text;
  // The text is only 360 characters long, but its 40 folders of 255 characters come to 10200, so
  // the growth during expansion is what reaches the limit.
  for (int i = 0; i < 40; ++i) text += "%INSTALL%";
  EXPECT_EQ(expand(text, 4096, folder.c_str()), std::string(10200, 'f').substr(0, 4095));
}

TEST(SanitiseFileName, ValuesAreCutAt255Characters) {
  std::string value(300, 'v');
  EnvVar longValue("KLV_TEST_LONG", value.c_str());
  EXPECT_EQ(expand("%KLV_TEST_LONG%/x", 4096), std::string(255, 'v') + "/x");
  EXPECT_EQ(expand("%INSTALL%", 4096, value.c_str()), std::string(255, 'v'));
  EnvVar sudoUser("SUDO_USER", value.c_str());
  // The limit covers the finished value with its prefix: "/home/" takes 6 characters, which leaves
  // 249 of the user name.
  EXPECT_EQ(expand("%HOME%", 4096), ("/home/" + value).substr(0, 255));
}

// The span counts both percent signs: a name of 253 makes 255 and is expanded, a name of 254 makes
// 256 and is not, even though a variable of that name is set.
TEST(SanitiseFileName, SpanLongerThan255IsLeftAsItStands) {
  std::string name253(253, 'N');
  std::string name254(254, 'N');
  EnvVar at255(name253.c_str(), "fits");
  EnvVar at256(name254.c_str(), "too long");
  EXPECT_EQ(expand("%" + name253 + "%", 4096), "fits");
  EXPECT_EQ(expand("%" + name254 + "%", 4096), "%" + name254 + "%");
  // The second percent sign may still open the next placeholder.
  std::string filler(300, 'x');
  // The first pair spans 302 characters and is passed over. Its closing sign then pairs with the
  // one after INSTALL.
  EXPECT_EQ(expand("%" + filler + "%INSTALL%/y", 4096), "%" + filler + "/opt/x/y");
}

// Values may name themselves or one another, and expansion must still finish. A gives
// %KLV_TEST_B%, which gives %KLV_TEST_A%; that name has had its turn, so it stays as text.
// Placeholders after such a leftover, like the %INSTALL% in two cases, are still expanded.
TEST(SanitiseFileName, EndsWhateverTheValuesHold) {
  EnvVar self("KLV_TEST_SELF", "%KLV_TEST_SELF%");
  EnvVar a("KLV_TEST_A", "%KLV_TEST_B%");
  EnvVar b("KLV_TEST_B", "%KLV_TEST_A%");
  EnvVar twice("KLV_TEST_TWICE", "%KLV_TEST_TWICE%%KLV_TEST_TWICE%");
  EnvVar nested("KLV_TEST_NESTED", "%INSTALL%/n");
  EnvVar grow("KLV_TEST_GROW", "x%KLV_TEST_GROW%");
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%KLV_TEST_SELF%", "%KLV_TEST_SELF%"},
      {"%KLV_TEST_SELF%/%INSTALL%", "%KLV_TEST_SELF%//opt/x"},
      {"%KLV_TEST_A%", "%KLV_TEST_A%"},
      {"%KLV_TEST_B%/%INSTALL%", "%KLV_TEST_B%//opt/x"},
      {"%KLV_TEST_TWICE%", "%KLV_TEST_TWICE%%KLV_TEST_TWICE%"},
      {"%KLV_TEST_GROW%", "x%KLV_TEST_GROW%"},
      // Values are expanded again, once per placeholder.
      {"%KLV_TEST_NESTED%", "/opt/x/n"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.text, 4096), c.expanded) << c.text;
  // Small buffers and long texts of self-naming placeholders end too.
  std::string many;
  // One placeholder has 16 characters, so this text has 6400. Doubled it would be 12800, beyond
  // both buffers used below, and the results fill them to the last character before the
  // terminator.
  for (int i = 0; i < 400; ++i) many += "%KLV_TEST_TWICE%";
  EXPECT_EQ(expand(many, 64).size(), 63u);
  // Every occurrence doubles at once, cut at the buffer.
  EXPECT_EQ(expand(many, 8192).size(), 8191u);
}

// Gives a test its own output folder, product folder and executable folder, and puts the global
// state back afterwards.
class ProcessManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedArchive = work::archiveList;
    work::archiveList.clear();
    memcpy(savedOutput, work::outputFolder, sizeof savedOutput);
    // snprintf would cut a longer path silently, and the tests would then work in a different
    // folder from the one they check.
    ASSERT_LT(output.size(), sizeof work::outputFolder);
    snprintf(work::outputFolder, sizeof work::outputFolder, "%s", output.c_str());
    mkdir(output.c_str(), 0755);
    ASSERT_NE(getcwd(savedCwd, sizeof savedCwd), nullptr);
    // The working folder stands for the executable's folder.
    mkdir(exe.c_str(), 0755);
    // This has to come before the product folder is made: "../product" lies inside the temporary
    // tree only when seen from exe.
    ASSERT_EQ(chdir(exe.c_str()), 0);
    mkdir(product.c_str(), 0755);
  }
  // Runs before the members are destroyed, so the working folder has already left the temporary
  // tree when root goes.
  void TearDown() override {
    EXPECT_EQ(chdir(savedCwd), 0);
    memcpy(work::outputFolder, savedOutput, sizeof savedOutput);
    work::archiveList = savedArchive;
  }

  void writeManifest(const std::string& json) { writeFile(product + "/klv_manifest.json", json); }
  std::vector<std::string> queued() const {
    return std::vector<std::string>(work::archiveList.begin(), work::archiveList.end());
  }
  // A manifest with one command entry.
  void writeCommand(const std::string& command, const std::string& file, const std::string& mode) {
    writeManifest(R"({"Linux":{"archive":{"commands":[{"command":)" + quoted(command) +
                  R"(,"file":)" + quoted(file) + R"(,"mode":)" + quoted(mode) + "}]}}}");
  }
  // Makes a JSON string by escaping quotes and backslashes only. Control characters such as line
  // breaks are not converted, so the text must not hold them.
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // Must stay declared before output and exe, whose initialisers read it; members are initialised
  // in the order of declaration.
  TempFolder root;
  std::string output = root / "out";
  // Reached from the working folder, as a relative path: the folders above a product folder
  // are held to the folder rule, and a shared /tmp above the scratch folder would fail it.
  std::string product = "../product";
  std::string exe = root / "exe";
  ErrorLogCapture log;
  std::list<std::string> savedArchive;
  char savedOutput[work::PATH_SIZE];
  char savedCwd[4096];
};

// Neither the product folder nor var/qbx below the working folder has a manifest, so the result is
// -1 with a warning.
TEST_F(ProcessManifest, NoManifestAnywhereWarnsAndGathersNothing) {
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), -1);
  EXPECT_TRUE(work::archiveList.empty());
  std::string text = log.text();
  EXPECT_NE(text.find("warning"), std::string::npos) << text;
  EXPECT_NE(text.find("no application manifests found no log gathering will occur"),
            std::string::npos)
      << text;
}

// The fallback is var/<short name>/klv_manifest.json below the working folder. It is read only
// when the product folder has no manifest; a broken one there ends the search with -1.
TEST_F(ProcessManifest, ProductFolderComesBeforeTheFallback) {
  mkdir((exe + "/var").c_str(), 0755);
  mkdir((exe + "/var/qbx").c_str(), 0755);
  writeFile(exe + "/var/qbx/klv_manifest.json", R"({"Linux":{"archive":{"files":["/fallback"]}}})");

  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(queued(), std::vector<std::string>{"/fallback"});

  work::archiveList.clear();
  writeManifest(R"({"Linux":{"archive":{"files":["/own"]}}})");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(queued(), std::vector<std::string>{"/own"});

  // A manifest that is found but does not load does not lead on to the fallback.
  work::archiveList.clear();
  writeManifest("{ this is not json");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), -1);
  EXPECT_TRUE(work::archiveList.empty());

  // Another product's short name finds no fallback of its own.
  EXPECT_EQ(processManifest((root / "absent").c_str(), "plw"), -1);
}

// A manifest that loads but offers nothing for Linux is a success, 0 and not -1. A "files" that is
// a string or a "commands" that is an object, where arrays are expected, counts as having no
// entries.
TEST_F(ProcessManifest, ManifestWithoutLinuxGathersNothing) {
  const char* manifests[] = {
      R"({"Windows":{"archive":{"files":["/x"],"commands":[{"command":"echo","file":"./o","mode":"w"}]}}})",
      R"({"Linux":{}})",
      R"({"Linux":{"archive":{"files":"/x","commands":{"command":"echo"}}}})",
      R"({"Linux":{"archive":{"files":[],"commands":[]}}})",
  };
  for (const char* manifest : manifests) {
    work::archiveList.clear();
    writeManifest(manifest);
    EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0) << manifest;
    EXPECT_TRUE(work::archiveList.empty()) << manifest;
  }
}

// Plain paths are queued without checking that they exist, while a wildcard adds only what it
// matches. The five entries below give five paths: two matches, two plain paths, one empty text
// for the number 42, and nothing for the missing folder.
TEST_F(ProcessManifest, FileEntriesAreQueuedAndWildcardsExpanded) {
  mkdir((product + "/logs").c_str(), 0755);
  writeFile(product + "/logs/a.log", "");
  writeFile(product + "/logs/b.txt", "");
  writeFile(product + "/logs/c.log", "");
  EnvVar sudoUser("SUDO_USER", "alice");
  writeManifest(R"({"Linux":{"archive":{"files":[
      "%INSTALL%/logs/*.log", "/var/log/absent.log", "%HOME%/.config", 42, "%INSTALL%/none/*"]}}})");

  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  std::vector<std::string> paths = queued();
  // An assertion, not an expectation, because the lines below index into the list.
  ASSERT_EQ(paths.size(), 5u);
  // The order in which a folder lists its files is not fixed, so the two matches are sorted before
  // comparing.
  std::vector<std::string> logs(paths.begin(), paths.begin() + 2);
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (std::vector<std::string>{product + "/logs/a.log", product + "/logs/c.log"}));
  EXPECT_EQ(paths[2], "/var/log/absent.log");
  EXPECT_EQ(paths[3], "/home/alice/.config");
  // A member of another type reads as the empty text, queued like any entry.
  EXPECT_EQ(paths[4], "");
  EXPECT_NE(log.text().find("Invalid Handle for file " + product + "/none\n"), std::string::npos)
      << log.text();
}

// The manifest names its commands first on purpose: the order of the keys must not matter. If the
// command ran first, made.log would match the wildcard and be queued too.
TEST_F(ProcessManifest, FileEntriesComeBeforeTheFirstCommand) {
  mkdir((product + "/logs").c_str(), 0755);
  std::string made = product + "/logs/made.log";
  writeManifest(R"({"Linux":{"archive":{
      "commands":[{"command":"touch '%INSTALL%/logs/made.log'","file":"./touch.log","mode":"w"}],
      "files":["%INSTALL%/logs/*.log", "/first"]}}})");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_TRUE(exists(made));
  // The wildcard ran before the command made its file.
  EXPECT_EQ(queued(), (std::vector<std::string>{"/first", output + "/touch.log"}));
}

TEST_F(ProcessManifest, CommandOutputLandsInTheOutputFolder) {
  writeManifest(R"({"Linux":{"archive":{"commands":[
      {"command":"echo one","file":"./one.log","mode":"w"},
      {"command":"sh -c 'echo err >&2'","file":"./err.log","mode":"w"},
      {"command":"echo two","file":".\\two.log","mode":"w"},
      {"command":"echo three","file":"rel.log","mode":"w"},
      {"command":"echo four","file":")" + root.path() + R"(/abs.log","mode":"w"}]}}})");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  // A leading dot before a slash or backslash is replaced by the output folder, and the rest is
  // kept. "rel.log" has no such start, so it is queued as written and lands in the working folder.
  EXPECT_EQ(queued(), (std::vector<std::string>{output + "/one.log", output + "/err.log",
                                                output + "\\two.log", "rel.log",
                                                root / "abs.log"}));
  EXPECT_EQ(readFile(output + "/one.log"), "one\n");
  // " 2>&1" was appended: the error output is in the file.
  EXPECT_EQ(readFile(output + "/err.log"), "err\n");
  // A dot and a backslash name a file beside the output folder.
  EXPECT_EQ(readFile(root / "out\\two.log"), "two\n");
  EXPECT_EQ(readFile(exe + "/rel.log"), "three\n");
  EXPECT_EQ(readFile(root / "abs.log"), "four\n");
}

// The text 2>&1 counts wherever it stands, even inside quotes or a word. The shell applies
// redirections from left to right, so an appended one would override 2>/dev/null and bring "err"
// into the file.
TEST_F(ProcessManifest, CommandHoldingTheRedirectionRunsUnchanged) {
  // Had " 2>&1" been appended, the last command's error output would be in the file.
  writeCommand("echo '2>&1' | cat; sh -c 'echo err >&2' 2>/dev/null", "./r.log", "w");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(readFile(output + "/r.log"), "2>&1\n");
  writeCommand("echo 'x2>&1y'; sh -c 'echo err >&2' 2>/dev/null", "./s.log", "w");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(readFile(output + "/s.log"), "x2>&1y\n");
}

TEST_F(ProcessManifest, CommandPlaceholdersAreExpanded) {
  EnvVar var("KLV_TEST_WORD", "expanded");
  writeCommand("echo %KLV_TEST_WORD% %INSTALL%", "./p.log", "w");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(readFile(output + "/p.log"), "expanded " + product + "\n");
}

// A failing command does not stop the ones after it, and the result stays 0. Output written before
// a bad exit code remains on disk but is not queued for the archive.
TEST_F(ProcessManifest, OutputFileIsQueuedOnlyAfterSuccess) {
  writeManifest(R"({"Linux":{"archive":{"commands":[
      {"command":"echo partial; exit 2","file":"./fail.log","mode":"w"},
      {"command":"echo ok","file":"./absent/x.log","mode":"w"},
      {"command":"echo ok","file":"./ok.log","mode":"w"}]}}})");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(queued(), std::vector<std::string>{output + "/ok.log"});
  EXPECT_EQ(readFile(output + "/fail.log"), "partial\n");
  std::string text = log.text();
  EXPECT_NE(text.find("call to echo failed: exit code is 2"), std::string::npos) << text;
  EXPECT_NE(text.find("fopen on " + output + "/absent/x.log failed"), std::string::npos) << text;
}

// A missing mode and a mode of another type are treated alike. The marker shows whether the
// command itself ran, apart from whether its output file was made.
TEST_F(ProcessManifest, CommandWithoutModeDoesNotRun) {
  std::string marker = root / "ran";
  writeManifest(R"({"Linux":{"archive":{"commands":[
      {"command":"touch ')" + marker + R"('","file":"./m.log"},
      {"command":"touch ')" + marker + R"('","file":"./n.log","mode":7}]}}})");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_FALSE(exists(marker));
  EXPECT_FALSE(exists(output + "/m.log"));
  EXPECT_TRUE(work::archiveList.empty());
}

// The missing command reads as the empty text, so the shell gets just " 2>&1", prints nothing and
// succeeds. Opening the file with "w" has emptied it by then, and it is queued.
TEST_F(ProcessManifest, CommandWithoutCommandRunsOnlyTheRedirection) {
  writeManifest(R"({"Linux":{"archive":{"commands":[{"file":"./empty.log","mode":"w"}]}}})");
  writeFile(output + "/empty.log", "old content");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(queued(), std::vector<std::string>{output + "/empty.log"});
  EXPECT_EQ(readFile(output + "/empty.log"), "");
}

TEST_F(ProcessManifest, ModeIsCutToThreeCharacters) {
  // "x" would refuse the existing file; only "wbb" is used.
  writeFile(output + "/m.log", "old\n");
  writeCommand("echo new", "./m.log", "wbbx");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(readFile(output + "/m.log"), "new\n");
  writeCommand("echo more", "./m.log", "a");
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  EXPECT_EQ(readFile(output + "/m.log"), "new\nmore\n");
}

// The limit of 8191 includes the " 2>&1" that is appended when the command lacks it: 8186 + 5
// fits, 8187 + 5 does not. A command that already holds the redirection may use the full 8191
// itself.
TEST_F(ProcessManifest, CommandMustFitWithItsRedirection) {
  // "echo " and the word; with " 2>&1" at most 8191 characters.
  const struct {
    std::string command;
    bool runs;
  } cases[] = {
      {"echo " + std::string(8186 - 5, 'w'), true},
      {"echo " + std::string(8187 - 5, 'w'), false},
      {"echo " + std::string(8191 - 10, 'w') + " 2>&1", true},
      {"echo " + std::string(8192 - 10, 'w') + " 2>&1", false},
      // The redirection before the end: cut by one character, the text would still hold
      // it and run as another command.
      {"echo 2>&1 " + std::string(8191 - 10, 'w'), true},
      {"echo 2>&1 " + std::string(8192 - 10, 'w'), false},
      {"echo " + std::string(9000, 'w'), false},
  };
  for (const auto& c : cases) {
    // Holds this case's entries alone, so a refusal logged for an earlier case cannot satisfy the
    // check below.
    ErrorLogCapture local;
    work::archiveList.clear();
    // Without this, the file of an earlier case that ran would make a refused command look as if
    // it had run.
    unlink((output + "/long.log").c_str());
    writeCommand(c.command, "./long.log", "w");
    EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
    EXPECT_EQ(exists(output + "/long.log"), c.runs) << c.command.size();
    EXPECT_EQ(work::archiveList.size(), c.runs ? 1u : 0u) << c.command.size();
    if (c.runs) {
      // Takes off "echo " and, where the command holds it, the redirection with its space, since
      // the shell does not pass that to echo: 8191 - 5 - 5 leaves 8181 letters.
      size_t words = c.command.size() - 5 - (c.command.find("2>&1") != std::string::npos ? 5 : 0);
      EXPECT_EQ(readFile(output + "/long.log"), std::string(words, 'w') + "\n");
    } else {
      EXPECT_NE(local.text().find("is not run"), std::string::npos) << c.command.size();
    }
  }
  // A command that placeholders make too long is refused, not cut. The long
  // product folder does not exist, so the fallback manifest is read.
  std::string folder = "/" + std::string(254, 'f');
  // The command has 404 characters as written. With the folder's 255 characters put in 40 times it
  // grows to 4 + 40 * 256 = 10244, past the limit.
  std::string command = "echo";
  for (int i = 0; i < 40; ++i) command += " %INSTALL%";
  mkdir((exe + "/var").c_str(), 0755);
  mkdir((exe + "/var/qbx").c_str(), 0755);
  writeFile(exe + "/var/qbx/klv_manifest.json",
            R"({"Linux":{"archive":{"commands":[{"command":")" + command +
                R"(","file":"./long.log","mode":"w"}]}}})");
  work::archiveList.clear();
  unlink((output + "/long.log").c_str());
  ErrorLogCapture local;
  EXPECT_EQ(processManifest(folder.c_str(), "qbx"), 0);
  EXPECT_TRUE(work::archiveList.empty());
  EXPECT_FALSE(exists(output + "/long.log"));
  // The message shows the command as the manifest has it, with its placeholders unexpanded.
  EXPECT_NE(local.text().find("is not run: " + command), std::string::npos);
}

// The length is judged after each value goes in, not only at the end. With 7910 words the text
// reaches 8192 after the first value and is refused, although the empty value would take it down
// to 8176, which fits even with the redirection.
TEST_F(ProcessManifest, CommandCutByOneValueIsRefusedThoughALaterValueShortensIt) {
  // The first value takes the command past its buffer and cuts its tail; the
  // second, empty, would bring the cut command back under the limit.
  std::string value(255, 'g');
  EnvVar grows("KLV_TEST_GROW", value.c_str());
  EnvVar empty("KLV_TEST_EMPTY", "");
  const struct {
    size_t words;
    bool runs;
  } cases[] = {
      // Before the empty value goes in: 5 + 255 + 16 + 1 + words + 5 (" tail").
      {8191 - 282, true},
      {8191 - 281, false},
      {8000, false},
  };
  for (const auto& c : cases) {
    ErrorLogCapture local;
    work::archiveList.clear();
    unlink((output + "/cut.log").c_str());
    std::string words(c.words, 'w');
    // The " tail" at the end makes a cut visible: a command that lost its last characters would
    // print something else.
    writeCommand("echo %KLV_TEST_GROW%%KLV_TEST_EMPTY% " + words + " tail", "./cut.log", "w");
    EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
    EXPECT_EQ(work::archiveList.size(), c.runs ? 1u : 0u) << c.words;
    if (c.runs) {
      EXPECT_EQ(readFile(output + "/cut.log"), value + " " + words + " tail\n");
    } else {
      EXPECT_FALSE(exists(output + "/cut.log")) << c.words;
      EXPECT_NE(local.text().find("is not run"), std::string::npos) << c.words;
    }
  }
}

// The dot is replaced by the output folder first and the whole path is cut afterwards, so the
// folder's length counts towards the 4095.
TEST_F(ProcessManifest, OutputPathIsCutAt4095Characters) {
  std::string name(5000, 'o');
  writeCommand("echo x", "./" + name, "w");
  ErrorLogCapture local;
  EXPECT_EQ(processManifest(product.c_str(), "qbx"), 0);
  // The cut path is still too long a name to create; what matters is the cut.
  std::string expected = (output + "/" + name).substr(0, 4095);
  EXPECT_NE(local.text().find("fopen on " + expected + " failed"), std::string::npos);
}

}  // namespace

namespace {

// The source tree, from this file's own path: tests/collect/manifest_test.cpp.
std::string sourceTree() {
  // Strips the file name, "collect" and "tests". This needs the compiler to be given an absolute
  // path: the fixture changes the working folder, so a relative one would no longer lead to the
  // tree.
  std::string path = __FILE__;
  for (int i = 0; i < 3; ++i) path = path.substr(0, path.rfind('/'));
  return path;
}

// Runs the real manifests under var/ through the fallback, as the product folder has none of its
// own. A change to those manifests can therefore fail this test.
TEST_F(ProcessManifest, ShippedFallbackManifestsGatherLogsAndConfiguration) {
  const char* names[] = {"qbx", "plw", "ovm"};
  // The manifests' listing files go into this folder, and opening an output file does not create
  // missing folders.
  mkdir((output + "/logs").c_str(), 0755);
  mkdir((product + "/logs").c_str(), 0755);
  // Gives the listing command a known name to print, which is looked for in its output below.
  writeFile(product + "/install.log", "");
  // The working folder is where the executable lies, beside var/: the shipped one here.
  ASSERT_EQ(symlink((sourceTree() + "/var").c_str(), "var"), 0);
  for (const char* name : names) {
    work::archiveList.clear();
    ErrorLogCapture local;
    EXPECT_EQ(processManifest(product.c_str(), name), 0) << name;
    std::vector<std::string> paths = queued();
    for (const std::string& expected :
         {product + "/logs", product + "/install.log", product + "/etc",
          output + "/logs/klv_" + std::string(name) + "-files.log"})
      EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end())
          << name << ": " << expected;
    EXPECT_NE(readFile(output + "/logs/klv_" + std::string(name) + "-files.log").find("install.log"),
              std::string::npos);
    // These words are logged when a command exceeds the length limit, so the shipped commands must
    // stay within it.
    EXPECT_EQ(local.text().find("is not run"), std::string::npos);
  }
}

}  // namespace
