#include "probe/batch_probe.h"

#include <algorithm>
#include <utility>

namespace quarvel {

using platform::BatchOpen;

BatchProbe::BatchProbe(std::unique_ptr<platform::FileBatch> batch,
                       ProbedFileSink& sink)
    : batch_(std::move(batch)),
      sink_(sink),
      limit_(batch_->Capacity()),
      files_(2 * limit_),
      openings_(batch_->OpeningsAtOnce()) {
  for (Opening& opening : openings_) {
    opening.files.reserve(MostOpened());
    opening.first_reads.reserve(MostOpened());
  }
  closing_.reserve(files_.size());
  reads_.reserve(limit_);
  batch_->SetKeeper(
      {[](void* probe) { static_cast<BatchProbe*>(probe)->Flush(); }, this});
}

// A failure that ends the run may leave files waiting, some of them open,
// or even a step under way.
BatchProbe::~BatchProbe() {
  batch_->SetKeeper({});
  GiveOpeningsUp();
  if (phase_ == Phase::kReading) {
    batch_->FinishReading(reads_.data(), reads_.size());
  }
  // A round the sink raised in has left its own files closed, and those
  // after them may hold their descriptors.
  Point(closing_, 0, waiting_);
  batch_->CloseAll(closing_.data(), closing_.size());
  while (waiting_ > 0) Leave();
}

std::size_t BatchProbe::Limit() const {
  return std::min(limit_, batch_->Capacity());
}

std::size_t BatchProbe::DescriptorsHeld() const {
  return batch_->FoldersKept() + opened_;
}

std::size_t BatchProbe::Room() const {
  std::size_t held = DescriptorsHeld();
  return Limit() > held ? Limit() - held : 0;
}

// Down to one file a step, a file is probed the moment it comes, with the
// descriptors the walk holds then, as one at a time.
bool BatchProbe::Full() const {
  return waiting_ > 0 && (waiting_ == files_.size() || Limit() == 1 ||
                          DescriptorsHeld() >= Limit());
}

bool BatchProbe::OverLimit() const {
  return waiting_ > 0 && (Limit() == 1 || DescriptorsHeld() > Limit());
}

// Once the sink has written out, it is not asked again: a write that fails
// later may find a round read that one at a time would not have read.
bool BatchProbe::MayReadAhead() {
  if (!output_waits_ || waiting_ == 0) return true;
  std::size_t room = sink_.BytesBeforeWrite();
  if (room == ProbedFileSink::kNoBound) output_waits_ = false;
  return !output_waits_ || ahead_bytes_ < room;
}

// Whenever the driver returns, fewer files wait than the ring holds, and the
// folders kept for them, with the files opened, hold fewer descriptors than
// Limit(): a new file always has its place. When the limit has shrunk below
// what is held, rounds run until there is room again; so a step that ran
// out of descriptors, or cost the batch its own, is followed by every
// waiting file probed before the walk goes on. A file to be probed on its
// own (a link, whose target may be anywhere, or a file of a file system that
// may stall or stream) is probed at once, so that it is opened only when
// every file before it has been handed on, as one at a time.
void BatchProbe::Add(const platform::NativeString& path,
                     const platform::ListedFile* listed) {
  if (!MayReadAhead()) Flush();
  WaitingFile& file = Waiting(waiting_);
  file.path.assign(path);
  batch_->Keep(listed, file.file);
  file.line_bytes = output_waits_ ? sink_.MostLineBytes(path) : 0;
  ahead_bytes_ += file.line_bytes;
  ++waiting_;
  if (file.file.alone) return Flush();
  if (Queues()) {
    Stream();
  } else if (phase_ == Phase::kIdle) {
    if (2 * waiting_ >= Limit()) StartRound();
  } else if (batch_->StepDone()) {
    Advance();
  } else {
    OpenAhead(kLeastOpenedAhead);
  }
  while (Full()) ProbeARound();
}

// Openings are queued behind one another as the files come, and each is
// taken as soon as it has come to its end; the files settled so go out in
// rounds of their own, whose reads and closes may be under way beside the
// openings.
void BatchProbe::Stream() {
  TakeEndedOpenings();
  if (phase_ == Phase::kIdle && 2 * settled_ >= Limit()) StartRound();
  OpenAhead(kLeastOpenedAhead);
}

// The reads of a round under way stay under way beside the opens, and while
// the walk lists on, unless a file cannot be opened or no descriptor is
// left: then the round is finished.
void BatchProbe::SettleOpens() {
  batch_->FinishClosing();
  to_settle_ = waiting_;
  Settle();
}

void BatchProbe::Settle() {
  searches_unsettled_ = 0;
  while (!sink_raised_ && (settled_ < to_settle_ || failed_)) {
    if (phase_ == Phase::kOpening) {
      Advance();
    } else if (under_way_ > 0) {
      FinishOpens();
    } else if (failed_ || Room() == 0) {
      ProbeARound();
    } else {
      StartOpens(settled_ + std::min(Room(), to_settle_ - settled_), false);
      FinishOpens();
    }
  }
  // A step that ran out of descriptors, or cost the batch its own, leaves
  // the files it opened waiting for their reads: they are probed before the
  // walk opens another folder, as Add has them probed before it returns.
  while (!sink_raised_ && OverLimit()) ProbeARound();
  LookBehind();
}

// An opening that has come to its end is taken at once, so that a file
// that cannot be opened ends the walk at the next search. Every half of
// kMostSearchesUnsettled, the files that came before the last such point
// are settled, and those that came since are opened beside the walk: each
// is settled within kMostSearchesUnsettled searches, and the walk seldom
// waits for it. The walk opens nothing itself in such a search: closes
// under way may stay so.
void BatchProbe::PassSearch() {
  TakeEndedOpenings();
  if (failed_) return SettleOpens();
  if (++searches_unsettled_ < kMostSearchesUnsettled / 2) return LookBehind();
  Settle();
  to_settle_ = waiting_;
  OpenAhead(1);
}

void BatchProbe::Flush() {
  while (waiting_ > 0 && !sink_raised_) ProbeARound();
}

void BatchProbe::ProbeARound() {
  if (phase_ == Phase::kIdle) StartRound();
  FinishRound();
}

std::size_t BatchProbe::RoundSize() {
  std::size_t count = 1;
  if (!Waiting(0).file.alone) {
    std::size_t kept = batch_->FoldersKept();
    std::size_t room = Limit() > kept ? Limit() - kept : 1;
    std::size_t most = std::min(waiting_, room);
    while (count < most && !Waiting(count).file.alone) ++count;
  }
  return failed_ ? std::min(count, settled_) : count;
}

// A file probed on its own may be one whose open waits: the lines before it
// are written out first, as one at a time writes them, and a write that
// fails ends the run before that open.
void BatchProbe::StartRound() {
  if (Queues()) {
    while (under_way_ > 0 && (settled_ == 0 || !ReadingMayPass())) {
      FinishOpens();
    }
  } else {
    FinishOpeningAhead();
  }
  round_size_ = RoundSize();
  if (Waiting(0).file.alone) AskSink([&] { sink_.CatchUp(); });
  if (opened_ >= round_size_ || under_way_ > 0) return StartReads();
  StartOpens(round_size_, true);
  phase_ = Phase::kOpening;
}

// Every file a round opens, and every file opened ahead of the next, may be
// read as soon as it and every file before it is open: the batch may read
// it with its open. Those opened at a settling point, which the walk waits
// for, are only opened.
void BatchProbe::StartOpens(std::size_t end, bool to_read) {
  end = std::min(end, opened_ + MostOpened());
  LookBehind();
  for (std::size_t i = opened_; i < end; ++i) {
    Waiting(i).steps = ProbeSteps();
    Waiting(i).outcome = ProbeOutcome();
  }
  Opening& opening = Next();
  Point(opening.files, opened_, end);
  opening.count = end - opened_;
  opening.to_read = to_read;
  opening.beside = Queues() && to_read &&
                   batch_->MayOpenBeside(opening.files.data(), opening.count);
  if (to_read) {
    opening.first_reads.clear();
    for (std::size_t i = opened_; i < end; ++i) {
      AddRead(Waiting(i), opening.first_reads);
    }
    batch_->StartOpeningToRead(opening.files.data(),
                               opening.first_reads.data(), opening.count,
                               &ProbeSteps::ReadsOnAfterFirst);
  } else {
    batch_->StartOpening(opening.files.data(), opening.count);
  }
  ++under_way_;
  opened_ = end;
}

void BatchProbe::OpenAhead(std::size_t least) {
  if (failed_ || under_way_ == openings_.size()) return;
  if (under_way_ > 0 && !Queues()) return;
  std::size_t count = std::min({Room(), waiting_ - opened_, MostOpened()});
  if (count == 0 || count < least) return;
  if (under_way_ > 0) {
    // None queues behind an opening not queued itself.
    if (!Newest().beside) return;
    Point(Next().files, opened_, opened_ + count);
    if (!batch_->MayOpenBeside(Next().files.data(), count)) return;
  }
  StartOpens(opened_ + count, true);
}

void BatchProbe::FinishOpeningAhead() {
  if (phase_ == Phase::kOpening) return;
  while (under_way_ > 0) FinishOpens();
}

void BatchProbe::TakeEndedOpenings() {
  if (phase_ == Phase::kOpening && batch_->OpeningDone()) Advance();
  while (phase_ != Phase::kOpening && under_way_ > 0 &&
         batch_->OpeningDone()) {
    FinishOpens();
  }
}

void BatchProbe::LetOldestGo() {
  oldest_ = (oldest_ + 1) % openings_.size();
  --under_way_;
}

bool BatchProbe::ReadingMayPass() const {
  for (std::size_t i = 0; i < under_way_; ++i) {
    if (!openings_[(oldest_ + i) % openings_.size()].beside) return false;
  }
  return true;
}

void BatchProbe::GiveOpeningsUp() {
  while (under_way_ > 0) {
    batch_->GiveOpeningUp(Oldest().files.data(), Oldest().count);
    LetOldestGo();
  }
  opened_ = settled_;
}

// A file that is not opened reads nothing, which its steps take as the
// verdict mkUnknown. The files after one whose open failed are not opened:
// the run ends at that file, as it would one file at a time, and only if
// it goes on are they opened in a step of their own.
void BatchProbe::FinishOpens() {
  Opening& opening = Oldest();
  batch_->FinishOpening(opening.files.data(), opening.count);
  TakeReadsWithOpens(opening);
  std::size_t end = settled_ + opening.count;
  LetOldestGo();
  for (std::size_t i = settled_; i < end; ++i) {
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
        failed_ = true;
        settled_ = i + 1;
        return GiveOpeningsUp();
      case BatchOpen::kRetry:
        limit_ = std::max<std::size_t>(i, 1);
        settled_ = i;
        return GiveOpeningsUp();
    }
  }
  settled_ = end;
}

