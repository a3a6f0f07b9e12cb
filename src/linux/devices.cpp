#include "linux/devices.h"

#include "base/nls.h"
#include "linux/section.h"

namespace {

const char* const TITLE = N_("DEVICES");

struct Listing {
  const char* heading;  // marked for the catalogue where it is translated
  bool translated;
  const char* command;
  const char* programWord;
};

const Listing LISTINGS[] = {
    {"SCSI devices:", false, "cat /proc/scsi/scsi 2>&1", "cat"},
    {N_("Block devices:"), true,
     "lsblk -io KNAME,TYPE,MOUNTPOINT,FSTYPE,SIZE,MODEL,LOG-SEC,PHY-SEC,RM,RO,OWNER,GROUP,MODE,"
     "STATE,UUID 2>&1",
     "lsblk"},
    {N_("Loop devices:"), true, "losetup -a 2>&1", "losetup"},
};

}  // namespace

void enumerateDevices() {
  survey::beginSection(TITLE);
  for (const Listing& listing : LISTINGS) {
    // The heading comes first, so a start failure leaves it as the section's last line.
    survey::writeHeading(listing.translated ? _(listing.heading) : listing.heading);
    auto stream = survey::startCommand(listing.command, listing.programWord);
    if (!stream) return;
    survey::copyLines(*stream, survey::COPY_FILTER_ERRORS);
    stream->close();
    survey::report("\n");
  }
  survey::logSectionCompleted(TITLE);
}
