// Parses each bench file and writes it pretty, with JsonDocument and with nlohmann::json,
// and prints MB/s for both and their ratio (klv / nlohmann; above 1 is faster).
//   usage: json_bench [corpus-folder] [seconds-per-measurement]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "jsonparser/json_document.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of repeated runs within the time budget, in seconds per run.
double measure(const std::function<void()>& run, double budget) {
  // Larger than any real run time, so the first run always replaces it.
  double best = 1e30;
  auto start = Clock::now();
  int runs = 0;
  // The clock is checked only after a run, and three runs happen whatever the budget. With a
  // budget of 1.0 s, runs of 0.4 s stop after the third at 1.2 s; runs of 0.6 s pass the budget at
  // the second but still get a third.
  do {
    auto t0 = Clock::now();
    run();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (seconds < best) best = seconds;
    ++runs;
  } while (runs < 3 || std::chrono::duration<double>(Clock::now() - start).count() < budget);
  return best;
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = getenv("KLV_CORPUS");
  // The first argument wins, then the environment variable with /bench appended, then the folder
  // fixed at build time.
  std::string folder = argc > 1 ? argv[1] : env != nullptr ? std::string(env) + "/bench"
                                                         : KLV_BENCH_CORPUS;
  // atof gives 0 for text that is not a number, which leaves just the three minimum runs.
  double budget = argc > 2 ? atof(argv[2]) : 1.0;
  const char* files[] = {"twitter.json", "citm_catalog.json", "canada.json"};

  printf("%-18s %-12s %10s %10s %8s\n", "file", "operation", "klv MB/s", "nlohmann", "ratio");
  int missing = 0;
  for (const char* file : files) {
    std::string text;
    if (!readFile(folder + "/" + file, text)) {
      fprintf(stderr, "cannot read %s/%s\n", folder.c_str(), file);
      ++missing;
      continue;
    }
    // Both writers are also rated by this input size, not by the bytes they produce, so their
    // figures stay comparable.
    const double megabytes = double(text.size()) / 1e6;

    // The document is built and destroyed inside the timed call, so freeing the tree counts as
    // well.
    double klvParse = measure([&] {
      JsonDocument document;
      if (document.loadDocument(text.c_str(), text.size()) != 0) abort();
    }, budget);
    double nloParse = measure([&] {
      nlohmann::json document = nlohmann::json::parse(text);
      if (document.is_discarded()) abort();
    }, budget);

    // Parsed once outside the timing, so that the write figures hold no parsing.
    JsonDocument klvDocument;
    klvDocument.loadDocument(text.c_str(), text.size());
    nlohmann::json nloDocument = nlohmann::json::parse(text);
    FILE* sink = fopen("/dev/null", "wb");
    double klvWrite = measure([&] { klvDocument.writeDocument(JSON_FORMAT_PRETTY, sink); }, budget);
    fclose(sink);
    double nloWrite = measure([&] {
      std::string out = nloDocument.dump(4);
      if (out.empty()) abort();
    }, budget);

    // The ratio divides times, nlohmann's by klv's: 0.02 s against 0.01 s prints 2.00x.
    printf("%-18s %-12s %10.1f %10.1f %7.2fx\n", file, "parse", megabytes / klvParse,
           megabytes / nloParse, nloParse / klvParse);
    printf("%-18s %-12s %10.1f %10.1f %7.2fx\n", file, "write pretty", megabytes / klvWrite,
           megabytes / nloWrite, nloWrite / klvWrite);
  }
  return missing == 0 ? 0 : 1;
}