void BatchProbe::StartReads() {
  round_size_ = std::min(round_size_, settled_);
  readable_ = round_size_ - (failed_ && round_size_ == settled_ ? 1 : 0);
  if (StartReadStep()) {
    phase_ = Phase::kReading;
  } else {
    EndRound();
  }
}

// The opens, then the first read, the one that waits for the data of a
// file not yet cached, are each left under way while the walk lists on.
void BatchProbe::Advance() {
  if (phase_ == Phase::kOpening) {
    phase_ = Phase::kIdle;
    FinishOpens();
    StartReads();
  } else if (phase_ == Phase::kReading) {
    if (!ReadingMayPass()) FinishOpeningAhead();
    TakeReadStep();
    EndRound();
  }
}

void BatchProbe::FinishRound() {
  while (phase_ != Phase::kIdle) Advance();
}

// Every file of the round is closed before any of them is handed on, so that
// a failure raised there leaves nothing of the round open.
void BatchProbe::EndRound() {
  phase_ = Phase::kIdle;
  while (StartReadStep()) TakeReadStep();
  Point(closing_, 0, round_size_);
  batch_->CloseAll(closing_.data(), closing_.size());
  for (std::size_t i = 0; i < round_size_; ++i) {
    Waiting(i).outcome.kind = Waiting(i).steps.Verdict();
  }
  std::size_t count = round_size_;
  round_size_ = 0;
  settled_ -= count;
  opened_ -= count;
  failed_ = failed_ && settled_ > 0;
  HandOn(count);
}

