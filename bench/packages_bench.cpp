// PACKAGES benchmark: klv's installed-package table, which runs one install-time query per
// package, against a plain shell loop that runs the same per-package pipelines, on this
// machine's real package list and /var/log/dpkg.log. All run in turn in one process, --runs
// times each, in a rotating order. Prints the wall time and the CPU time (user and system
// of the children and of the process itself) of every run, the best and median of each and
// the ratios klv/loop (goal: at most 1.05), and whether all wrote the same rows.
//
// Two loops: the plain one runs each pipeline in a command substitution; the second starts
// each through "sh -c", as popen starts klv's queries, so the two differ only by that shell.
//   usage: build/bench/packages_bench [--runs N]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/globals.h"
#include "linux/packages.h"

namespace {

// The loop an administrator would write: the listing of the table, then for each package
// the same pipeline klv starts, its first two words as install date and time. @ stands for
// how the pipeline is run.
const char* const SHELL_LOOP =
    "tab=$(printf '\\t')\n"
    "dpkg-query --show --showformat='${Package}\\t${Version}\\t${Maintainer}\\n' | sort -u |\n"
    "while IFS=\"$tab\" read -r name version maintainer; do\n"
    "  entry=$(@)\n"
    "  set -f; set -- $entry; set +f\n"
    "  printf '%-40s %30s %21s%9s  %s\\r\\n' \"$name\" \"$version\" \"$1\" \"$2\" \"$maintainer\"\n"
    "done\n";
const char* const PIPELINE =
    "cat /var/log/dpkg.log | grep \" install $name\" | grep \" $version\" | tail -1";
// The same pipeline as one sh -c argument; name and version are passed as $1 and $2.
const char* const PIPELINE_THROUGH_SH =
    "sh -c 'cat /var/log/dpkg.log | grep \" install $1\" | grep \" $2\" | tail -1' sh "
    "\"$name\" \"$version\"";

struct Measure {
  double wall;
  double cpu;   // of the process and its children
  double self;  // of the process alone
};

double cpuSeconds(int who) {
  struct rusage usage;
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

Measure measure(const std::function<void()>& work) {
  const double selfStart = cpuSeconds(RUSAGE_SELF);
  const double childrenStart = cpuSeconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  work();
  const double self = cpuSeconds(RUSAGE_SELF) - selfStart;
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          self + cpuSeconds(RUSAGE_CHILDREN) - childrenStart, self};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The rows of klv's side file: everything after its five header lines.
std::string rowsOf(const std::string& table) {
  size_t at = 0;
  for (int line = 0; line < 5 && at != std::string::npos; ++line) {
    at = table.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : table.substr(at);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Contender {
  const char* name;
  std::function<void()> run;
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<double> self;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--runs") == 0) runs = std::max(1, atoi(argv[i + 1]));

  char folder[] = "/tmp/klv_packages_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string base(folder);
  mkdir((base + "/logs").c_str(), 0755);
  snprintf(work::outputFolder, sizeof work::outputFolder, "%s", folder);
  work::logOs = fopen("/dev/null", "w");
  work::errorsOs = fopen("/dev/null", "w");

  auto loopScript = [&](const char* file, const char* pipeline) {
    std::string text = SHELL_LOOP;
    text.replace(text.find('@'), 1, pipeline);
    writeFile(base + "/" + file, text);
    return "/bin/sh " + base + "/" + file + " > " + base + "/" + file + ".out";
  };
  const std::string plainLoop = loopScript("loop.sh", PIPELINE);
  const std::string shLoop = loopScript("loop_sh.sh", PIPELINE_THROUGH_SH);
  auto shell = [](const std::string& command) {
    return [command] {
      if (system(command.c_str()) != 0) fprintf(stderr, "%s failed\n", command.c_str());
    };
  };

  std::vector<Contender> contenders = {
      {"klv", [] { work::archiveList.clear(); enumeratePackagesInstalled(); }, {}, {}, {}},
      {"loop", shell(plainLoop), {}, {}, {}},
      {"loop+sh", shell(shLoop), {}, {}, {}},
  };
  printf("%-4s", "run");
  for (const Contender& c : contenders) printf(" %9s wall %9s cpu", c.name, c.name);
  printf("\n");
  for (int run = 0; run < runs; ++run) {
    std::vector<Measure> results(contenders.size());
    // A rotating order, so that none always runs first or after the same one.
    for (size_t step = 0; step < contenders.size(); ++step) {
      size_t which = (run + step) % contenders.size();
      results[which] = measure(contenders[which].run);
    }
    printf("%-4d", run + 1);
    for (size_t i = 0; i < contenders.size(); ++i) {
      contenders[i].wall.push_back(results[i].wall);
      contenders[i].cpu.push_back(results[i].cpu);
      contenders[i].self.push_back(results[i].self);
      printf(" %14.3f %13.3f", results[i].wall, results[i].cpu);
    }
    printf("\n");
  }

  const std::string klvRows = rowsOf(readFile(base + "/logs/klv_packages.log"));
  const size_t packages = static_cast<size_t>(std::count(klvRows.begin(), klvRows.end(), '\n'));
  const bool same = klvRows == readFile(base + "/loop.sh.out") &&
                    klvRows == readFile(base + "/loop_sh.sh.out");
  printf("packages: %zu, same rows from all three: %s\n", packages, same ? "yes" : "NO");
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  for (const Contender& c : contenders)
    printf("%-8s wall best %.3f s median %.3f s, cpu best %.3f s median %.3f s\n", c.name,
           best(c.wall), median(c.wall), best(c.cpu), median(c.cpu));
  const Contender& klv = contenders[0];
  printf("klv's own cpu (the process without its children): median %.3f s, %.1f us a package\n",
         median(klv.self), packages ? median(klv.self) * 1e6 / packages : 0.0);
  for (size_t i = 1; i < contenders.size(); ++i) {
    const Contender& loop = contenders[i];
    printf("klv/%-8s wall best %.3f median %.3f, cpu best %.3f median %.3f\n", loop.name,
           best(klv.wall) / best(loop.wall), median(klv.wall) / median(loop.wall),
           best(klv.cpu) / best(loop.cpu), median(klv.cpu) / median(loop.cpu));
  }
  // The plain loop saves the one shell that popen starts for every query; the loop through
  // sh -c starts the same children as klv, so it shows what klv adds of its own.
  for (size_t i = 1; i < contenders.size(); ++i) {
    const double ratio = best(klv.wall) / best(contenders[i].wall);
    printf("goal klv/%s <= 1.05 (best wall): %s\n", contenders[i].name,
           ratio <= 1.05 ? "met" : "NOT met");
  }

  if (system(("rm -rf '" + base + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder);
  return 0;
}
