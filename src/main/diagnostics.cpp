/*
 * Runs the survey sections one after another with logging on, then has the archive built and tells
 * the user how to upload it, redrawing a progress bar in place along the way. The silent option
 * only removes the console output written here: surveys and archive step run all the same.
 */
#include "main/diagnostics.h"

#include <cstdio>

#include "linux/devices.h"
#include "linux/section.h"
#include "linux/environment.h"
#include "linux/networking.h"
#include "linux/packages.h"
#include "linux/storage.h"
#include "linux/system.h"
#include "linux/tuning.h"
#include "ovm/ovm.h"
#include "plw/plw.h"
#include "qbx/qbx.h"
#include "main/archive.h"
#include "base/errorlog.h"
#include "base/globals.h"
#include "base/nls.h"
#include "main/program_settings.h"
#include "main/settings.h"

namespace {

bool silent() { return (work::options & work::OPTION_SILENT) != 0; }

void drawBar(int percent) {
  if (silent()) return;
  static const char spinner[] = "/-\\|";
  // For 67 percent, 46.9 is cut to 46, so 46 stars, spinner[3] and 23 blanks make up the 70 cells;
  // at 100 the stars leave no room for the spinner. percent must not be negative, as its remainder
  // indexes spinner.
  const int filled = static_cast<int>(percent * 0.7);
  char cells[71];
  for (int i = 0; i < 70; ++i)
    cells[i] = i < filled ? '*' : i == filled ? spinner[percent % 4] : ' ';
  cells[70] = '\0';
  printf("\r%3d%% [%s]", percent, cells);
  // The bar ends without a line break, so unflushed it could stay in the output buffer.
  fflush(stdout);
}

// The translated text is the format itself: it must keep both %s, archive name first.
void printUploadInstructions(const char* archiveName) {
  printf(_("\n"
           "     upload the generated archive:\n"
           "\n"
           "     %s\n"
           "\n"
           "     to the Corvane Support FTP servers using the klv --upload-ftp\n"
           "     argument or alternatively, refer to the article at\n"
           "     %s \n"
           "     for details on how to upload the generated archive to the Corvane \n"
           "     Support FTP servers in your region\n"),
         archiveName, supportArticleAddress());
}

// Step holds functions without arguments, so the option bit is read in here.
void enumerateQbxStep() { enumerateQbx((work::options & work::OPTION_QBX_THREADS) != 0); }

// The survey sections in their fixed order, each followed by the bar at its percentage.
struct Step {
  void (*run)();
  int percent;
};

}  // namespace

void setProgressBar(int percent) {
  drawBar(percent);
  if (!silent() && percent == 100) {
    printf("\n");
    fflush(stdout);
  }
}

void generateDiagnostics() {
  if (!silent()) printf("%s: %s\n", KLV_SHORT_NAME, _("diagnostics generation commenced"));
  enableLogging();
  drawBar(2);

  survey::makeSureOfSettingsObject("system", "src/main");
  survey::makeSureOfSettingsObject("products", "src/main");

  const Step steps[] = {
      {enumerateSystem, 10},     {enumerateEnvironment, 15}, {enumerateServerTuning, 20},
      {enumerateDevices, 30},    {enumerateStorage, 40},     {enumerateNetworking, 50},
      {enumeratePackages, 60},   {enumerateQbxStep, 67},     {enumeratePellworth, 74},
      {enumerateOvermoor, 81},
  };
  for (const Step& step : steps) {
    step.run();
    drawBar(step.percent);
  }

  if (work::logOs != nullptr) disableLogging();
  drawBar(88);

  char archiveName[work::PATH_SIZE] = {0};
  // createArchive is called even with --no-archive and gets that choice as its first argument; the
  // upload instructions appear only when it returns true.
  bool built = createArchive((work::options & work::OPTION_NO_ARCHIVE) != 0, archiveName);

  drawBar(100);
  if (silent()) return;
  printf("\n");
  printf("%s: %s\n", KLV_SHORT_NAME, _("diagnostics generation completed"));
  if (built) printUploadInstructions(archiveName);
  fflush(stdout);
}
