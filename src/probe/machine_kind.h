// The machine-type probe: reads the DOS header's "MZ", the PE header offset
// at 0x3C and the COFF header's Machine field of one file, at most eight
// bytes from three places, and gives the machine type they declare. The rules
// are ProbeSteps' (probe_steps.h); this runs them one file at a time.

#ifndef QUARVEL_PROBE_MACHINE_KIND_H_
#define QUARVEL_PROBE_MACHINE_KIND_H_

#include <cstddef>
#include <cstdint>

#include "platform/listed_file.h"
#include "platform/native_string.h"

namespace quarvel {

enum TMachineKind : std::uint8_t {
  mkUnknown = 0,  // missing, not a file, not "MZ", short, or another machine
  mkNative = 1,   // Machine 0x0000
  mk32Bit = 2,    // Machine 0x014C, Intel 386
  mkIA64 = 3,     // Machine 0x0200, Intel Itanium
  mk64Bit = 4,    // Machine 0x8664, x64
};

inline constexpr std::size_t kMachineKindCount = 5;

// The verdict for the file at `path`, opened through `listed` where the walk
// listed it (null otherwise); a relative path resolves against the current
// folder. A file that is missing or is no regular file is mkUnknown and is not
// read; so is one for which any of the three reads comes up short. The PE
// signature itself is not checked. Raises EFOpenError when the file exists
// but cannot be opened.
TMachineKind GetMachineKind(const platform::NativeString& path,
                            const platform::ListedFile* listed = nullptr);

}  // namespace quarvel

#endif  // QUARVEL_PROBE_MACHINE_KIND_H_
