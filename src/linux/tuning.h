// The SERVER TUNING section: the resource limits of the shell that klv starts its commands
// through, as "ulimit -a" lists them.
#pragma once

void enumerateServerTuning();
