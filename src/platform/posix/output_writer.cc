#include "platform/posix/output_writer.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/posix/helper_threads.h"
#include "platform/posix/write_all.h"

// The queue is the walk's and the writer's, under one lock: the walk adds
// at its tail; whoever writes (the writer, or the walk when it catches up
// and the writer has not taken them) takes every block there is from its
// head, writes them without the lock and lets them go only once they are
// written, so that the walk never fills a place still being read and the
// blocks go out in order. A failure empties the queue. The writer allocates
// nothing once started.

namespace quarvel::platform {
namespace {

// How many blocks may wait: more than a round of lines.
constexpr std::size_t kBlocks = 256;
// The writer is woken once this many wait: fewer, the walk writes itself
// when it catches up, which costs less than a wake and a wait.
constexpr std::size_t kWakeAt = 32;
// The writer calls write and poll, no more.
constexpr std::size_t kWriterStack = 64 * 1024;

class WriterThread final : public OutputWriter {
 public:
  struct Block {
    std::size_t size;
    char bytes[kBlockSize];
  };

  WriterThread(int fd, std::unique_ptr<Block[]> blocks)
      : fd_(fd), blocks_(std::move(blocks)) {}

  ~WriterThread() override {
    if (!launched_) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    work_.notify_one();
    pthread_join(thread_, nullptr);
  }

  void Launched(pthread_t thread) {
    thread_ = thread;
    launched_ = true;
  }

  static void* Main(void* writer) {
    static_cast<WriterThread*>(writer)->Serve();
    return nullptr;
  }

  int Write(const char* data, std::size_t size) override {
    if (size > kBlockSize) return WriteAtOnce(data, size);
    bool wake;
    {
      std::unique_lock<std::mutex> guard(lock_);
      WaitFor(guard, [&] { return count_ < kBlocks; });
      if (int failure = failure_.load(std::memory_order_relaxed)) {
        told_ = true;
        return failure;
      }
      Block& block = blocks_[(head_ + count_) % kBlocks];
      block.size = size;
      std::memcpy(block.bytes, data, size);
      ++count_;
      wake = writer_asleep_ && count_ >= kWakeAt;
      writer_asleep_ = writer_asleep_ && !wake;
    }
    if (wake) work_.notify_one();
    return 0;
  }

  int Failure() override {
    if (failure_.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    return Tell();
  }

  int CatchUp() override {
    std::unique_lock<std::mutex> guard(lock_);
    Drain(guard);
    return Tell();
  }

 private:
  // Waits until `ready` holds or a block has failed.
  template <typename Ready>
  void WaitFor(std::unique_lock<std::mutex>& guard, Ready ready) {
    while (!ready() && failure_.load(std::memory_order_relaxed) == 0) {
      walk_waits_ = true;
      room_.wait(guard);
    }
    walk_waits_ = false;
  }

  // The failure, the first time it is asked for; under the lock.
  int Tell() {
    int failure = failure_.load(std::memory_order_relaxed);
    if (failure == 0 || told_) return 0;
    told_ = true;
    return failure;
  }

  // Until every block is out or one has failed: the walk writes what the
  // writer has not taken, and waits only for what it has.
  void Drain(std::unique_lock<std::mutex>& guard) {
    while (count_ > 0 && failure_.load(std::memory_order_relaxed) == 0) {
      if (writing_) {
        WaitFor(guard, [&] { return !writing_; });
      } else {
        WriteHead(guard);
      }
    }
  }

  int WriteAtOnce(const char* data, std::size_t size) {
    std::unique_lock<std::mutex> guard(lock_);
    Drain(guard);
    if (failure_.load(std::memory_order_relaxed) == 0) {
      failure_.store(WriteAll(fd_, data, size), std::memory_order_release);
    }
    told_ = failure_.load(std::memory_order_relaxed) != 0;
    return failure_.load(std::memory_order_relaxed);
  }

  void Serve() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      while ((count_ == 0 || writing_) && !stopping_) {
        writer_asleep_ = true;
        work_.wait(guard);
      }
      writer_asleep_ = false;
      if (count_ == 0 || writing_) return;
      WriteHead(guard);
    }
  }

  // Writes every block waiting, without the lock; whoever writes them holds
  // `writing_`, so that the blocks go out in order.
  void WriteHead(std::unique_lock<std::mutex>& guard) {
    writing_ = true;
    std::size_t taken = count_;
    guard.unlock();
    bool written = WriteBlocks(taken);
    guard.lock();
    writing_ = false;
    head_ = written ? (head_ + taken) % kBlocks : 0;
    count_ = written ? count_ - taken : 0;
    if (walk_waits_) room_.notify_one();
  }

  bool WriteBlocks(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const Block& block = blocks_[(head_ + i) % kBlocks];
      if (int error = WriteAll(fd_, block.bytes, block.size)) {
        failure_.store(error, std::memory_order_release);
        return false;
      }
    }
    return true;
  }

  const int fd_;
  std::unique_ptr<Block[]> blocks_;
  std::mutex lock_;  // guards what follows, but `failure_`
  std::condition_variable work_;
  std::condition_variable room_;
  std::size_t head_ = 0;   // the oldest block not yet written
  std::size_t count_ = 0;  // handed over and not yet written
  bool writing_ = false;  // the writer or the walk writes from the head
  bool writer_asleep_ = false;  // waits on `work_`, and no wake is sent
  bool walk_waits_ = false;
  bool stopping_ = false;
  bool told_ = false;  // the failure given by a call of the walk's
  // Set once, by the block that failed; read without the lock by Failure.
  std::atomic<int> failure_{0};
  pthread_t thread_{};
  bool launched_ = false;
};

}  // namespace

std::unique_ptr<OutputWriter> OutputWriter::Start(int fd) {
  if (MemoryLimited()) return nullptr;
  std::unique_ptr<WriterThread::Block[]> blocks(
      new (std::nothrow) WriterThread::Block[kBlocks]);
  if (!blocks) return nullptr;
  std::unique_ptr<WriterThread> writer(
      new (std::nothrow) WriterThread(fd, std::move(blocks)));
  if (!writer) return nullptr;
  std::vector<pthread_t> threads;
  try {
    if (StartHelpers(1, kWriterStack, WriterThread::Main, writer.get(),
                     threads) != 1) {
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  writer->Launched(threads.front());
  return writer;
}

}  // namespace quarvel::platform
