#include "platform/file_batch.h"

#include "platform/posix/file_batch_ways.h"

namespace quarvel::platform {

// The ring where the system offers one, as it is the cheaper: a step costs
// one call however many files it holds.
std::unique_ptr<FileBatch> FileBatch::Create() {
  if (std::unique_ptr<FileBatch> ring = MakeRingBatch()) return ring;
  return MakeDirectBatch();
}

}  // namespace quarvel::platform
