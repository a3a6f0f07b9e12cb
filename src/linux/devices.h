// The DEVICES section: SCSI, block and loop devices, three listings copied with the
// error-line filter. A listing whose command cannot be started ends the section.
#pragma once

void enumerateDevices();
