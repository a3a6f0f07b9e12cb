/*
 * Runs executeCurl against local HTTP, HTTPS, FTP and FTPS servers and checks what was sent, what
 * came back and what was logged. A test starts a server through https(), http() or ftp(),
 * transfers with executeCurl or its short form get(), then looks at the response buffer, at the
 * server's record file and at the captured error log. The CA file pointer and the thousands
 * separator are globals of the program, so the fixture saves them before each test and puts them
 * back afterwards. Two plain tests call the write handler and the formatter directly, without a
 * server.
 */
#include "functions/transfer.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "functions/loopback.h"
#include "base/globals.h"

namespace {

using loopback::Server;

// The path is appended as it is, so it has to bring its own leading slash; an empty path gives
// just the base that some tests build on.
std::string url(const char* scheme, int port, const std::string& path) {
  return std::string(scheme) + "://localhost:" + std::to_string(port) + path;
}

// The header lines a recorded request carried, in order, without the library's own.
std::vector<std::string> customHeaders(const std::string& record) {
  // Matched as case-sensitive prefixes. Content-Type is left out of the list on purpose of the
  // tests: it counts as a custom line, so they can tell when executeCurl adds it.
  static const char* const own[] = {"Host:", "Accept:", "Content-Length:", "Transfer-Encoding:",
                                    "Expect:"};
  std::vector<std::string> lines;
  size_t at = 0;
  // A header is recorded as a line starting with "H ". For "\nH X-Case: 1\n" found at 0, end is 12
  // and substr(3, 9) gives "X-Case: 1".
  while ((at = record.find("\nH ", at)) != std::string::npos) {
    const size_t end = record.find('\n', at + 1);
    std::string line = record.substr(at + 3, end - at - 3);
    bool library = false;
    for (const char* name : own) library = library || line.rfind(name, 0) == 0;
    if (!library) lines.push_back(line);
    // Goes on from the line break itself, not from behind it: the same break opens the match of
    // the next "\nH ", and skipping it would lose every second header.
    at = end;
  }
  return lines;
}

// Shared setup for the transfer tests: a scratch folder, a CA file that vouches for the test
// servers, and a capture of the error log. Server objects belong to the test that asked for them
// and end with its scope, before TearDown runs.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTrust_ = trustedCaFile;
    savedSeparator_ = work::thousandsSeparator;
    trustFile_ = folder_ / "trusted-ca.pem";
    writeFile(trustFile_, readFile(loopback::certificates() / "trusted-ca.pem"));
    // The global only borrows the string's buffer, so trustFile_ must not be changed or destroyed
    // while the pointer is set. TearDown puts the old pointer back before the members go away.
    trustedCaFile = trustFile_.c_str();
    log_ = std::make_unique<ErrorLogCapture>();
  }
  void TearDown() override {
    // The capture ends first; the globals are then restored whatever the test set them to,
    // including pointers to strings local to the test that are already gone.
    log_.reset();
    trustedCaFile = savedTrust_;
    work::thousandsSeparator = savedSeparator_;
  }

  // The name picks the server's certificate: "wronghost" becomes wronghost-server.pem in the
  // certificate folder. The default goes with the CA file that SetUp installs.
  std::unique_ptr<Server> https(const char* certificate = "trusted") {
    const std::string cert = loopback::certificates() / (std::string(certificate) + "-server.pem");
    return std::make_unique<Server>(
        std::vector<std::string>{"https", "--record", record(), "--cert", cert}, serverLog());
  }
  // With answers (the JSON text of the server's --answers file) the listed paths get them.
  std::unique_ptr<Server> http(const std::string& answers = "") {
    std::vector<std::string> arguments = {"http", "--record", record()};
    // The option is passed only when there are answers, so a plain http() server keeps its
    // built-in paths such as /status/404.
    if (!answers.empty()) {
      writeFile(folder_ / "answers.json", answers);
      arguments.insert(arguments.end(), {"--answers", folder_ / "answers.json"});
    }
    return std::make_unique<Server>(arguments, serverLog());
  }
  std::unique_ptr<Server> ftp(const char* mode, const char* certificate = "trusted") {
    // The result is ignored because the folder may already exist. Tests can put files into root()
    // after the server has started, or read there what an upload left behind.
    mkdir(root().c_str(), 0700);
    std::vector<std::string> arguments = {mode, "--root", root()};
    // Only the plain mode goes without a certificate; the other modes speak TLS at some point and
    // need one.
    if (std::string(mode) != "ftp") {
      arguments.push_back("--cert");
      arguments.push_back(loopback::certificates() / (std::string(certificate) + "-server.pem"));
    }
    return std::make_unique<Server>(arguments, serverLog());
  }

  // Web servers started by one test are all given this same path, so recorded() does not tell them
  // apart.
  std::string record() const { return folder_ / "record.txt"; }
  std::string recorded() const { return readFile(record()); }
  std::string root() const { return folder_ / "root"; }
  std::string serverLog() const { return folder_ / "server.log"; }
  std::string logged() const { return log_->text(); }

  TempFolder folder_;
  std::string trustFile_;
  std::unique_ptr<ErrorLogCapture> log_;

 private:
  // Holds the pointer, not a copy of the path.
  const char* savedTrust_ = nullptr;
  char savedSeparator_ = 0;
};

