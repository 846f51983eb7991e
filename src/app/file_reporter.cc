#include "app/file_reporter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/report_line.h"
#include "platform/file_batch.h"
#include "probe/batch_probe.h"

namespace quarvel {
namespace {

using platform::NativeString;

class ReportEach : public FileVisitor {
 public:
  void Visit(const NativeString& path,
             const platform::ListedFile* listed) override {
    ReportFile(path, listed);
  }
};

// Files wait in the batch, their paths here, until the batch is full or
// their listing ends; every one of them is reported before the listing's
// folder is let go.
class ReportInBatches : public FileVisitor {
 public:
  explicit ReportInBatches(std::unique_ptr<platform::FileBatch> batch)
      : batch_(std::move(batch)),
        probe_(*batch_),
        limit_(batch_->Capacity()),
        paths_(limit_) {}

  void Visit(const NativeString& path,
             const platform::ListedFile* listed) override {
    paths_[batch_->Size()].assign(path);
    batch_->Add(listed);
    if (batch_->Size() == limit_) ReportSome();
  }

  void EndOfListing() override {
    while (batch_->Size() > 0) ReportSome();
  }

 private:
  // Probes up to `limit_` waiting files and reports those that got their
  // outcome. When not even the first found a free descriptor, the batch
  // shrinks, down to one file, which then fails as it would on its own.
  void ReportSome() {
    std::size_t settled = probe_.Run(std::min(limit_, batch_->Size()));
    if (settled == 0) {
      limit_ = std::max<std::size_t>(1, limit_ / 2);
      return;
    }
    for (std::size_t slot = 0; slot < settled; ++slot) {
      ReportProbed(paths_[slot], probe_.Outcome(slot));
    }
    // Rotated rather than erased, so that the paths keep their storage.
    std::rotate(paths_.begin(), paths_.begin() + settled,
                paths_.begin() + batch_->Size());
    batch_->Retire(settled);
  }

  std::unique_ptr<platform::FileBatch> batch_;
  BatchProbe probe_;
  std::size_t limit_;
  std::vector<NativeString> paths_;  // the first batch_->Size() are waiting
};

}  // namespace

std::unique_ptr<FileVisitor> MakeFileReporter() {
  std::unique_ptr<platform::FileBatch> batch = platform::FileBatch::Create();
  if (!batch) return std::make_unique<ReportEach>();
  return std::make_unique<ReportInBatches>(std::move(batch));
}

}  // namespace quarvel
