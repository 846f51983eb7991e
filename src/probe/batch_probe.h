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
#include "probe/probe_outcome.h"
#include "probe/probe_steps.h"

namespace quarvel {

// Where the driver hands each probed file, in the order the files came.
class ProbedFileSink {
 public:
  // BytesBeforeWrite's answer once the sink has written something out.
  static constexpr std::size_t kNoBound = SIZE_MAX;

  virtual ~ProbedFileSink() = default;

  // May raise; the driver then holds no file open, and the files still
  // waiting are never read.
  virtual void Probed(const platform::NativeString& path,
                      const ProbeOutcome& outcome) = 0;

  // Until the sink has written something out: how many bytes of lines it
  // takes before it writes out, 0 when each line writes out; kNoBound once
  // a write has gone out. A file is read only when the lines before it take
  // fewer bytes than that, for the write that failed would have ended the
  // run before that file.
  virtual std::size_t BytesBeforeWrite() = 0;

  // The most bytes the line of the file at `path` can take, whatever its
  // verdict.
  virtual std::size_t MostLineBytes(const platform::NativeString& path) = 0;

  // Where the sink's lines are written behind the driver: raise the failure
  // of a write of lines handed on before, of one that has failed by now, so
  // that nothing is listed, opened or read after it; CatchUp waits for every
  // such write first. They raise nothing where each line is written at once.
  virtual void LookBehind() = 0;
  virtual void CatchUp() = 0;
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
  // and hands them on; so too, with every file before it, a file that is
  // to be probed on its own, and every waiting file whose line comes before
  // the sink's first write, when this one's would come after it. Raises
  // what the sink raises.
  void Add(const platform::NativeString& path,
           const platform::ListedFile* listed);

  // Has the open of every waiting file done, before the walk lists another
  // folder: a file that cannot be opened is then handed on, with every file
  // before it, and the sink's failure ends the walk there. The opened files
  // wait for a round of reads, the next folder's files with them. Raises
  // what the sink raises.
  void SettleOpens();

  // The walk starts a folder search that meets only folders listed ahead
  // of it: the opens may stay under way across it, the opened files wait on
  // for their round, and a file that cannot be opened ends the walk later,
  // at the latest kMostSearchesUnsettled searches on, which bounds what the
  // walk has listed ahead past it. Raises what the sink raises. A settling
  // point has the walk wait for every open under way: settling four times
  // as often made a walk of cached files a fifth slower, and a cold walk of
  // 15 CPUs a tenth slower than this.
  void PassSearch();
  static constexpr std::size_t kMostSearchesUnsettled = 1024;
  // Fewer files than this are not opened beside a round's reads: the
  // opening would cost more than it saves the next settling.
  static constexpr std::size_t kLeastOpenedAhead = 32;
  // Where the batch queues openings, each takes at most this many files,
  // so that several are under way within the limit.
  static constexpr std::size_t kMostQueuedOpening = 256;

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
    std::size_t line_bytes = 0;  // the sink's most, while its output waits
  };

  // How many descriptors waiting files may hold, their folders' and their
  // own: never more than one step may hold open, which starts at the
  // batch's capacity, shrinks to the number that found a descriptor whenever
  // a step runs out of them, and never grows back.
  std::size_t Limit() const;
  // The folders kept for waiting files and the files whose open is started.
  std::size_t DescriptorsHeld() const;
  // How many more files may be opened within Limit().
  std::size_t Room() const;
  // Whether the ring, or the descriptors held, leave no room for one more
  // file.
  bool Full() const;
  // Whether the limit has shrunk below what the waiting files hold, or to
  // one file, which is then probed the moment it comes.
  bool OverLimit() const;
  // Whether a file that comes now may be read before the lines of those
  // waiting are out.
  bool MayReadAhead();

  WaitingFile& Waiting(std::size_t index) {
    return files_[(first_ + index) % files_.size()];
  }

