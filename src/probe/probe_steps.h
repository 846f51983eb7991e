// The probe's rules as a sequence of reads, with no I/O of its own: it says
// which read comes next and, given the bytes that read returned, the read
// after it or the verdict. Every way of doing the reads (one file at a time
// through a file stream, or many files at once) runs this one machine, so the
// order of the reads, the verdict for a short read and the arithmetic of the
// header offset are written only here.

#ifndef QUARVEL_PROBE_PROBE_STEPS_H_
#define QUARVEL_PROBE_PROBE_STEPS_H_

#include <cstddef>
#include <cstdint>

#include "probe/machine_kind.h"

namespace quarvel {

struct HeaderRead {
  // The offset the stream is asked to seek to from the beginning. It may be
  // negative, which a seek refuses, and then the read happens at `position`.
  std::int64_t seek;
  // Where the bytes are read from: `seek`, or where the read before ended
  // when the seek is refused.
  std::int64_t position;
  std::size_t size;  // 2 or 4 bytes
};

class ProbeSteps {
 public:
  static constexpr std::size_t kLongestRead = 4;

  // The read to make next; only while !Done(). The first is 2 bytes at 0.
  const HeaderRead& Next() const { return next_; }

  // Takes the `count` bytes that the read Next() asked for returned (fewer
  // than asked for at the end of the file or on a failure) and moves on.
  void Take(const std::uint8_t* bytes, std::size_t count);

  bool Done() const { return done_; }

  // Whether a file whose first read took `count` bytes into `bytes` is read
  // again.
  static bool ReadsOnAfterFirst(const std::uint8_t* bytes, std::size_t count);

  // The verdict; only once Done(). A read that came up short is mkUnknown.
  TMachineKind Verdict() const { return verdict_; }

 private:
  enum class Stage { kSignature, kHeaderOffset, kMachine };

  void Finish(TMachineKind verdict);

  Stage stage_ = Stage::kSignature;
  HeaderRead next_{0, 0, 2};
  bool done_ = false;
  TMachineKind verdict_ = mkUnknown;
};

}  // namespace quarvel

#endif  // QUARVEL_PROBE_PROBE_STEPS_H_
