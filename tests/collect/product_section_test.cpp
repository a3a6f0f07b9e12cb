#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/globals.h"
#include "collect/product_section.h"
#include "jsonparser/json_document.h"
#include "linux/capture.h"
#include "linux/section.h"
#include "support/test_support.h"

namespace {

const std::string RULE(80, '-');
// The fake host finds its output by the command text, so both strings must equal what the section
// builds from the row, quotes included.
const char* const PS_COMMAND = "ps -ef | grep -e \"testd\" | grep -v \"grep\"";
const char* const DPKG_COMMAND = "dpkg-query --show \"testpkg\"";
const char* const PROGRAM = "/opt/Corvane/test/bin/testd";

class ProductSectionTest : public testing_support::SurveyTest {
 protected:
  void SetUp() override {
    SurveyTest::SetUp();
    work::settings.cleanup();
    // The document needs its root object first and then "products", so that the entry at
    // "products->tst" has a parent to go into.
    ASSERT_EQ(work::settings.createDocument(JSON_TYPE_OBJECT), 0);
    work::settings.setValue<void*>("products", JSON_TYPE_OBJECT, nullptr);
    savedArchive_ = work::archiveList;
    work::archiveList.clear();
    row_ = {"CORVANE TEST", "products->tst", PROGRAM, "testpkg", "testd",
            folder_.path().c_str(), "klv_test_no_fallback", "src/tst"};
  }
  void TearDown() override {
    work::archiveList = savedArchive_;
    work::settings.cleanup();
    SurveyTest::TearDown();
  }

  // Compact output keeps the members in document order, so comparing the text checks their order
  // as well as their values.
  std::string settingsText() {
    char text[4096];
    work::settings.writeDocument(JSON_FORMAT_COMPACT, text, sizeof text);
    return text;
  }
  // Size 2048 and time 0 reappear in the report as "2,048 bytes" and "1970-01-01T00:00:00Z". The
  // package text ends in a line break, as a line of command output does.
  void installed(const char* package = "testpkg\t1.2.3-1\n") {
    fake_.setPath(PROGRAM, 2048, 0);
    fake_.setCommandOutput(PS_COMMAND, "root 321 1 0 04:00 ? 00:00:01 /opt/Corvane/test/bin/testd\n");
    fake_.setCommandOutput(DPKG_COMMAND, package);
  }

  TempFolder folder_;
  product::Product row_;

