// The probe of many files at once: the rules of ProbeSteps run for every file
// of a platform::FileBatch, each step one batched call for all of them (the
// opens, the reads of 2 bytes at 0, of 4 at 0x3C for the files that begin
// "MZ", of 2 at the Machine field, the closes), so that what one file costs is
// not a call of the system a step. The verdicts are those GetMachineKind
// gives, file by file.

#ifndef QUARVEL_PROBE_BATCH_PROBE_H_
#define QUARVEL_PROBE_BATCH_PROBE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_batch.h"
#include "platform/native_string.h"
#include "probe/machine_kind.h"
#include "probe/probe_steps.h"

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

class BatchProbe {
 public:
  explicit BatchProbe(platform::FileBatch& batch) : batch_(batch) {}

  // Probes the first `count` files of the batch and closes every file it
  // opened. Gives how many of them, from the first, have their outcome; the
  // rest found no free descriptor and are to be probed again.
  std::size_t Run(std::size_t count);

  const ProbeOutcome& Outcome(std::size_t slot) const {
    return outcomes_[slot];
  }

 private:
  // Makes every file's next read at once; false when no file needs one.
  bool ReadStep(std::size_t count);

  platform::FileBatch& batch_;
  std::vector<ProbeSteps> steps_;
  std::vector<ProbeOutcome> outcomes_;
  std::vector<std::array<std::uint8_t, ProbeSteps::kLongestRead>> bytes_;
  std::vector<platform::BatchRead> reads_;
};

}  // namespace quarvel

#endif  // QUARVEL_PROBE_BATCH_PROBE_H_
