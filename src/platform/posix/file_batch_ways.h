// The ways a POSIX file batch makes its steps; FileBatch::Create takes the
// first that the system offers, and the tests take each.
//
// The io_uring makes each step in one call of the system: a request a file,
// submitted together, answered by the kernel.

#ifndef QUARVEL_PLATFORM_POSIX_FILE_BATCH_WAYS_H_
#define QUARVEL_PLATFORM_POSIX_FILE_BATCH_WAYS_H_

#include <memory>

#include "platform/file_batch.h"

namespace quarvel::platform {

// An io_uring batch, or null where the system sets up no ring or refuses it
// an operation the batch needs. Raises std::bad_alloc where its memory
// cannot be had, with nothing of it left.
std::unique_ptr<FileBatch> MakeRingBatch();

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_FILE_BATCH_WAYS_H_
