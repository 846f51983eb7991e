// The visitor the program scans with: it reports every file the scan finds,
// in the order found. Where the platform has a file batch, it keeps each
// listing's files back until a batch is full or the listing ends and has
// them probed together; otherwise it probes each file as it comes. The report
// lines, their order and every failure are the same either way.

#ifndef QUARVEL_APP_FILE_REPORTER_H_
#define QUARVEL_APP_FILE_REPORTER_H_

#include <memory>

#include "search/folder_scan.h"

namespace quarvel {

std::unique_ptr<FileVisitor> MakeFileReporter();

}  // namespace quarvel

#endif  // QUARVEL_APP_FILE_REPORTER_H_