void BatchProbe::TakeReadsWithOpens(Opening& opening) {
  if (!opening.to_read) return;
  for (std::size_t k = 0; k < opening.count; ++k) {
    if (!opening.first_reads[k].made) continue;
    WaitingFile& file = Waiting(settled_ + k);
    file.steps.Take(file.bytes.data(), opening.first_reads[k].got);
  }
}

void BatchProbe::AddRead(WaitingFile& file,
                         std::vector<platform::BatchRead>& reads) {
  const HeaderRead& next = file.steps.Next();
  reads.push_back({&file.file, next.position, next.size, file.bytes.data(), 0});
}

bool BatchProbe::StartReadStep() {
  LookBehind();
  reads_.clear();
  for (std::size_t i = 0; i < readable_; ++i) {
    WaitingFile& file = Waiting(i);
    if (!file.steps.Done()) AddRead(file, reads_);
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
  if (to_settle_ > 0) --to_settle_;
  ahead_bytes_ -= file.line_bytes;
  batch_->Forget(file.file);
  return file;
}

// A file leaves the ring, and lets its folder go, before the sink sees it.
// The lines of the round before are out first, so that the writes behind
// lag the reads by one round at most.
void BatchProbe::HandOn(std::size_t count) {
  AskSink([&] { sink_.CatchUp(); });
  for (std::size_t i = 0; i < count; ++i) {
    WaitingFile& file = Leave();
    AskSink([&] { sink_.Probed(file.path, file.outcome); });
  }
}

void BatchProbe::LookBehind() {
  AskSink([&] { sink_.LookBehind(); });
}

void BatchProbe::Point(std::vector<platform::BatchFile*>& files,
                       std::size_t from, std::size_t end) {
  files.clear();
  for (std::size_t i = from; i < end; ++i) files.push_back(&Waiting(i).file);
}

}  // namespace quarvel