bool get(const std::string& address, const char* header, char* response, uint64_t size,
         int64_t timeout = 20) {
  // The two flags are verify and verbose, followed by the time limit in seconds, the user and the
  // password. The header is a const char*, so this helper reaches only the single-line form of
  // executeCurl, not the one that takes a vector.
  return executeCurl(address.c_str(), TRANSFER_GET, 0, header, nullptr, response, size, true,
                     false, timeout, nullptr, nullptr);
}

TEST_F(TransferTest, GetSendsJsonTypeBeforeItsHeaderLineAndNothingWithout) {
  auto server = https();
  char response[4096];
  ASSERT_TRUE(get(url("https", server->port(), "/plain"), nullptr, response, sizeof response))
      << logged();
  EXPECT_STREQ(response, "ok GET");
  ASSERT_TRUE(get(url("https", server->port(), "/token"), "Authorization: Token abc", response,
                  sizeof response));
  const std::string requests = recorded();
  // Cuts the record at the second request, so that each half can be checked alone. Without the
  // cut, a Content-Type line sent with the wrong request would go unnoticed.
  const size_t second = requests.find("REQUEST GET /token");
  ASSERT_NE(second, std::string::npos) << requests;
  EXPECT_EQ(customHeaders(requests.substr(0, second)), std::vector<std::string>{});
  EXPECT_EQ(customHeaders(requests.substr(second)),
            (std::vector<std::string>{"Content-Type: application/json",
                                      "Authorization: Token abc"}));
  EXPECT_EQ(logged(), "");
}

// Compares the two forms of executeCurl. The single-line form puts a JSON Content-Type before the
// caller's line, and for a PUT even without one; the vector form sends just the lines it is given,
// which lets a form post name its own type.
TEST_F(TransferTest, MethodsSendTheirBodiesAndHeaderLines) {
  auto server = https();
  char body[] = "{\"case\": \"00123456\"}";
  char form[] = "grant_type=password&client_id=abc";
  char response[2048];
  const std::string address = url("https", server->port(), "/m");
  const std::vector<std::string> formLines = {"Authorization: Bearer t0k3n",
                                              "Content-Type: application/x-www-form-urlencoded"};
  ASSERT_TRUE(executeCurl(address.c_str(), TRANSFER_POST, 0, "X-Case: 1", body, response,
                          sizeof response, true, false, 20, nullptr, nullptr));
  EXPECT_STREQ(response, "ok POST");
  ASSERT_TRUE(executeCurl(address.c_str(), TRANSFER_POST, 0, formLines, form, response,
                          sizeof response, true, false, 20, nullptr, nullptr));
  ASSERT_TRUE(executeCurl(address.c_str(), TRANSFER_PUT, 0, nullptr, body, response,
                          sizeof response, true, false, 20, nullptr, nullptr));
  EXPECT_STREQ(response, "ok PUT");
  ASSERT_TRUE(executeCurl(address.c_str(), TRANSFER_DELETE, 0, nullptr, nullptr, response,
                          sizeof response, true, false, 20, nullptr, nullptr));
  EXPECT_STREQ(response, "ok DELETE");
  // An empty vector is a valid list of no lines: the request must go out with no custom header at
  // all.
  ASSERT_TRUE(executeCurl(address.c_str(), TRANSFER_GET, 0, std::vector<std::string>{}, nullptr,
                          response, sizeof response, true, false, 20, nullptr, nullptr));

  const std::string all = recorded();
  std::vector<std::string> requests;
  // Each piece runs from "REQUEST " up to the line break before END. The break is kept by end + 1,
  // because the body check below looks for the body together with the line break that closes it.
  for (size_t at = 0; (at = all.find("REQUEST ", at)) != std::string::npos;) {
    const size_t end = all.find("\nEND\n", at);
    requests.push_back(all.substr(at, end + 1 - at));
    at = end;
  }
  // Has to stop the test on a mismatch: the loop below uses the index of a request to pick its row
  // in expected, which has five rows.
  ASSERT_EQ(requests.size(), 5u) << all;
  // One row per call above, in the order of the calls. The third row shows the PUT without a
  // header line still getting the JSON type; the last two show that DELETE and GET add nothing by
  // themselves.
  const struct {
    const char* start;
    std::vector<std::string> headers;
    std::string body;
  } expected[] = {
      {"REQUEST POST", {"Content-Type: application/json", "X-Case: 1"}, body},
      {"REQUEST POST", formLines, form},
      {"REQUEST PUT", {"Content-Type: application/json"}, body},
      {"REQUEST DELETE", {}, ""},
      {"REQUEST GET", {}, ""},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].rfind(expected[i].start, 0), 0u) << requests[i];
    EXPECT_EQ(customHeaders(requests[i]), expected[i].headers) << requests[i];
    // For an empty body this looks for "BODY " directly followed by the line break, so a DELETE or
    // GET that sent anything would fail.
    EXPECT_NE(requests[i].find("BODY " + expected[i].body + "\n"), std::string::npos)
        << requests[i];
  }
}

