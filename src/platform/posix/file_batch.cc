#include "platform/file_batch.h"

#include "platform/posix/file_batch_ways.h"

namespace quarvel::platform {

std::unique_ptr<FileBatch> FileBatch::Create() { return MakeRingBatch(); }

}  // namespace quarvel::platform
