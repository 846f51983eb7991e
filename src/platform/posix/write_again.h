// When a failed write to standard output or standard error is to be made
// again. A parent may leave either descriptor non-blocking (a pipe or a
// terminal shared with it), and then a write that finds no room meets EAGAIN:
// that is a wait for the reader, not a failure. Used by both write loops.

#ifndef QUARVEL_PLATFORM_POSIX_WRITE_AGAIN_H_
#define QUARVEL_PLATFORM_POSIX_WRITE_AGAIN_H_

namespace quarvel::platform {

// Whether the write to `fd` that failed with `error` (an errno value) is to
// be made again: after an interruption at once, and after EAGAIN once poll
// says that `fd` takes more (or has failed, which the next write then tells).
// False for every other error, and when poll itself fails.
bool ShouldWriteAgain(int fd, int error);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_WRITE_AGAIN_H_
