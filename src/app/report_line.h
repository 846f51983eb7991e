// The report line, the program's one result: a file's path, two spaces and
// the label of the machine type its header declares.

#ifndef QUARVEL_APP_REPORT_LINE_H_
#define QUARVEL_APP_REPORT_LINE_H_

#include <cstddef>

#include "platform/listed_file.h"
#include "platform/native_string.h"
#include "probe/machine_kind.h"
#include "probe/probe_outcome.h"

namespace quarvel {

// The label of each machine kind, indexed by TMachineKind.
extern const char16_t* const MachineKindLabels[kMachineKindCount];

// Writes `path` and two spaces, probes the file (through `listed`, what the
// walk's listing knows of it, where there is one), then writes its label
// and the line end, and runs the output check. The path has gone to the
// output before the probe opens the file, so a failure of the probe leaves
// the line unfinished. Raises what the probe raises (EFOpenError) and what
// the output check raises (EInOutError).
void ReportFile(const platform::NativeString& path,
                const platform::ListedFile* listed);

// The most bytes the report line of `path` takes in standard output, with
// the longest label.
std::size_t MostReportLineBytes(const platform::NativeString& path);

// The same for a file a batch has probed already: its verdict is `outcome`'s,
// and an outcome of a failed open raises EFOpenError where the probe would.
void ReportProbed(const platform::NativeString& path,
                  const ProbeOutcome& outcome);

}  // namespace quarvel

#endif  // QUARVEL_APP_REPORT_LINE_H_
