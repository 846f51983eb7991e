#include "probe/batch_probe.h"

#include "platform/file_stream.h"

namespace quarvel {

TMachineKind VerdictOf(const platform::NativeString& path,
                       const ProbeOutcome& outcome) {
  if (outcome.open_failed) platform::RaiseOpenFailure(path, outcome.error);
  return outcome.kind;
}

// A file that is not opened reads nothing, which its steps take as the
// verdict mkUnknown; so do the files left for another run.
std::size_t BatchProbe::Run(std::size_t count) {
  steps_.assign(count, ProbeSteps());
  outcomes_.assign(count, ProbeOutcome());
  bytes_.resize(count);
  batch_.OpenAll(count);
  std::size_t settled = count;
  for (std::size_t slot = 0; slot < count; ++slot) {
    platform::BatchOpen opened = batch_.Opened(slot);
    if (opened == platform::BatchOpen::kRetry && settled == count)
      settled = slot;
    if (opened == platform::BatchOpen::kFailed) {
      outcomes_[slot].open_failed = true;
      outcomes_[slot].error = batch_.Error(slot);
    }
    if (opened != platform::BatchOpen::kOpened || slot >= settled) {
      steps_[slot].Take(nullptr, 0);
    }
  }
  while (ReadStep(settled)) {
  }
  batch_.CloseAll();
  for (std::size_t slot = 0; slot < settled; ++slot) {
    outcomes_[slot].kind = steps_[slot].Verdict();
  }
  return settled;
}

bool BatchProbe::ReadStep(std::size_t count) {
  reads_.clear();
  for (std::size_t slot = 0; slot < count; ++slot) {
    if (steps_[slot].Done()) continue;
    const HeaderRead& next = steps_[slot].Next();
    reads_.push_back({slot, next.position, next.size, bytes_[slot].data(), 0});
  }
  if (reads_.empty()) return false;
  batch_.ReadAll(reads_.data(), reads_.size());
  for (const platform::BatchRead& read : reads_) {
    steps_[read.slot].Take(read.bytes, read.got);
  }
  return true;
}

}  // namespace quarvel