// An upload to an HTTP server arrives as a PUT. The single-line form does not send its line with
// it, not even a JSON type, while the vector form does send its lines.
TEST_F(TransferTest, UploadHeaderLinesOnlyInFormTwo) {
  auto server = https();
  const std::string source = folder_ / "upload.txt";
  writeFile(source, "payload");
  const std::string address = url("https", server->port(), "/up");
  char response[2048];
  for (int form = 1; form <= 2; ++form) {
    // Opened anew in each round, since the first upload leaves the read position at the end and
    // the second would then send nothing.
    FILE* file = fopen(source.c_str(), "rb");
    const bool ok =
        form == 1 ? executeCurl(address.c_str(), TRANSFER_UPLOAD, 0, "X-Form: one", file,
                                response, sizeof response, true, false, 20, nullptr, nullptr)
                  : executeCurl(address.c_str(), TRANSFER_UPLOAD, 0,
                                std::vector<std::string>{"X-Form: two"}, file, response,
                                sizeof response, true, false, 20, nullptr, nullptr);
    fclose(file);
    EXPECT_TRUE(ok) << logged();
    // Chunked, as no size is announced: the count includes the chunk framing.
    EXPECT_EQ(std::string(response).rfind("sent ", 0), 0u) << response;
  }
  const std::string all = recorded();
  // Searching from index 1 steps over the first request at the start of the record and finds the
  // second.
  const size_t second = all.find("REQUEST PUT", 1);
  ASSERT_NE(second, std::string::npos) << all;
  EXPECT_EQ(customHeaders(all.substr(0, second)), std::vector<std::string>{});
  EXPECT_EQ(customHeaders(all.substr(second)), std::vector<std::string>{"X-Form: two"});
  EXPECT_NE(all.find("BODY payload\n"), std::string::npos);
}

// A finished exchange with an unwanted response code counts as a failure, yet the caller still
// gets the server's body in response rather than an error text of the library. The log gets
// exactly one entry with URL, code and body.
TEST_F(TransferTest, OtherResponseCodeFailsWithUrlCodeAndBody) {
  auto server = http();
  char response[2048];
  const std::string address = url("http", server->port(), "/status/404");
  EXPECT_FALSE(get(address, nullptr, response, sizeof response));
  EXPECT_STREQ(response, "status body 404");
  EXPECT_NE(logged().find(address + " returned exit code: (404) status body 404"),
            std::string::npos)
      << logged();
  EXPECT_EQ(log_->entries(), 1u);
}

// The answers of a licence or token request hold secrets: an error answer that repeats
// them must not carry them into the error log, which goes to the maker's support.
TEST_F(TransferTest, SecretAnswersWithAnotherCodeAreLoggedWithoutTheirBody) {
  auto server = http();
  char response[2048];
  const std::string address = url("http", server->port(), "/status/404");
  {
    // Works by lifetime: answers are held back from the log only while this object exists, so the
    // request has to run inside the braces.
    ScopedSecretAnswers secrets;
    EXPECT_FALSE(get(address, nullptr, response, sizeof response));
  }
  // Must be checked before the next request, which logs the same body in full and would make this
  // fail.
  EXPECT_EQ(logged().find("status body"), std::string::npos) << logged();
  EXPECT_NE(logged().find(address + " returned exit code: (404) [answer not logged: it may hold "
                                    "secrets]"),
            std::string::npos)
      << logged();
  // The scope ended: the next error answer is logged whole again.
  EXPECT_FALSE(get(address, nullptr, response, sizeof response));
  EXPECT_NE(logged().find("(404) status body 404"), std::string::npos) << logged();
}

// A server's text (an error answer's body, a URL taken from an answer) reaches the error
// log with every control character but the tab escaped: one entry, and no escape byte.
TEST_F(TransferTest, ServerTextIsLoggedWithItsControlCharactersEscaped) {
  auto server = http(R"({"/forged": [404, "bad\n2026-01-01 00:00:00 main [  1] ERROR forged\u001b[31m"],
                         "/tab": [500, "a\tb\r\n"]})");
  const std::string base = url("http", server->port(), "");
  // What each character becomes: a line feed is written as \n, a carriage return as \x0d, an
  // escape as \x1b, and a tab stays. So "a", tab, "b", CR, LF is logged as a, tab, b\x0d\n. In the
  // last case the URL itself holds the control characters; libcurl rejects it with code 3, and the
  // log line that quotes it has to be escaped too.
  const struct {
    std::string address;
    std::string message;
  } cases[] = {
      {base + "/forged", base + "/forged returned exit code: (404) bad\\n2026-01-01 00:00:00 "
                                "main [  1] ERROR forged\\x1b[31m"},
      {base + "/tab", base + "/tab returned exit code: (500) a\tb\\x0d\\n"},
      {base + "/a\nb\x1b[31m", "call to curl_easy_perform() failed: (3) URL using bad/illegal "
                               "format or missing URL : " + base + "/a\\nb\\x1b[31m"},
  };
  for (const auto& c : cases) {
    // A capture of its own for each round, so that the count of one entry and the exact message
    // belong to this case alone.
    ErrorLogCapture local;
    char response[2048];
    EXPECT_FALSE(get(c.address, nullptr, response, sizeof response));
    EXPECT_EQ(local.messages(), std::vector<std::string>{c.message}) << local.text();
    EXPECT_EQ(local.entries(), 1u) << local.text();
    EXPECT_EQ(local.text().find('\x1b'), std::string::npos) << local.text();
  }
}

