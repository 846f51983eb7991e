// Standard output's blocks written behind the walk, by a thread of their
// own: each block still goes out by one write of its own, in the order the
// blocks came, but the walk only copies it into a queue, and the kernel's
// copy of it into a file or a pipe costs the walk nothing, but for the few
// blocks it writes itself when it catches up first. The first block
// that fails ends the writing: every block after it is dropped, as the run
// ends at it, and the walk learns of the failure by its next block, or by
// asking.
//
// The queue is the walk's and the writer's, under one lock: the walk adds
// at its tail, the writer takes from its head and lets a block go only once
// it is written. The writer allocates nothing once started and holds no
// descriptor of its own.

#ifndef QUARVEL_PLATFORM_POSIX_OUTPUT_WRITER_H_
#define QUARVEL_PLATFORM_POSIX_OUTPUT_WRITER_H_

#include <cstddef>
#include <memory>

namespace quarvel::platform {

class OutputWriter {
 public:
  // The most bytes of a block the queue takes; the text output's blocks
  // are as long.
  static constexpr std::size_t kBlockSize = 128;

  // A writer of descriptor `fd`, or null where the build has no threads,
  // where no thread or memory for it can be had, or a limit on memory is
  // set.
  static std::unique_ptr<OutputWriter> Start(int fd);
  virtual ~OutputWriter() = default;

  // Hands `size` bytes over, waiting while every place of the queue is
  // taken. Gives 0, or the failure (a Windows error code) of a block
  // handed over before, and then writes this one no more, as a write at
  // once fails again. A block longer than kBlockSize is written at once,
  // after every one before it.
  virtual int Write(const char* data, std::size_t size) = 0;
  // The failure of a block written so far, or 0; waits for nothing.
  virtual int Failure() = 0;
  // Waits until every block handed over is written, or one has failed;
  // gives that failure, or 0.
  virtual int CatchUp() = 0;
  // Failure and CatchUp tell a failure once, and not after Write has told
  // it: it is one write's failure, not one of each block after it.
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_OUTPUT_WRITER_H_
