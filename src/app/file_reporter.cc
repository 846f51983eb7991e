#include "app/file_reporter.h"

#include <new>
#include <utility>

#include "app/memory_reserve.h"
#include "app/report_line.h"
#include "app/text_output.h"
#include "platform/dir_search.h"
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

// A file's line is written when its batch is probed, which may be after
// the walk has gone into further folders, but never after it has listed one
// beyond a file that ends the run; every line is out when the walk ends.
class ReportInBatches : public FileVisitor, ProbedFileSink {
 public:
  // The batch reads a round ahead of its lines: their blocks may as well
  // be written behind the walk.
  explicit ReportInBatches(std::unique_ptr<platform::FileBatch> batch)
      : probe_(std::move(batch), *this) {
    StandardOutput().WriteBehind();
  }

  void Visit(const NativeString& path,
             const platform::ListedFile* listed) override {
    probe_.Add(path, listed);
  }

  // A file that cannot be opened ends the run before the walk lists a
  // folder itself; while it meets only folders listed ahead of it, the
  // opens run on beside it.
  void BeforeListing() override {
    if (platform::TSearchRec::MeetsOnlyListedAhead()) {
      probe_.PassSearch();
    } else {
      probe_.SettleOpens();
    }
  }

  // A write behind that failed ends the run as it would have at its line.
  void EndOfWalk() override {
    probe_.Flush();
    CatchUp();
  }

 private:
  void Probed(const NativeString& path, const ProbeOutcome& outcome) override {
    ReportProbed(path, outcome);
  }

  // The lines go out as one at a time writes them: until the first write,
  // no file is read whose line comes after the one that writes.
  std::size_t BytesBeforeWrite() override {
    std::size_t room = StandardOutput().BytesBeforeWrite();
    return room == TextOutput::kWritten ? kNoBound : room;
  }

  std::size_t MostLineBytes(const NativeString& path) override {
    return MostReportLineBytes(path);
  }

  void LookBehind() override {
    StandardOutput().LookBehind();
    OutputCheck();
  }

  void CatchUp() override {
    StandardOutput().CatchUp();
    OutputCheck();
  }

  BatchProbe probe_;
};

}  // namespace

// A batch takes memory that one file at a time does not need, for its ring
// and for the records of the files that wait: where it runs out there, the
// files are probed one at a time, and the reserve that the failed
// allocation gave up is taken again.
std::unique_ptr<FileVisitor> MakeFileReporter() {
  try {
    if (std::unique_ptr<platform::FileBatch> batch =
            platform::FileBatch::Create()) {
      return std::make_unique<ReportInBatches>(std::move(batch));
    }
  } catch (const std::bad_alloc&) {
    // One file at a time needs none of that memory.
  }
  KeepMemoryReserve();
  return std::make_unique<ReportEach>();
}

}  // namespace quarvel