  // The waiting files, front first; each range starts at the front:
  //
  //   [0, round_size_)  the round, with a round under way: all settled,
  //                     read (kReading), then closed and handed on
  //   [0, settled_)     the open's outcome is known; an opened file holds
  //                     its descriptor, and the last of them may be one
  //                     that cannot be opened (failed_)
  //   [settled_, opened_)  opens under way, in openings_ from the oldest
  //   [opened_, waiting_)  not opened yet: they cost their folder only
  //
  // A round is started once half the limit waits, and goes from phase to
  // phase as soon as the batch has done the phase's step, or all at once
  // when no more may wait, so that the walk lists on while the round's
  // files open and their first bytes are read. While a round reads, and at
  // each settling point, the files that have come since are opened beside
  // the walk, so that the next round, and the next settling, find them
  // open. A round's own opens, and those beside its reads, ask for each
  // file's first read too, which the batch may make with them. Where the
  // batch queues openings, the files are opened as they come, each opening
  // behind the ones under way, and a round takes the files settled so far,
  // its reads and closes under way beside the openings.
  enum class Phase { kIdle, kOpening, kReading };
  // An opening under way: the `count` files after those of the openings
  // before it, from settled_ on. The round's own, in kOpening, is the
  // oldest; the others were opened ahead of their rounds. Where the batch
  // queues openings, several may be opened ahead.
  struct Opening {
    std::size_t count = 0;
    bool to_read = false;  // with first_reads, the first reads asked
    // Queued as the batch queues openings: a reading may be under way
    // beside it.
    bool beside = false;
    std::vector<platform::BatchFile*> files;
    std::vector<platform::BatchRead> first_reads;
  };
  Opening& Oldest() { return openings_[oldest_]; }
  Opening& Next() {
    return openings_[(oldest_ + under_way_) % openings_.size()];
  }
  const Opening& Newest() const {
    return openings_[(oldest_ + under_way_ - 1) % openings_.size()];
  }
  void LetOldestGo();
  // Whether every opening under way lets a reading be under way beside it.
  bool ReadingMayPass() const;
  // Whether the batch may have openings queued behind one another.
  bool Queues() const { return openings_.size() > 1; }
  // The most files one opening takes.
  std::size_t MostOpened() const {
    return Queues() ? std::min(limit_, kMostQueuedOpening) : limit_;
  }
  void Stream();
  // Takes every opening that has come to its end, the round's own first.
  void TakeEndedOpenings();
  // Ends every opening under way without its outcomes: after the oldest's,
  // where a file of it failed or found no descriptor, which ends what is
  // settled, and as the driver ends.
  void GiveOpeningsUp();
  void StartRound();
  // Starts opening the files from opened_ to `end`, `to_read` them too, as
  // a round's and those opened ahead of it are.
  void StartOpens(std::size_t end, bool to_read);
  // Starts opening up to Room() of the files not opened yet, at least
  // `least` of them, where no opening is under way.
  void OpenAhead(std::size_t least);
  void FinishOpeningAhead();
  // Has the open of every file of [0, to_settle_) done.
  void Settle();
  // Takes the outcomes of the opens under way; the first that failed, or
  // found no descriptor, ends what is settled.
  void FinishOpens();
  // Hands each file of the `opening` the bytes of a first read the batch
  // made with its open.
  void TakeReadsWithOpens(Opening& opening);
  // Asks for `file`'s next read in `reads`.
  static void AddRead(WaitingFile& file,
                      std::vector<platform::BatchRead>& reads);
  void StartReads();
  void Advance();
  void FinishRound();
  void EndRound();
  // Finishes the round under way, or starts one and finishes it.
  void ProbeARound();
  // How many files from the front one round takes: as many as the folders
  // kept leave room for within Limit(), or the one file that must be probed
  // on its own, and none after one that cannot be opened.
  std::size_t RoundSize();
  // Starts every next read of the round's readable files at once; false
  // when none needs one. TakeReadStep waits for them and hands each file
  // its bytes.
  bool StartReadStep();
  void TakeReadStep();
  void HandOn(std::size_t count);
  // Asks the sink for a failure of the writes behind.
  void LookBehind();
  // Makes `ask` of the sink; what it raises ends the driver's rounds.
  template <typename Ask>
  void AskSink(Ask ask) {
    try {
      ask();
    } catch (...) {
      sink_raised_ = true;
      throw;
    }
  }
  // Takes the front file out of the ring and lets its folder go.
  WaitingFile& Leave();
  // Points `files` at the waiting files [from, end).
  void Point(std::vector<platform::BatchFile*>& files, std::size_t from,
             std::size_t end);

  std::unique_ptr<platform::FileBatch> batch_;
  ProbedFileSink& sink_;
  std::size_t limit_;
  // A ring of twice the limit, `waiting_` from `first_` on.
  std::vector<WaitingFile> files_;
  std::size_t first_ = 0;
  std::size_t waiting_ = 0;
  Phase phase_ = Phase::kIdle;
  std::size_t round_size_ = 0;
  std::size_t settled_ = 0;
  std::size_t opened_ = 0;
  bool failed_ = false;
  // The openings under way, a ring from the oldest.
  std::vector<Opening> openings_;
  std::size_t oldest_ = 0;
  std::size_t under_way_ = 0;
  std::size_t readable_ = 0;  // of the round, the files to read
  bool sink_raised_ = false;
  std::size_t searches_unsettled_ = 0;  // since the last settling
  // [0, to_settle_) came before the last settling: settled at the next.
  std::size_t to_settle_ = 0;
  // Until the sink has written out: the most bytes the waiting files'
  // lines take.
  bool output_waits_ = true;
  std::size_t ahead_bytes_ = 0;
  std::vector<platform::BatchFile*> closing_;
  std::vector<platform::BatchRead> reads_;
};

}  // namespace quarvel

#endif  // QUARVEL_PROBE_BATCH_PROBE_H_
