// What probing one file came to, as a driver that does the probe's I/O for
// many files at once hands it on, and the verdict it gives. Used by the batch
// probe, which makes outcomes, and by the report line, which writes them.

#ifndef QUARVEL_PROBE_PROBE_OUTCOME_H_
#define QUARVEL_PROBE_PROBE_OUTCOME_H_

#include "platform/native_string.h"
#include "probe/machine_kind.h"

namespace quarvel {

// What probing one file came to: a verdict, or the failure to open a file
// that exists.
struct ProbeOutcome {
  TMachineKind kind = mkUnknown;
  bool open_failed = false;
  int error = 0;  // with open_failed: the system's error number
};

// The verdict of `outcome` for the file at `path`; raises EFOpenError, as
// GetMachineKind does, for a file that could not be opened.
TMachineKind VerdictOf(const platform::NativeString& path,
                       const ProbeOutcome& outcome);

}  // namespace quarvel

#endif  // QUARVEL_PROBE_PROBE_OUTCOME_H_
