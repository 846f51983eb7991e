#include "probe/batch_probe.h"

#include <algorithm>
#include <utility>

#include "platform/file_stream.h"

namespace quarvel {

using platform::BatchOpen;

TMachineKind VerdictOf(const platform::NativeString& path,
                       const ProbeOutcome& outcome) {
  if (outcome.open_failed) platform::RaiseOpenFailure(path, outcome.error);
  return outcome.kind;
}

BatchProbe::BatchProbe(std::unique_ptr<platform::FileBatch> batch,
                       ProbedFileSink& sink)
    : batch_(std::move(batch)),
      sink_(sink),
      limit_(batch_->Capacity()),
      files_(2 * limit_) {
  round_.reserve(limit_);
  reads_.reserve(limit_);
  batch_->SetKeeper(
      {[](void* probe) { static_cast<BatchProbe*>(probe)->Flush(); }, this});
}

// A failure that ends the run may leave files waiting, or even a round
// under way.
BatchProbe::~BatchProbe() {
  batch_->SetKeeper({});
  if (phase_ == Phase::kOpening) {
    batch_->FinishOpening(round_.data(), round_size_);
  } else if (phase_ == Phase::kReading) {
    batch_->FinishReading(reads_.data(), reads_.size());
  }
  if (phase_ != Phase::kIdle) batch_->CloseAll(round_.data(), round_size_);
  while (waiting_ > 0) Leave();
}

std::size_t BatchProbe::Limit() const {
  return std::min(limit_, batch_->Capacity());
}

std::size_t BatchProbe::DescriptorsHeld() const {
  return batch_->FoldersKept() + (phase_ == Phase::kIdle ? 0 : round_size_);
}

// Down to one file a step, a file is probed the moment it comes, with the
// descriptors the walk holds then, as one at a time.
bool BatchProbe::Full() const {
  return waiting_ > 0 && (waiting_ == files_.size() || Limit() == 1 ||
                          DescriptorsHeld() >= Limit());
}

// Whenever the driver returns, fewer files wait than the ring holds, and the
// folders kept for them, with the files of the round under way, hold fewer
// descriptors than Limit(): a new file always has its place. When the limit
// has shrunk below what is held, rounds run until there is room again; so a
// step that ran out of descriptors, or cost the batch its own, is followed
// by every waiting file probed before the walk goes on.
void BatchProbe::Add(const platform::NativeString& path,
                     const platform::ListedFile* listed) {
  WaitingFile& file = Waiting(waiting_);
  file.path.assign(path);
  batch_->Keep(listed, file.file);
  ++waiting_;
  if (phase_ == Phase::kIdle) {
    if (2 * waiting_ >= Limit()) StartRound();
  } else if (batch_->StepDone()) {
    Advance();
  }
  while (Full()) ProbeARound();
}

void BatchProbe::Flush() {
  while (waiting_ > 0 && !sink_raised_) ProbeARound();
}

void BatchProbe::ProbeARound() {
  if (phase_ == Phase::kIdle) StartRound();
  FinishRound();
}

std::size_t BatchProbe::RoundSize() {
  if (Waiting(0).file.alone) return 1;
  std::size_t kept = batch_->FoldersKept();
  std::size_t room = Limit() > kept ? Limit() - kept : 1;
  std::size_t most = std::min(waiting_, room);
  std::size_t count = 1;
  while (count < most && !Waiting(count).file.alone) ++count;
  return count;
}

void BatchProbe::StartRound() {
  round_size_ = RoundSize();
  round_.clear();
  for (std::size_t i = 0; i < round_size_; ++i) {
    WaitingFile& file = Waiting(i);
    file.steps = ProbeSteps();
    file.outcome = ProbeOutcome();
    round_.push_back(&file.file);
  }
  batch_->StartOpening(round_.data(), round_size_);
  phase_ = Phase::kOpening;
}

// The opens, then the first read, the one that waits for the data of a
// file not yet cached, are each left under way while the walk lists on.
void BatchProbe::Advance() {
  if (phase_ == Phase::kOpening) {
    settled_ = Open(round_size_, readable_);
    if (StartReadStep()) {
      phase_ = Phase::kReading;
      return;
    }
  } else {
    TakeReadStep();
  }
  EndRound();
}

void BatchProbe::FinishRound() {
  while (phase_ != Phase::kIdle) Advance();
}

// Every file of the round is closed before any of them is handed on, so that
// a failure raised there leaves nothing open.
void BatchProbe::EndRound() {
  while (StartReadStep()) TakeReadStep();
  batch_->CloseAll(round_.data(), round_size_);
  for (std::size_t i = 0; i < settled_; ++i) {
    Waiting(i).outcome.kind = Waiting(i).steps.Verdict();
  }
  phase_ = Phase::kIdle;
  HandOn(settled_);
}

// A file that is not opened reads nothing, which its steps take as the
// verdict mkUnknown. The files after one whose open failed are not read: the
// run ends at that file, as it would one file at a time, and only if it goes
// on do they get a round of their own.
std::size_t BatchProbe::Open(std::size_t count, std::size_t& readable) {
  batch_->FinishOpening(round_.data(), count);
  for (std::size_t i = 0; i < count; ++i) {
    WaitingFile& file = Waiting(i);
    switch (file.file.opened) {
      case BatchOpen::kOpened:
        break;
      case BatchOpen::kMissing:
        file.steps.Take(nullptr, 0);
        break;
      case BatchOpen::kFailed:
        file.outcome.open_failed = true;
        file.outcome.error = file.file.error;
        file.steps.Take(nullptr, 0);
        readable = i;
        return i + 1;
      case BatchOpen::kRetry:
        limit_ = std::max<std::size_t>(i, 1);
        readable = i;
        return i;
    }
  }
  readable = count;
  return count;
}

bool BatchProbe::StartReadStep() {
  reads_.clear();
  for (std::size_t i = 0; i < readable_; ++i) {
    WaitingFile& file = Waiting(i);
    if (file.steps.Done()) continue;
    const HeaderRead& next = file.steps.Next();
    reads_.push_back(
        {&file.file, next.position, next.size, file.bytes.data(), 0});
  }
  if (reads_.empty()) return false;
  batch_->StartReading(reads_.data(), reads_.size());
  return true;
}

void BatchProbe::TakeReadStep() {
  batch_->FinishReading(reads_.data(), reads_.size());
  auto read = reads_.begin();
  for (std::size_t i = 0; i < readable_; ++i) {
    WaitingFile& file = Waiting(i);
    if (file.steps.Done()) continue;
    file.steps.Take(file.bytes.data(), read->got);
    ++read;
  }
}

// The record stays intact until a later file takes its place.
BatchProbe::WaitingFile& BatchProbe::Leave() {
  WaitingFile& file = Waiting(0);
  first_ = (first_ + 1) % files_.size();
  --waiting_;
  batch_->Forget(file.file);
  return file;
}

// A file leaves the ring, and lets its folder go, before the sink sees it.
void BatchProbe::HandOn(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    WaitingFile& file = Leave();
    try {
      sink_.Probed(file.path, file.outcome);
    } catch (...) {
      sink_raised_ = true;
      throw;
    }
  }
}

}  // namespace quarvel
