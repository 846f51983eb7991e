// The ways a POSIX file batch makes its steps; FileBatch::Create takes the
// first that the system offers, and the tests take each.
//
// The io_uring makes each step in one call of the system: a request a file,
// submitted together, answered by the kernel. The pool of threads, for a
// system that refuses the program an io_uring (a container's seccomp
// profile does) or has none, makes each request by a call of its own on one
// of a few threads, which wait for the disk side by side. Either keeps
// FileBatch's contract, with the same outcomes.

#ifndef QUARVEL_PLATFORM_POSIX_FILE_BATCH_WAYS_H_
#define QUARVEL_PLATFORM_POSIX_FILE_BATCH_WAYS_H_

#include <memory>

#include "platform/file_batch.h"

namespace quarvel::platform {

// An io_uring batch, or null where the system sets up no ring or refuses it
// an operation the batch needs, or the build has no io_uring. Raises
// std::bad_alloc where its memory cannot be had, with nothing of it left.
std::unique_ptr<FileBatch> MakeRingBatch();

// A batch of worker threads, or null where the threads cannot be started
// (a process limit, no memory for their stacks, a filter that refuses
// them). Raises std::bad_alloc where its memory cannot be had, with nothing
// of it left.
std::unique_ptr<FileBatch> MakeDirectBatch();

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_FILE_BATCH_WAYS_H_
