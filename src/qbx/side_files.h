// The backup product's two side files in the logs folder, both queued for the archive: the
// package dependency list of every run and, on request, the threads dump of the REST service.
#pragma once

namespace qbx {

// The pause between the threads dump's iterations; tests put a fake in place so that they
// do not wait. The clock is the host seam's (host::current().currentTime()).
using Pause = void (*)(unsigned seconds);

class ScopedPause {
 public:
  explicit ScopedPause(Pause replacement);
  ~ScopedPause();
  ScopedPause(const ScopedPause&) = delete;
  ScopedPause& operator=(const ScopedPause&) = delete;

 private:
  Pause previous_;
};

constexpr const char* DEPENDENCY_COMMAND = "apt-cache depends qbx qbx-* kmod-crvvsm-$(uname -r)";
constexpr unsigned THREADS_ITERATIONS = 3;
constexpr unsigned THREADS_PAUSE_SECONDS = 5;

}  // namespace qbx

// "<output folder>/logs/klv_qbx-deplist.log": a title and the standard output of
// qbx::DEPENDENCY_COMMAND, copied unchanged.
void generateDependencyList();
// "<output folder>/logs/klv_qbx-threadsdump.log": three time-stamped iterations, each with
// the thread list in the pretty layout when it was obtained and parsed, a pause after each.
void generateQbxThreadDump(int port, const char* token);