// Header lines of the answer reach the console in the trace: the server's control
// characters are shown escaped, each line keeps its own ending.
TEST_F(TransferTest, VerboseTraceShowsTheServersControlCharactersEscaped) {
  auto server = http(R"({"/note": [200, "ok", {"X-Note": "a\u001b[31mb\u0007c"}]})");
  char response[2048];
  testing::internal::CaptureStderr();
  // The second true switches the trace on; it goes to stderr, hence the capture around the call.
  const bool ok = executeCurl(url("http", server->port(), "/note").c_str(), TRANSFER_GET, 0,
                              nullptr, nullptr, response, sizeof response, true, true, 20,
                              nullptr, nullptr);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok) << logged();
  // The escape and bell characters inside the value are spelled out, but the CR LF that ends the
  // line stays real.
  EXPECT_NE(trace.find("< X-Note: a\\x1b[31mb\\x07c\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("< HTTP/1.1 200 OK\r\n"), std::string::npos) << trace;
  // Looks for either of the two raw bytes anywhere in the trace, not only in the X-Note line.
  EXPECT_EQ(trace.find_first_of("\x1b\x07"), std::string::npos) << trace;
}

// Tries both sides of the limit. With a size of 100, a body of 99 bytes plus the terminator just
// fits; a body of 100 would need 101 and ends the transfer with code 23.
TEST_F(TransferTest, AnswerMustFitWithItsTerminator) {
  auto server = https();
  const uint64_t size = 100;
  // Eight bytes more than executeCurl is told about, all set to 'Z', so that a write behind the
  // stated size shows up in response[100].
  std::vector<char> response(size + 8, 'Z');
  EXPECT_TRUE(get(url("https", server->port(), "/body/99"), nullptr, response.data(), size));
  EXPECT_EQ(std::string(response.data()), std::string(99, 'x'));
  EXPECT_EQ(response[size], 'Z') << "wrote past the response size";
  EXPECT_EQ(logged(), "");

  const std::string tooLong = url("https", server->port(), "/body/100");
  EXPECT_FALSE(get(tooLong, nullptr, response.data(), size));
  // The part of the body that had already arrived is not left in the buffer: the library's error
  // text and its code take its place.
  EXPECT_STREQ(response.data(), "Failed writing received data to disk/application (23)");
  EXPECT_NE(logged().find("call to curl_easy_perform() failed: (23) Failed writing received data "
                          "to disk/application : " +
                          tooLong),
            std::string::npos)
      << logged();
}

// With no buffer to fill, the answer is still held to a limit of 2048 bytes including the
// terminator: 2047 pass and 2048 fail with code 23.
TEST_F(TransferTest, NoResponseBufferStillCollectsUpTo2047Bytes) {
  auto server = https();
  EXPECT_TRUE(get(url("https", server->port(), "/body/2047"), nullptr, nullptr, 0));
  EXPECT_FALSE(get(url("https", server->port(), "/body/2048"), nullptr, nullptr, 0));
  EXPECT_NE(logged().find("(23)"), std::string::npos) << logged();
}

TEST_F(TransferTest, ResponseCutToItsSize) {
  auto server = https();
  char response[8];
  // Filled so that a missing terminator cannot be hidden by a zero byte that happened to be on the
  // stack.
  memset(response, 'Z', sizeof response);
  // The failure text does not fit either: it is cut, and stays terminated.
  EXPECT_FALSE(get(url("https", server->port(), "/body/100"), nullptr, response, sizeof response));
  // Seven characters and the terminator fill the eight bytes.
  EXPECT_STREQ(response, "Failed ");
}

// The server stays silent for four seconds and the limit is one, so the limit is reached well
// before an answer could come.
TEST_F(TransferTest, TimeOutEndsWithCode28) {
  auto server = https();
  char response[2048];
  const std::string address = url("https", server->port(), "/sleep/4");
  EXPECT_FALSE(get(address, nullptr, response, sizeof response, 1));
  EXPECT_STREQ(response, "Timeout was reached (28)");
  EXPECT_NE(logged().find("call to curl_easy_perform() failed: (28) Timeout was reached : " +
                          address),
            std::string::npos)
      << logged();
}

TEST_F(TransferTest, CertificatesThatDoNotVerifyAreRefused) {
  // The first two servers show a certificate from a CA that is not in the trust file, reached once
  // by name and once by address; the third is refused when addressed as localhost. All must end
  // with code 60, libcurl's code for a peer that fails verification.
  const struct {
    const char* server;
    const char* host;
  } cases[] = {{"untrusted", "localhost"}, {"untrusted", "127.0.0.1"}, {"wronghost", "localhost"}};
  for (const auto& c : cases) {
    auto server = https(c.server);
    char response[2048];
    const std::string address =
        std::string("https://") + c.host + ":" + std::to_string(server->port()) + "/x";
    // verify false asks for nothing: verification stays on.
    EXPECT_FALSE(executeCurl(address.c_str(), TRANSFER_GET, 0, nullptr, nullptr, response,
                             sizeof response, false, false, 20, nullptr, nullptr))
        << c.server;
    EXPECT_TRUE(std::string(response).find("(60)") != std::string::npos) << c.server << response;
  }
  // The refusal has to come during the handshake. A client that sent first and checked later would
  // have left a REQUEST line, with its headers, in the record.
  EXPECT_EQ(recorded().find("REQUEST"), std::string::npos) << "a request went through";
}

TEST_F(TransferTest, TrustAnchorFileDecidesForTheTestCa) {
  auto server = https();
  const std::string address = url("https", server->port(), "/t");
  char response[2048];
  const std::string missing = folder_ / "missing.pem";
  const std::string writable = folder_ / "writable.pem";
  const std::string garbage = folder_ / "garbage.pem";
  const std::string other = folder_ / "other.pem";
  // Mode 0620 lets the group write. The content is the right CA, so only the mode can be the
  // reason for refusing the server.
  writeFile(writable, readFile(trustFile_), 0620);
  writeFile(garbage, "not a certificate\n");
  writeFile(other, readFile(loopback::certificates() / "untrusted-ca.pem"));
  // One row per state of the trust file; entry is the text the log must hold, and null means that
  // the log is not checked. The fifth file is a proper CA certificate, but not the one behind this
  // server. The last row has no trust file at all.
  const struct {
    const char* file;
    bool trusted;
    const char* entry;
  } cases[] = {
      {trustFile_.c_str(), true, nullptr},
      {missing.c_str(), false, nullptr},
      {writable.c_str(), false, "ignored: it must be a regular file that only its owner can write"},
      {garbage.c_str(), false, "unable to load certificates from"},
      {other.c_str(), false, nullptr},
      {nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    ErrorLogCapture log;
    // Server and address stay the same and only the file changes. As the first row succeeds, a CA
    // list that was loaded once and then kept would let the later rows through and fail the test.
    trustedCaFile = c.file;
    EXPECT_EQ(get(address, nullptr, response, sizeof response), c.trusted)
        << (c.file ? c.file : "null") << ": " << response;
    if (c.entry) {
      EXPECT_NE(log.text().find(c.entry), std::string::npos) << log.text();
    }
  }
}

TEST_F(TransferTest, DefaultTrustFileLivesInTheProgramsEtcFolder) {
  auto server = https();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  mkdir((folder_ / "etc").c_str(), 0755);
  writeFile(folder_ / "etc/klv_ca.pem", readFile(trustFile_), 0644);
  trustedCaFile = "./etc/klv_ca.pem";
  // The path is relative, so it is found through the working directory. That belongs to the whole
  // process and is put back right after the request, before the result is checked, so that a
  // failure cannot leave later tests in a folder that gets deleted.
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  char response[2048];
  const bool ok = get(url("https", server->port(), "/d"), nullptr, response, sizeof response);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(ok) << response;
}

// Runs check in a child with its own mount table in which bundle replaces the system
// trust store; the child's exit status is the result.
bool withSystemBundle(const std::string& bundle, bool (*check)(void*), void* argument) {
  // The child gets copies of the globals as they are now, so trustedCaFile must be set before the
  // call. Setup failures leave with 90 to 92, apart from the check's own 0 and 1.
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(90);
    // Mounts are often shared between namespaces. Making the whole tree private first keeps the
    // bind mount below from showing up in the parent and the rest of the system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
    if (mount(bundle.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr))
      _exit(92);
    // _exit runs no destructors or exit handlers. The child holds copies of the parent's servers
    // and scratch folder, which are not its own to clean up.
    _exit(check(argument) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  // Keeps a failed setup from passing as a refused certificate: both return false, and a caller
  // that expects false would otherwise be content.
  EXPECT_LT(WEXITSTATUS(status), 90) << "private mount namespace failed";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bundle that stands in for the system store holds one CA, the trust file the other, and each
// server needs one of them. Both can be reached only if the two sources are added together.
TEST_F(TransferTest, SystemStoreStillCountsBesideTheTrustFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  if (access("/etc/ssl/certs/ca-certificates.crt", F_OK) != 0) GTEST_SKIP() << "no system store";
  auto trustedServer = https("trusted");
  auto otherServer = https("untrusted");
  const std::string bundle = folder_ / "bundle.pem";
  writeFile(bundle, readFile(loopback::certificates() / "trusted-ca.pem"), 0644);
  const std::string other = folder_ / "other.pem";
  writeFile(other, readFile(loopback::certificates() / "untrusted-ca.pem"));

  struct Ports {
    int trusted, other;
  } ports = {trustedServer->port(), otherServer->port()};
  // Captures nothing, so that it converts to the plain function pointer withSystemBundle takes;
  // the ports travel through the void pointer.
  auto both = [](void* argument) {
    auto* p = static_cast<Ports*>(argument);
    char response[256];
    return get(url("https", p->trusted, "/s"), nullptr, response, sizeof response) &&
           get(url("https", p->other, "/s"), nullptr, response, sizeof response);
  };
  trustedCaFile = other.c_str();
  EXPECT_TRUE(withSystemBundle(bundle, both, &ports));
  trustedCaFile = nullptr;
  // Without the trust file the second server must fail. The last check then reaches the first
  // server alone, which shows that the replaced store was in use and that this failure was not a
  // general one.
  EXPECT_FALSE(withSystemBundle(bundle, both, &ports));
  auto onlyTrusted = [](void* argument) {
    char response[256];
    return get(url("https", static_cast<Ports*>(argument)->trusted, "/s"), nullptr, response,
               sizeof response);
  };
  EXPECT_TRUE(withSystemBundle(bundle, onlyTrusted, &ports));
}

// The parameter pairs the server's mode with the URL scheme that reaches it.
class FtpTest : public TransferTest,
                public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(FtpTest, UploadAndDownloads) {
  const char* mode = GetParam().first;
  const char* scheme = GetParam().second;
  auto server = ftp(mode);
  // Set here so that the expected text is known: 1100000 bytes are reported as 1,100,000.
  work::thousandsSeparator = ',';
  const std::string source = folder_ / "archive.tar.gz";
  std::string content(1100000, '\0');
  // The values repeat every 251 bytes, a prime, so they never line up with blocks of a power of
  // two, and a lost or swapped block changes the content. They include zero bytes, which would cut
  // off anything handled as a C string.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  writeFile(source, content);

  char response[2048];
  FILE* file = fopen(source.c_str(), "rb");
  const std::string target = url(scheme, server->port(), "/00123456_archive.tar.gz");
  // The time limit of 0 means none. The FILE stays the caller's: executeCurl reads from it, and
  // the test closes it.
  EXPECT_TRUE(executeCurl(target.c_str(), TRANSFER_UPLOAD, 0, nullptr, file, response,
                          sizeof response, true, false, 0, "anonymous", nullptr))
      << logged() << readFile(serverLog());
  fclose(file);
  EXPECT_TRUE(std::regex_match(std::string(response),
                               std::regex("sent 1,100,000 bytes in [0-9,]+\\.[0-9]{3} seconds "
                                          "\\([0-9,]+\\.[0-9]{2} KB/s\\)")))
      << response;
  EXPECT_EQ(readFile(root() + "/00123456_archive.tar.gz"), content);

  const std::string copy = folder_ / "copy";
  FILE* out = fopen(copy.c_str(), "wb");
  EXPECT_TRUE(executeCurl(target.c_str(), TRANSFER_DOWNLOAD, 0, nullptr, out, response,
                          sizeof response, true, false, 60, "anonymous", nullptr));
  // Closing writes out what is still buffered; the comparison with the copy below would otherwise
  // miss the end of the file.
  fclose(out);
  EXPECT_TRUE(std::regex_match(std::string(response),
                               std::regex("received 1,100,000 bytes in [0-9,]+\\.[0-9]{3} seconds "
                                          "\\([0-9,]+\\.[0-9]{2} KB/s\\)")))
      << response;
  EXPECT_EQ(readFile(copy), content);

  writeFile(root() + "/.connector", "{\"token_url\": \"https://example.invalid/token\"}");
  // A download without a FILE goes into the response buffer, so the caller gets the file's text
  // there instead of the statistics line.
  EXPECT_TRUE(executeCurl(url(scheme, server->port(), "/.connector").c_str(), TRANSFER_DOWNLOAD,
                          0, nullptr, nullptr, response, sizeof response,
                          true, false, 60, "tester", "s3cr3t-pw"));
  EXPECT_STREQ(response, "{\"token_url\": \"https://example.invalid/token\"}");
  EXPECT_EQ(logged(), "");
}

// Both calls name the same missing file. The wrong password must be reported first, as 67; only
// with the right one does the server get as far as the file, and the code becomes 78.
TEST_P(FtpTest, WrongPasswordAndMissingFile) {
  auto server = ftp(GetParam().first);
  char response[2048];
  const std::string target = url(GetParam().second, server->port(), "/missing");
  EXPECT_FALSE(executeCurl(target.c_str(), TRANSFER_DOWNLOAD, 0, nullptr, nullptr, response,
                           sizeof response, true, false, 60, "tester", "wrong"));
  EXPECT_STREQ(response, "Login denied (67)");
  EXPECT_FALSE(executeCurl(target.c_str(), TRANSFER_DOWNLOAD, 0, nullptr, nullptr, response,
                           sizeof response, true, false, 60, "tester", "s3cr3t-pw"));
  EXPECT_STREQ(response, "Remote file not found (78)");
  EXPECT_NE(logged().find("failed: (67) Login denied : " + target), std::string::npos) << logged();
}

INSTANTIATE_TEST_SUITE_P(PlainAndImplicitTls, FtpTest,
                         ::testing::Values(std::make_pair("ftp", "ftp"),
                                           std::make_pair("ftps-implicit", "ftps")));

// Under a locale that writes decimal commas (German, French...) the time and the speed
// must still carry a full stop, or the digit grouping takes the comma for a digit of the
// integer and the line reads "0,,012 seconds".
TEST_F(TransferTest, StatisticsKeepAFullStopUnderALocaleWithDecimalCommas) {
  // The slash binds tighter than the plus, so the folder is joined with the locale's name before
  // the command is put together.
  const std::string command =
      "localedef -i de_DE -f UTF-8 " + folder_ / "de_DE.UTF-8" + " >/dev/null 2>&1";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
  auto server = ftp("ftp");
  const std::string source = folder_ / "archive.tar.gz";
  writeFile(source, std::string(1100000, 'k'));

  // Copied into a string because the storage behind setlocale's result may be overwritten by the
  // next call.
  const std::string saved = setlocale(LC_ALL, nullptr);
  // Has to be set before setlocale, which looks for the freshly built locale there.
  setenv("LOCPATH", folder_.path().c_str(), 1);
  const bool german = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr &&
                      localeconv()->decimal_point[0] == ',';
  work::thousandsSeparator = ',';
  char response[2048] = {0};
  FILE* file = fopen(source.c_str(), "rb");
  const bool ok = executeCurl(url("ftp", server->port(), "/00123456_archive.tar.gz").c_str(),
                              TRANSFER_UPLOAD, 0, nullptr, file, response, sizeof response, true,
                              false, 0, "anonymous", nullptr);
  fclose(file);
  // Locale and environment go back before the first check: ASSERT_TRUE leaves the function at once
  // and would otherwise pass decimal commas on to later tests.
  setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
  ASSERT_TRUE(german) << "the built locale has no decimal comma";
  EXPECT_TRUE(ok) << logged();
  // Allows commas only between groups of three digits: 1,234.567 matches, while 0,,012 does not.
  EXPECT_TRUE(std::regex_match(std::string(response),
                               std::regex("sent 1,100,000 bytes in [0-9]{1,3}(,[0-9]{3})*\\.[0-9]{3} "
                                          "seconds \\([0-9]{1,3}(,[0-9]{3})*\\.[0-9]{2} KB/s\\)")))
      << response;
}

// Verification holds for FTPS as it does for HTTPS: the same code 60 when the server's CA is not
// in the trust file.
TEST_F(TransferTest, ImplicitFtpsRefusesAnUntrustedServer) {
  auto server = ftp("ftps-implicit", "untrusted");
  char response[2048];
  EXPECT_FALSE(executeCurl(url("ftps", server->port(), "/x").c_str(), TRANSFER_DOWNLOAD, 0,
                           nullptr, nullptr, response, sizeof response, true, false, 20,
                           "anonymous", nullptr));
  EXPECT_NE(std::string(response).find("(60)"), std::string::npos) << response;
}

// User and password are the ones the server accepts, so a failure here cannot come from a wrong
// login. The log text is matched without a code.
TEST_F(TransferTest, PlainFtpUrlNeverLogsInToAServerThatRequiresTls) {
  auto server = ftp("ftp-explicit");
  char response[2048];
  EXPECT_FALSE(executeCurl(url("ftp", server->port(), "/x").c_str(), TRANSFER_DOWNLOAD, 0,
                           nullptr, nullptr, response, sizeof response, true, false, 20, "tester",
                           "s3cr3t-pw"));
  EXPECT_NE(logged().find("call to curl_easy_perform() failed"), std::string::npos) << logged();
}

// Covers three ways a credential gets into the trace: a header from a vector, a single header line
// with its name in lower case, and the PASS command of FTP. The scheme word before the token and
// the user name stay readable.
TEST_F(TransferTest, VerboseTraceMasksCredentials) {
  auto web = https();
  auto files = ftp("ftps-implicit");
  char response[2048];
  testing::internal::CaptureStderr();
  const bool webOk = executeCurl(
      url("https", web->port(), "/v").c_str(), TRANSFER_POST, 0,
      std::vector<std::string>{"Authorization: Bearer 00Dxx!AQ4AQ.secret-token",
                               "Content-Type: application/json"},
      const_cast<char*>("{}"), response, sizeof response, true, true, 20, nullptr, nullptr);
  const bool tokenOk = executeCurl(url("https", web->port(), "/w").c_str(), TRANSFER_GET, 0,
                                   "authorization: Token rest-admin-key", nullptr, response,
                                   sizeof response, true, true, 20, nullptr, nullptr);
  const bool ftpOk = executeCurl(url("ftps", files->port(), "/").c_str(), TRANSFER_DOWNLOAD, 0,
                                 nullptr, nullptr, response, sizeof response, true, true, 20,
                                 "tester", "s3cr3t-pw");
  const std::string trace = testing::internal::GetCapturedStderr();
  // Setting this variable prints the masked trace, for looking at it by eye.
  if (getenv("KLV_SHOW_TRACE")) fputs(trace.c_str(), stdout);
  EXPECT_TRUE(webOk && tokenOk && ftpOk) << logged();
  EXPECT_NE(trace.find("> POST /v HTTP/1.1"), std::string::npos) << trace;
  EXPECT_NE(trace.find("> Authorization: Bearer ********\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("> authorization: Token ********\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("> Content-Type: application/json"), std::string::npos) << trace;
  EXPECT_NE(trace.find("< HTTP/1.1 200"), std::string::npos) << trace;
  EXPECT_NE(trace.find("> USER tester"), std::string::npos) << trace;
  EXPECT_NE(trace.find("> PASS ********"), std::string::npos) << trace;
  // Searches the whole trace, since a secret could also turn up in a line other than the ones
  // checked above.
  for (const char* secret : {"secret-token", "s3cr3t-pw", "rest-admin-key"})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " shown in\n" << trace;
}

TEST_F(TransferTest, UnknownSchemesAreRefused) {
  const std::string local = folder_ / "local.txt";
  writeFile(local, "local");
  char response[2048];
  for (const std::string& address : {"file://" + local, std::string("gopher://127.0.0.1:1/"),
                                     std::string("")}) {
    EXPECT_FALSE(get(address, nullptr, response, sizeof response)) << address;
    EXPECT_STRNE(response, "local");
  }
}

// With a capacity of 8, four bytes and then three bring the length to 7; one more would leave no
// room for the terminator and is refused without changing the length. Returning a number other
// than the bytes offered is what makes libcurl stop with code 23.
TEST(WriteHandler, StoresBelowCapacityAndRefusesTheRest) {
  WriteBuffer buffer;
  buffer.capacity = 8;
  char bytes[] = "abcdefgh";
  EXPECT_EQ(mwriteHandler(bytes, 1, 4, &buffer), 4u);
  EXPECT_EQ(mwriteHandler(bytes, 3, 1, &buffer), 3u);
  EXPECT_STREQ(buffer.data.get(), "abcdabc");
  EXPECT_EQ(mwriteHandler(bytes, 1, 1, &buffer), static_cast<size_t>(-1));
  EXPECT_EQ(buffer.length, 7u);
  // Size times count overflows here. Unchecked, the product wraps to SIZE_MAX - 1, and adding the
  // length of 7 wraps again to 5, which would look as if it fitted into 8.
  EXPECT_EQ(mwriteHandler(bytes, SIZE_MAX, 2, &buffer), static_cast<size_t>(-1));
}

TEST(Formatter, MeasuresThenPrints) {
  EXPECT_EQ(fmt::sprintf("call to %s failed: (%lu) %s", "curl_easy_init()", 0UL, "n/a"),
            "call to curl_easy_init() failed: (0) n/a");
  const std::string longText(5000, 'u');
  // The fixed part "a :b : " has 7 characters; the long text must come through without being cut.
  EXPECT_EQ(fmt::sprintf("%s :%s : %s", "a", "b", longText.c_str()).size(), 5000u + 7u);
}

}  // namespace

// The upload has no time limit, but a server that stops taking data ends it through the
// stall limit; without one the same call would wait for ever.
TEST_F(TransferTest, StalledUploadEndsThroughTheStallLimit) {
  mkdir(root().c_str(), 0700);
  // Built directly because ftp() has no way to pass --stall, so the root folder has to be made
  // here as well.
  Server server({"ftp", "--root", root(), "--stall"}, serverLog());
  const std::string source = folder_ / "big.tar.gz";
  FILE* make = fopen(source.c_str(), "wb");
  ASSERT_NE(make, nullptr);
  // Far more than the socket buffers of both ends hold.
  ASSERT_EQ(ftruncate(fileno(make), 256L << 20), 0);
  fclose(make);

  char response[2048];
  FILE* file = fopen(source.c_str(), "rb");
  const std::string target = url("ftp", server.port(), "/00123456_big.tar.gz");
  // The last argument is the stall limit, two seconds; the 0 before the user switches the overall
  // time limit off, so only the stall limit can end the call.
  EXPECT_FALSE(executeCurl(target.c_str(), TRANSFER_UPLOAD, 0, nullptr, file, response,
                           sizeof response, true, false, 0, "anonymous", nullptr, 2));
  fclose(file);
  EXPECT_NE(std::string(response).find("(28)"), std::string::npos) << response;
  EXPECT_NE(logged().find("call to curl_easy_perform() failed: (28) "), std::string::npos)
      << logged();
}

TEST_F(TransferTest, StallLimitAllowsAShortSilenceAndEndsALongOne) {
  auto server = https();
  char response[2048];
  // One second of silence is well under a stall limit of fifteen, however slowly a loaded
  // machine runs the handshake around it.
  EXPECT_TRUE(executeCurl(url("https", server->port(), "/sleep/1").c_str(), TRANSFER_GET, 0,
                          nullptr, nullptr, response, sizeof response, true, false, 0, nullptr,
                          nullptr, 15))
      << logged();
  EXPECT_STREQ(response, "late");
  // Six seconds of silence against a limit of two. The overall limit is 0 again, so the code 28,
  // the same as for a time out, comes from the stall limit.
  EXPECT_FALSE(executeCurl(url("https", server->port(), "/sleep/6").c_str(), TRANSFER_GET, 0,
                           nullptr, nullptr, response, sizeof response, true, false, 0, nullptr,
                           nullptr, 2));
  EXPECT_NE(std::string(response).find("(28)"), std::string::npos) << response;
}
