// The visitor the program scans with: it reports every file the scan finds,
// in the order found. Given a file batch, it hands each file to the batched
// probe and writes each line as the probe hands the file back; without one,
// it probes each file as it comes. The report lines, their order and every
// failure are the same either way.

#ifndef QUARVEL_APP_FILE_REPORTER_H_
#define QUARVEL_APP_FILE_REPORTER_H_

#include <memory>

#include "platform/file_batch.h"
#include "search/folder_scan.h"

namespace quarvel {

// `batch`: platform::FileBatch::Create()'s, or null.
std::unique_ptr<FileVisitor> MakeFileReporter(
    std::unique_ptr<platform::FileBatch> batch);

}  // namespace quarvel

#endif  // QUARVEL_APP_FILE_REPORTER_H_
