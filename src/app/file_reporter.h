// The visitor the program scans with: it reports every file the scan finds,
// in the order found. With a file batch, it hands each file to the batched
// probe and writes each line as the probe hands the file back; without one,
// it probes each file as it comes. The report lines, their order and every
// failure are the same either way.

#ifndef QUARVEL_APP_FILE_REPORTER_H_
#define QUARVEL_APP_FILE_REPORTER_H_

#include <memory>

#include "search/folder_scan.h"

namespace quarvel {

// Sets up a file batch, where the system offers one and the memory of the
// batch and of its probe can be had; otherwise the reporter goes without.
// Raises std::bad_alloc when not even that can be had.
std::unique_ptr<FileVisitor> MakeFileReporter();

}  // namespace quarvel

#endif  // QUARVEL_APP_FILE_REPORTER_H_
