// The probe of many files at once: the rules of ProbeSteps run for every file
// waiting in a platform::FileBatch, each step one batched call for all of
// them (the opens, the reads of 2 bytes at 0, of 4 at 0x3C for the files that
// begin "MZ", of 2 at the Machine field, the closes), so that what one file
// costs is not a call of the system a step. The verdicts are those
// GetMachineKind gives, file by file, and they are handed on in the order
// the files came.
//
// The driver owns every waiting file whole (its path, what the batch keeps
// of it, its steps, its bytes, its outcome) and the one rule of how many may
// wait; the caller hands files in and writes what comes back.

#ifndef QUARVEL_PROBE_BATCH_PROBE_H_
#define QUARVEL_PROBE_BATCH_PROBE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_batch.h"
#include "platform/listed_file.h"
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

// Where the driver hands each probed file, in the order the files came.
class ProbedFileSink {
 public:
  virtual ~ProbedFileSink() = default;

  // May raise; the driver then holds no file open, and the files still
  // waiting are never read.
  virtual void Probed(const platform::NativeString& path,
                      const ProbeOutcome& outcome) = 0;
};

class BatchProbe {
 public:
  BatchProbe(std::unique_ptr<platform::FileBatch> batch, ProbedFileSink& sink);
  ~BatchProbe();
  BatchProbe(const BatchProbe&) = delete;
  BatchProbe& operator=(const BatchProbe&) = delete;

  // Takes the file at `path` that the walk listed as `listed`; the file
  // may wait while the walk lists other folders. When as many files wait,
  // and folders are kept open for them, as one step may hold, probes them
  // and hands them on. Raises what the sink raises.
  void Add(const platform::NativeString& path,
           const platform::ListedFile* listed);

  // Probes every waiting file and hands it on; nothing once the sink has
  // raised, as the run ends at that file. Raises what the sink raises.
  void Flush();

 private:

  struct WaitingFile {
    platform::NativeString path;
    platform::BatchFile file;
    ProbeSteps steps;
    std::array<std::uint8_t, ProbeSteps::kLongestRead> bytes;
    ProbeOutcome outcome;
  };

  // How many descriptors waiting files may hold, their folders' and a
  // round's: never more than one step may hold open, which starts at the
  // batch's capacity, shrinks to the number that found a descriptor whenever
  // a step runs out of them, and never grows back.
  std::size_t Limit() const;
  // The folders kept for waiting files and the files of the round under
  // way.
  std::size_t DescriptorsHeld() const;
  // Whether the ring, or the descriptors held, leave no room for one more
  // file.
  bool Full() const;

  WaitingFile& Waiting(std::size_t index) {
    return files_[(first_ + index) % files_.size()];
  }

  // A round probes the files at the front (as many as the folders kept
  // leave room for within Limit(), or the one file that must be probed on
  // its own) and hands on those that have their outcome. It is started once
  // half the limit waits, and goes from phase to phase as soon as the batch
  // has done the phase's step, or all at once when no more may wait, so that
  // the walk lists on while the round's files open and their first bytes
  // are read.
  enum class Phase { kIdle, kOpening, kReading };
  void StartRound();
  void Advance();
  void FinishRound();
  void EndRound();
  // Finishes the round under way, or starts one and finishes it.
  void ProbeARound();
  // How many files from the front one round takes.
  std::size_t RoundSize();
  // Has the round's files opened; gives how many of them, from the first,
  // have their outcome, and sets `readable` to how many of those may be
  // read.
  std::size_t Open(std::size_t count, std::size_t& readable);
  // Starts every next read of the round's readable files at once; false
  // when none needs one. TakeReadStep waits for them and hands each file
  // its bytes.
  bool StartReadStep();
  void TakeReadStep();
  void HandOn(std::size_t count);
  // Takes the front file out of the ring and lets its folder go.
  WaitingFile& Leave();

  std::unique_ptr<platform::FileBatch> batch_;
  ProbedFileSink& sink_;
  std::size_t limit_;
  // A ring of twice the limit, `waiting_` from `first_` on: a file that
  // waits costs memory, and a descriptor only for its folder, once kept.
  std::vector<WaitingFile> files_;
  std::size_t first_ = 0;
  std::size_t waiting_ = 0;
  Phase phase_ = Phase::kIdle;
  std::size_t round_size_ = 0;  // the round's files, at the front
  std::size_t settled_ = 0;     // of those, the ones with their outcome
  std::size_t readable_ = 0;    // of those, the ones to read
  bool sink_raised_ = false;
  std::vector<platform::BatchFile*> round_;
  std::vector<platform::BatchRead> reads_;
};

}  // namespace quarvel

#endif  // QUARVEL_PROBE_BATCH_PROBE_H_
