// Threads the platform starts beside the walk (the listers, the crew of
// rings, the writer, the batch's workers on threads): how many CPUs the
// process may run on, whether its limits leave them room, and the start of
// all but the workers, which map their own stacks.

#ifndef QUARVEL_PLATFORM_POSIX_HELPER_THREADS_H_
#define QUARVEL_PLATFORM_POSIX_HELPER_THREADS_H_

#include <pthread.h>

#include <cstddef>
#include <vector>

namespace quarvel::platform {

// Whether a limit on address space or data is set. Threads take address
// space beyond their stacks (the C library gives each an arena of its own):
// under such a limit the walk, which would have done without them, is left
// all of it.
bool MemoryLimited();

// The CPUs the process may run on, or `otherwise` where that cannot be told.
std::size_t UsableCpus(std::size_t otherwise);

// Starts up to `count` threads that run `body(argument)`, each on a stack
// of `stack_size` bytes, and adds them to `threads`; gives how many
// started. Signals stay the walk's: a helper takes none.
std::size_t StartHelpers(std::size_t count, std::size_t stack_size,
                         void* (*body)(void*), void* argument,
                         std::vector<pthread_t>& threads);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_HELPER_THREADS_H_
