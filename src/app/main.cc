// quarvel: tells for every file that a filespec matches which
// machine type its PE/COFF header declares.

#include <memory>
#include <new>

#include "app/command_line.h"
#include "app/failure_report.h"
#include "app/file_reporter.h"
#include "app/memory_reserve.h"
#include "app/run_end.h"
#include "app/usage.h"
#include "platform/exception.h"
#include "platform/runtime.h"
#include "search/folder_scan.h"

int main(int argc, char** argv) {
  quarvel::platform::StartUp(argc, argv);
  quarvel::KeepMemoryReserve();
  int exit_code = 0;
  // The one catch of the program: every failure ends the run here, an
  // allocation that failed among them.
  try {
    quarvel::ParseCommandLine(quarvel::FileSpec, quarvel::Recurse);
    if (quarvel::FileSpec.empty()) {
      quarvel::ShowUsage();
      exit_code = 1;
    } else {
      std::unique_ptr<quarvel::FileVisitor> reporter =
          quarvel::MakeFileReporter();
      quarvel::ProcessFileSpec(quarvel::FileSpec, quarvel::Recurse, *reporter);
    }
  } catch (const quarvel::Exception& failure) {
    quarvel::HandleUncaughtFailure(failure);
  } catch (const std::bad_alloc&) {
    quarvel::HandleOutOfMemory();
  }
  quarvel::EndRun(exit_code);
}
