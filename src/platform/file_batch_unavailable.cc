#include "platform/file_batch.h"

// For a build whose system offers no way to do many files' I/O in one call:
// every file is probed on its own.

namespace quarvel::platform {

std::unique_ptr<FileBatch> FileBatch::Create() { return nullptr; }

}  // namespace quarvel::platform
