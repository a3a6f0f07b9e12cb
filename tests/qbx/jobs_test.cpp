#include "qbx/jobs.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "linux/capture.h"
#include "qbx/qbx_support.h"

namespace {

using qbx_support::data;
using qbx_support::FakeRest;
using qbx_support::lines;
using qbx_support::parse;
using qbx_support::reportOf;

const char* const FAILURE_BLOCK =
    "  Jobs:\n    failed to retrieve data - refer to the klv_errors.log for details\n\n";
const std::string BASE = "https://localhost:13581/qbx/v1/";

// The line of the text that starts with the prefix, or "".
std::string lineStarting(const std::string& text, const std::string& prefix) {
  for (const std::string& line : lines(text))
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

class JobsTest : public testing_support::SurveyTest {
 protected:
  // One job of the given JSON object, with the given volume and destination answers; each
  // call has a report of its own.
  std::string job(const std::string& object, const std::string& volumes = "[]",
                  const std::string& destinations = "[]") {
    auto backup = parse("[" + object + "]");
    auto volumeDocument = parse(volumes);
    auto destinationDocument = parse(destinations);
    return reportOf([&] { qbx::writeJob(*volumeDocument, *destinationDocument, *backup, 0); });
  }

  void answerAll(FakeRest& rest) {
    rest.answer(BASE + "system/", data("system.json"));
    rest.answer(BASE + "volume/", data("volume.json"));
    rest.answer(BASE + "destination/", data("destination.json"));
    rest.answer(BASE + "backup/", data("backup.json"));
  }
};

TEST_F(JobsTest, RealisticAnswerGivesTheExpectedBlockLineByLine) {
  FakeRest rest;
  answerAll(rest);
  getQbxConfigurationJobs(13581, "s3cr3t-token", "v1");
  const std::vector<std::string> got = lines(report());
  const std::vector<std::string> expected = lines(data("jobs_block.txt"));
  for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
    ASSERT_EQ(got[i], expected[i]) << "line " << i + 1;
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(report(), data("jobs_block.txt"));

  EXPECT_EQ(rest.urls, (std::vector<std::string>{BASE + "system/", BASE + "volume/",
                                                 BASE + "destination/", BASE + "backup/"}));
  for (const std::string& header : rest.headers)
    EXPECT_EQ(header, "Authorization: Token s3cr3t-token");
  EXPECT_TRUE(hasEntry("warning", "[1]->volumes[1]->vol_id returned empty string"))
      << errorLog();
  EXPECT_EQ(errorLog().find("s3cr3t-token"), std::string::npos);
  EXPECT_EQ(report().find("s3cr3t-token"), std::string::npos);
  EXPECT_EQ(report().find("hunter2"), std::string::npos);
  EXPECT_EQ(report().find("S3cret"), std::string::npos);
}

TEST_F(JobsTest, FirstFailingResourceEndsTheBlockAndNothingLaterIsRequested) {
  const std::vector<std::string> order = {"system/", "volume/", "destination/", "backup/"};
  for (size_t failing = 0; failing < order.size(); ++failing) {
    for (const char* failure : {"<down>", "this is not JSON"}) {
      FakeRest rest;
      answerAll(rest);
      rest.answer(BASE + order[failing], failure);
      EXPECT_EQ(reportOf([] { getQbxConfigurationJobs(13581, "t", "v1"); }), FAILURE_BLOCK) << order[failing] << " " << failure;
      ASSERT_EQ(rest.urls.size(), failing + 1) << order[failing];
      EXPECT_EQ(rest.urls.back(), BASE + order[failing]);
    }
  }
}

// A JSON array of the backup answer's jobs, padded with blanks to exactly size bytes.
std::string paddedAnswer(const std::string& answer, size_t size) {
  std::string text = answer;
  text.insert(1, size - text.size(), ' ');
  return text;
}

TEST_F(JobsTest, AnswersMustFitThe16384ByteBufferWithTheirTerminator) {
  const std::string backup = "[{\"name\":\"Sized\"}]";
  const struct {
    const char* resource;
    size_t size;
    bool fits;
  } cases[] = {{"backup/", 16383, true},
               {"backup/", 16384, false},
               {"backup/", 20000, false},
               {"volume/", 16383, true},
               {"volume/", 16384, false}};
  for (const auto& c : cases) {
    FakeRest rest;
    answerAll(rest);
    const std::string original = c.resource == std::string("backup/") ? backup : "[]";
    rest.answer(BASE + "backup/", backup);
    rest.answer(BASE + c.resource, paddedAnswer(original, c.size));
    const std::string text = reportOf([] { getQbxConfigurationJobs(13581, "t", "v1"); });
    if (c.fits) {
      EXPECT_EQ(lines(text)[1], "    Job:       Sized") << c.resource << c.size;
    } else {
      // The block's failure line, never a cut table.
      EXPECT_EQ(text, FAILURE_BLOCK) << c.resource << c.size;
    }
  }
}

TEST_F(JobsTest, EmptyOrNonArrayBackupAnswerWritesOneEmptyLine) {
  for (const char* answer : {"[]", "{}", "{\"jobs\":[{\"name\":\"x\"}]}"}) {
    FakeRest rest;
    answerAll(rest);
    rest.answer(BASE + "backup/", answer);
    EXPECT_EQ(reportOf([] { getQbxConfigurationJobs(13581, "t", "v1"); }), "  Jobs:\n\n")
        << answer;
  }
}

TEST_F(JobsTest, EmptyApiVersionLeavesTwoSlashesInTheUrl) {
  FakeRest rest;
  getQbxConfigurationJobs(4443, "t", "");
  EXPECT_EQ(rest.urls, std::vector<std::string>{"https://localhost:4443/qbx//system/"});
  EXPECT_EQ(report(), FAILURE_BLOCK);
}

TEST_F(JobsTest, JobLineShowsThePolicyMark) {
  EXPECT_EQ(lines(job("{\"name\":\"A\",\"policy\":\"p1\"}"))[0],
            "    Job:       A (Overmoor Policy)");
  EXPECT_EQ(lines(job("{\"name\":\"A\",\"policy\":\"\"}"))[0], "    Job:       A");
  EXPECT_EQ(lines(job("{\"name\":\"A\",\"policy\":7}"))[0], "    Job:       A");
  const std::string longName(300, 'n');
  EXPECT_EQ(lines(job("{\"name\":\"" + longName + "\"}"))[0],
            "    Job:       " + std::string(255, 'n'));
}

TEST_F(JobsTest, StateForms) {
  const std::string pad(15, ' ');
  const struct {
    const char* members;
    std::string line;
  } cases[] = {
      {"\"info\":{\"current_state\":1}", pad + "running"},
      {"\"info\":{\"current_state\":5}", pad + "paused"},
      {"\"info\":{\"current_state\":0},\"next_run\":\"2025-01-31T23:05:00\"",
       pad + "queued, next run time is 23:05:00 on 2025-01-31"},
      {"\"info\":{\"current_state\":0},\"next_run\":\"\"",
       pad + "queued, next run time is not scheduled"},
      {"\"next_run\":\"2025-01-31T23:05:00.000+01:00\"",
       pad + "queued, next run time is 23:05:00 on 2025-01-31"},
      // Shorter than the time's position: the time reads as empty, nothing past the text.
      {"\"info\":{\"current_state\":0},\"next_run\":\"2025-01\"",
       pad + "queued, next run time is  on 2025-01"},
      {"\"next_run\":\"T\"", pad + "queued, next run time is  on  "},
      {"\"info\":{\"current_state\":3}", pad + "State: 3"},
      {"\"info\":{\"current_state\":-1}", pad + "State: -1"},
      {"\"info\":{\"current_state\":\"1\"}", pad + "queued, next run time is not scheduled"},
      {"\"info\":{}", pad + "queued, next run time is not scheduled"},
  };
  for (const auto& c : cases) {
    const std::string text = job(std::string("{\"name\":\"s\",") + c.members + "}");
    EXPECT_EQ(lines(text)[1], c.line) << c.members;
    EXPECT_EQ(lines(text)[2], "");
  }
}

TEST_F(JobsTest, CodeTablesKnowTheirCodesAndNothingElse) {
  const struct {
    const char* (*table)(int);
    std::vector<std::pair<int, const char*>> codes;  // null: written as a number
  } cases[] = {
      {qbx::compressionText,
       {{0, "none"}, {1, nullptr}, {4, nullptr}, {5, "Standard"}, {6, "Best"}, {7, nullptr},
        {-1, nullptr}, {INT_MAX, nullptr}, {INT_MIN, nullptr}}},
      {qbx::encryptionText,
       {{0, "none"}, {1, nullptr}, {2, "RC4 128-bit (fast)"}, {3, "AES 128-bit (more secure)"},
        {4, "AES 256-bit (most secure)"}, {5, nullptr}, {-1, nullptr}}},
      {qbx::volumeSchemeText,
       {{0, "all volumes"}, {1, "Operating System volumes"}, {2, "data volumes"},
        {3, "custom"}, {4, nullptr}, {-1, nullptr}}},
      {qbx::scheduleTypeText,
       {{0, nullptr}, {1, "Full, Manual"}, {2, "Full"}, {3, "Mixed"}, {4, "Continuous"},
        {5, nullptr}, {-1, nullptr}}},
  };
  for (const auto& c : cases) {
    for (const auto& code : c.codes) {
      const char* text = c.table(code.first);
      if (code.second == nullptr) {
        EXPECT_EQ(text, nullptr) << code.first;
      } else {
        EXPECT_STREQ(text, code.second) << code.first;
      }
    }
  }
}

TEST_F(JobsTest, UnknownCodesAreWrittenAsNumbersAndMissingOnesReadAsZero) {
  std::string text = job(
      "{\"settings\":{\"compression\":7,\"encryption\":1,\"vol_scheme\":-3,\"sch_type\":9}}");
  EXPECT_EQ(lineStarting(text, "        Compression:"), "        Compression:         7");
  EXPECT_EQ(lineStarting(text, "        Encryption:"), "        Encryption:          1");
  EXPECT_EQ(lineStarting(text, "          Scheme:"), "          Scheme:            -3");
  EXPECT_EQ(lineStarting(text, "          Type:"), "          Type:              9");
  text = job("{}");
  EXPECT_EQ(lineStarting(text, "        Compression:"), "        Compression:         none");
  EXPECT_EQ(lineStarting(text, "        Encryption:"), "        Encryption:          none");
  EXPECT_EQ(lineStarting(text, "          Scheme:"), "          Scheme:            all volumes");
  EXPECT_EQ(lineStarting(text, "          Type:"), "          Type:              0");
}

TEST_F(JobsTest, DestinationIsMatchedByUuidAndEmptyValuesShowNotAvailable) {
  const std::string destinations =
      "[{\"uuid\":\"a\",\"name\":\"First\",\"path\":\"/one\"},"
      "{\"uuid\":\"b\",\"name\":\"\",\"path\":\"/two\"},"
      "{\"uuid\":\"c\",\"name\":\"Third\"},"
      "{\"uuid\":\"a\",\"name\":\"Duplicate\",\"path\":\"/dup\"},"
      "{\"uuid\":\"d\",\"name\":\"Share\",\"path\":\"ftp://user:pa:ss@host/x\"}]";
  const struct {
    const char* uuid;
    const char* name;
    const char* path;
  } cases[] = {{"a", "First", "/one"},    {"b", "n/a", "/two"},   {"c", "Third", "n/a"},
               {"A", "n/a", "n/a"},       {"a ", "n/a", "n/a"},   {"zzz", "n/a", "n/a"},
               {"d", "Share", "ftp://user:***@host/x"}};
  for (const auto& c : cases) {
    const std::string text =
        job(std::string("{\"destination\":\"") + c.uuid + "\"}", "[]", destinations);
    EXPECT_EQ(lineStarting(text, "        Destination:"),
              std::string("        Destination:         ") + c.name) << c.uuid;
    EXPECT_EQ(lineStarting(text, "        Path:"), std::string("        Path:                ") +
                                                     c.path) << c.uuid;
  }
  // A destination answer that is not an array matches nothing.
  const std::string text = job("{\"destination\":\"a\"}", "[]", "{\"uuid\":\"a\",\"name\":\"x\"}");
  EXPECT_EQ(lineStarting(text, "        Destination:"), "        Destination:         n/a");
}

TEST_F(JobsTest, VolumeRowsMatchTheVolumeAnswerAndSkipAnEmptyIdWithAWarning) {
  const std::string volumes =
      "[{\"uuid\":\"v1\",\"device\":\"/dev/vda1\",\"mountpoint\":\"/\",\"filesystem\":\"ext4\","
      "\"system\":true,\"boot\":true,\"readonly\":true},"
      "{\"uuid\":\"v2\",\"device\":\"/dev/vdb\",\"mountpoint\":\"/data\",\"filesystem\":\"btrfs\","
      "\"protected\":true,\"removable\":true,\"boot\":\"yes\"}]";
  const std::string text =
      job("{\"volumes\":[{\"image_prefix\":\"root\",\"vol_id\":\"v1\"},"
          "{\"image_prefix\":\"skipped\",\"vol_id\":\"\"},"
          "{\"image_prefix\":\"data\",\"vol_id\":\"v2\"},"
          "{\"image_prefix\":\"nowhere\",\"vol_id\":\"v9\"}]}",
          volumes);
  const std::string indent(29, ' ');
  const std::vector<std::string> rows = {
      indent + "/dev/vda1 (/)                   root              ext4          "
               "Operating System, Boot, Read Only",
      indent + "/dev/vdb (/data)                data              btrfs         "
               "Data, Protected, Removable",
      indent + " ()                             nowhere                         ",
  };
  const std::vector<std::string> all = lines(text);
  size_t scheme = 0;
  while (scheme < all.size() && all[scheme].rfind("          Scheme:", 0) != 0) ++scheme;
  ASSERT_LT(scheme + 4, all.size()) << text;
  EXPECT_EQ(std::vector<std::string>(all.begin() + scheme + 1, all.begin() + scheme + 4), rows);
  EXPECT_EQ(all[scheme + 4], "");
  EXPECT_EQ(text.find("skipped"), std::string::npos);
  EXPECT_TRUE(hasEntry("warning", "[0]->volumes[1]->vol_id returned empty string")) << errorLog();
  EXPECT_EQ(errorLog().find("vol_id returned", errorLog().find("vol_id returned") + 1),
            std::string::npos);
}

TEST_F(JobsTest, ScriptTimeLimitIsWholeMinutesTruncatedTowardZero) {
  const struct {
    int seconds;
    int minutes;
  } cases[] = {{0, 0}, {59, 0}, {60, 1}, {119, 1}, {120, 2}, {-61, -1}};
  for (const auto& c : cases) {
    const std::string text =
        job("{\"settings\":{\"start_job_cmd\":{\"timeout\":" + std::to_string(c.seconds) + "}}}");
    EXPECT_EQ(lineStarting(text, "          Abort scripts"),
              "          Abort scripts that do not finish in " + std::to_string(c.minutes) +
                  " minutes") << c.seconds;
  }
}

// The lines from "Scripts:" up to "Images:".
std::string scriptLines(const std::string& text) {
  const size_t start = text.find("        Scripts:\n");
  return text.substr(start, text.find("        Images:\n") - start);
}

TEST_F(JobsTest, ScriptsKeepTheirLineBreakRules) {
  const std::string head =
      "        Scripts:\n          Abort scripts that do not finish in 0 minutes\n\n";
  EXPECT_EQ(scriptLines(job("{}")), head +
                                        "          [ ]  Start job script\n"
                                        "          [ ]  Pre-snapshot script\n"
                                        "          [ ]  Post-snapshot script\n"
                                        "          [ ]  Finish job script\n\n");
  const std::string fail = "                [X]  Fail backup if script is unsuccessful\n\n";
  const std::string pass = "                [ ]  Fail backup if script is unsuccessful\n\n";
  EXPECT_EQ(scriptLines(job("{\"settings\":{"
                            "\"start_job_cmd\":{\"command\":\"s\",\"error_failure\":true},"
                            "\"pre_snap_cmd\":{\"command\":\"p\",\"error_failure\":false},"
                            "\"post_snap_cmd\":{\"command\":\"q\",\"error_failure\":true},"
                            "\"finish_job_cmd\":{\"command\":\"f\"}}}")),
            head + "          [X]  Start job script\n\n                s\n\n" + fail +
                "          [X]  Pre-snapshot script\n\n                p\n\n" + pass +
                "          [X]  Post-snapshot script\n                q\n\n" + fail +
                "          [X]  Finish job script\n                f\n\n" + pass);
  // error_failure is read only for a command that is there.
  EXPECT_EQ(scriptLines(job("{\"settings\":{\"pre_snap_cmd\":{\"command\":\"\","
                            "\"error_failure\":true}}}")),
            scriptLines(job("{}")));
}

TEST_F(JobsTest, CommandsAndCommentsAreDataAndCommandUrlsLoseTheirPasswords) {
  const std::string text = job(
      "{\"settings\":{\"comment\":\"100%s %n %d\\\\ done\","
      "\"start_job_cmd\":{\"command\":\"printf '%s%n' | wget https://admin:pw%40x@10.0.0.1/hook\"},"
      "\"finish_job_cmd\":{\"command\":\"" + std::string(5000, 'c') + "\"}}}");
  EXPECT_EQ(lineStarting(text, "        Comment:"), "        Comment:             100%s %n %d\\ done");
  EXPECT_EQ(lineStarting(text, "                printf"),
            "                printf '%s%n' | wget https://admin:***@10.0.0.1/hook");
  EXPECT_EQ(lineStarting(text, "                ccc"), std::string(16, ' ') + std::string(4095, 'c'));
}

// A password longer than the 4095 characters a field keeps: cut before the masking, the text
// would keep no at sign and the password would reach the report.
TEST_F(JobsTest, PasswordsLongerThanTheFieldAreMaskedWholeBeforeTheCut) {
  const std::string password(5000, 'P');
  const std::string destinations =
      "[{\"uuid\":\"d\",\"name\":\"Share\",\"path\":\"smb://backup:" + password + "@nas/qbx\"}]";
  const std::string command = "wget https://admin:" + password + "@10.0.0.1/hook";
  const struct {
    const char* member;  // the job's settings member holding the command, or none
    const char* prefix;
    std::string line;
  } cases[] = {
      {nullptr, "        Path:", "        Path:                smb://backup:***@nas/qbx"},
      {"start_job_cmd", "                wget", "                wget https://admin:***@10.0.0.1/hook"},
      {"finish_job_cmd", "                wget", "                wget https://admin:***@10.0.0.1/hook"},
  };
  for (const auto& c : cases) {
    const std::string settings =
        c.member ? ",\"settings\":{\"" + std::string(c.member) + "\":{\"command\":\"" + command +
                       "\"}}"
                 : "";
    const std::string text = job("{\"destination\":\"d\"" + settings + "}", "[]", destinations);
    EXPECT_EQ(lineStarting(text, c.prefix), c.line) << (c.member ? c.member : "path");
    EXPECT_EQ(text.find("PPPP"), std::string::npos) << (c.member ? c.member : "path");
  }
}

TEST_F(JobsTest, SplitSizeOnlyWithSplitFilesAndRetentionDetailsOnlyForRecentImages) {
  std::string text = job("{\"settings\":{\"split_image_files\":true,\"split_file_size\":700,"
                         "\"retention\":2,\"retention_sets\":5,\"delete_before_full\":true}}");
  EXPECT_EQ(lineStarting(text, "                Split"), "                Split file size 700 MB");
  EXPECT_EQ(text.substr(text.find("        Retention:\n")),
            "        Retention:\n"
            "          [ ]  Keep all images\n"
            "          [X]  Keep only recent images\n\n"
            "               Retain 5 most recent image sets\n\n"
            "               [ ]  Keep all full backups (delete only incrementals)\n"
            "               [X]  Perform deletions before a full backup\n"
            "\n");
  text = job("{\"settings\":{\"split_image_files\":false,\"split_file_size\":700,"
             "\"retention\":0,\"retention_sets\":5}}");
  EXPECT_EQ(text.find("Split file size"), std::string::npos);
  EXPECT_EQ(text.substr(text.find("        Retention:\n")),
            "        Retention:\n"
            "          [X]  Keep all images\n"
            "          [ ]  Keep only recent images\n"
            "\n");
}

}  // namespace
