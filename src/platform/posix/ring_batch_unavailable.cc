#include "platform/posix/file_batch_ways.h"

// For a build without liburing: the batch is the pool of threads.

namespace quarvel::platform {

std::unique_ptr<FileBatch> MakeRingBatch() { return nullptr; }

}  // namespace quarvel::platform