 private:
  std::list<std::string> savedArchive_;
};

// The section ends after the "Installed:" line and a blank one. No command is started, no hook is
// called and no manifest is looked for, but the settings still get an explicit null package, so
// the entry has the same members as that of an installed product.
TEST_F(ProductSectionTest, NotInstalledWritesFiveLinesAndANullPackage) {
  bool hookRan = false;
  product::Hooks hooks;
  // One function serves all three hooks, so a call of any of them sets the flag.
  hooks.afterPackage = hooks.afterDaemonModule = hooks.afterManifest = [&] { hookRan = true; };
  product::runProductSection(row_, hooks);

  EXPECT_EQ(report(), RULE + "\nCORVANE TEST\n\nInstalled:            no\n\n");
  EXPECT_EQ(settingsText(), R"({"products":{"tst":{"installed":false,"package":null}}})");
  EXPECT_TRUE(fake_.startedCommands.empty());
  EXPECT_TRUE(work::archiveList.empty());
  EXPECT_FALSE(hookRan);
  EXPECT_TRUE(hasEntry("information", "CORVANE TEST section commenced"));
  EXPECT_TRUE(hasEntry("information", "CORVANE TEST section completed"));
  EXPECT_EQ(errorLog().find("manifest"), std::string::npos);
  // The entries name the product's own module.
  EXPECT_NE(errorLog().find(" tst              ["), std::string::npos) << errorLog();
}

TEST_F(ProductSectionTest, InstalledProductLayout) {
  product::runProductSection(row_);
  // Not installed yet: now give the fake host the product.
  installed();
  // The separator is a global; fixing it to a comma makes 2048 print as "2,048" whatever it was
  // before.
  const char separator = work::thousandsSeparator;
  work::thousandsSeparator = ',';
  product::runProductSection(row_);
  // The report holds both runs by now; the last rule starts the second one's section.
  const std::string block = report().substr(report().rfind(RULE));
  EXPECT_EQ(block,
            RULE + "\nCORVANE TEST\n\n"
                   "Installed:            yes\n\n"
                   "\n"
                   "Package:              testpkg\t1.2.3-1\n"
                   "Daemon:               testd running, process ID 321\n\n"
                   "Daemon module: testd\n"
                   "  filename:           /opt/Corvane/test/bin/testd\n"
                   "  date:               1970-01-01T00:00:00Z\n"
                   "  size:               2,048 bytes\n\n");
  work::thousandsSeparator = separator;
  EXPECT_EQ(settingsText(),
            R"({"products":{"tst":{"installed":true,"package":"testpkg\t1.2.3-1\n"}}})");
  // Just one pair of commands, because the first run found no program and started none. The
  // package query comes before the process list.
  EXPECT_EQ(fake_.startedCommands, (std::vector<std::string>{DPKG_COMMAND, PS_COMMAND}));
  // No manifest in the product folder and no fallback: the manifest step ran and said so.
  EXPECT_TRUE(hasEntry("warning", "no application manifests found no log gathering will occur"));
}

TEST_F(ProductSectionTest, PackageLineAlwaysEnds) {
  const struct {
    const char* name;
    bool startable;
    const char* output;
    // The report text expected between the "Installed:" block and "Daemon:". A query that starts
    // puts a blank line before "Package:", one that cannot start does not. A missing line break is
    // added in the report only: the settings keep "testpkg\t1.0" as it came.
    const char* lines;
    const char* package;
  } cases[] = {
      {"unknown package", true, "", "\nPackage:              \n", ""},
      {"dpkg-query not startable", false, "", "Package:              \n", ""},
      {"text without a line break", true, "testpkg\t1.0", "\nPackage:              testpkg\t1.0\n",
       "testpkg\t1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps one case's command results out of the next; only the handling
    // of unknown commands is taken over from the fixture.
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    host::ScopedHost scoped(fake);
    fake.setPath(PROGRAM);
    fake.setCommandOutput(PS_COMMAND, "");
    if (c.startable) {
      fake.setCommandOutput(DPKG_COMMAND, c.output);
    } else {
      fake.failCommand(DPKG_COMMAND, ENOMEM);
    }
    // The report grows with each case, so only the text added from here on is compared.
    size_t before = report().size();
    product::runProductSection(row_);
    const std::string block = report().substr(before);
    const std::string head = RULE + "\nCORVANE TEST\n\nInstalled:            yes\n\n";
    // Must hold before the next line, which cuts the block at head.size().
    ASSERT_EQ(block.substr(0, head.size()), head);
    EXPECT_EQ(block.substr(head.size(), block.find("Daemon:") - head.size()), c.lines);
    EXPECT_EQ(std::string(work::settings.getValue<char*>("products->tst->package")), c.package);
    // An empty package is still a string, which sets an installed product without package text
    // apart from the null of one that is not installed.
    EXPECT_EQ(work::settings.getType("products->tst->package"), JSON_TYPE_STRING);
  }
}

// Only the existence of the path counts, not its type or its execute bits. The module details are
// printed for a folder or a device too.
TEST_F(ProductSectionTest, AnyKindOfFileAtTheProgramPathMeansInstalled) {
  // A folder (also reached through a link, which stat follows) or a file nobody may run.
  const mode_t modes[] = {S_IFDIR | 0755, S_IFREG | 0644, S_IFCHR | 0600};
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    host::FakeHost fake;
    fake.unknownCommand = fake_.unknownCommand;
    host::ScopedHost scoped(fake);
    fake.setPath(PROGRAM, 4096, 0, mode);
    fake.setCommandOutput(PS_COMMAND, "");
    fake.setCommandOutput(DPKG_COMMAND, "");
    size_t before = report().size();
    product::runProductSection(row_);
    const std::string block = report().substr(before);
    EXPECT_NE(block.find("Installed:            yes\n\n"), std::string::npos) << block;
    EXPECT_NE(block.find("Daemon module: testd\n  filename:"), std::string::npos) << block;
    EXPECT_TRUE(work::settings.getValue<bool>("products->tst->installed"));
  }
}

// A new entry would have "installed" before "package". The loaded one has them the other way round
// with a foreign "note" in front, so the unchanged order shows that values are replaced where they
// stand, also when the package turns from text to null and back to text.
TEST_F(ProductSectionTest, EarlierRunEntryIsOverwrittenInPlace) {
  const char* earlier =
      R"({"products":{"tst":{"note":"kept","package":"testpkg\t0.9\n","installed":true}}})";
  work::settings.cleanup();
  ASSERT_EQ(work::settings.loadDocument(earlier, strlen(earlier)), 0);
  product::runProductSection(row_);
  EXPECT_EQ(settingsText(),
            R"({"products":{"tst":{"note":"kept","package":null,"installed":false}}})");

  installed("");
  product::runProductSection(row_);
  EXPECT_EQ(settingsText(),
            R"({"products":{"tst":{"note":"kept","package":"","installed":true}}})");
}

// Each hook writes a marker into the report, and the positions of the markers give the order of
// the steps.
TEST_F(ProductSectionTest, HooksRunAtTheirPlaces) {
  installed();
  product::Hooks hooks;
  hooks.afterPackage = [] { survey::report("<after package>\n"); };
  hooks.afterDaemonModule = [] { survey::report("<after daemon module>\n"); };
  hooks.afterManifest = [] { survey::report("<after manifest>\n"); };
  product::runProductSection(row_, hooks);
  const std::string text = report();
  const size_t package = text.find("Package:");
  const size_t afterPackage = text.find("<after package>");
  // Finds the process line only, as "Daemon module:" has no colon right after "Daemon".
  const size_t daemon = text.find("Daemon:");
  const size_t module = text.find("  size:");
  const size_t afterModule = text.find("<after daemon module>");
  const size_t afterManifest = text.find("<after manifest>");
  // npos is the largest size_t, so a missing last marker would satisfy the final comparison; it is
  // ruled out first.
  ASSERT_NE(afterManifest, std::string::npos) << text;
  EXPECT_LT(package, afterPackage);
  EXPECT_LT(afterPackage, daemon);
  EXPECT_LT(module, afterModule);
  EXPECT_LT(afterModule, afterManifest);
  // The manifest step (its warning) comes between the last two hooks.
  EXPECT_TRUE(hasEntry("warning", "no application manifests found no log gathering will occur"));
}

TEST_F(ProductSectionTest, ManifestOfTheProductFolderIsProcessed) {
  installed();
  writeFile(folder_ / "klv_manifest.json",
            R"({"Linux":{"archive":{"files":["%INSTALL%/logs"]}}})", 0644);
  // From inside the folder: the folders above a product folder are held to the folder
  // rule, and a shared /tmp would fail it.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  row_.folder = ".";
  product::runProductSection(row_);
  EXPECT_EQ(chdir(saved), 0);
  EXPECT_EQ(std::vector<std::string>(work::archiveList.begin(), work::archiveList.end()),
            std::vector<std::string>{"./logs"});
}

}  // namespace
