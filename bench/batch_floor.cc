// The batched yardstick: floor.cc's walk, with each folder's files probed in
// batches of up to 256 through io_uring, so that a file no longer costs a
// system call a step:
//
//     batch_floor [--free] ROOT
//
// prints what `floor ROOT` prints (compare sorted). A batch is one folder's
// files, or 256 of them: one submission opens them all relative to the
// folder, then each read is one submission for every file that needs it, and
// one submission closes them. Two variants:
//
//   (default)  quarvel's own constraints: reads of 2 bytes at 0, 4 at 0x3C
//              only after "MZ", 2 at the Machine field, never a byte more;
//              output written in 128-byte blocks, as quarvel writes to a
//              file or a pipe;
//   --free     one read of 64 bytes, a second of 2 only when the Machine
//              field lies beyond them; one 1 MiB output buffer.
//
// The difference between the two is what quarvel's constraints cost.

#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "floor_common.h"

namespace {

constexpr unsigned kBatchSize = 256;
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kLargeOutput = 1 << 20;
constexpr std::size_t kHeadSize = 64;

bool g_free = false;

char g_output[kLargeOutput];
std::size_t g_used = 0;

void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(1, data, size);
    if (n <= 0) std::exit(2);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Flush() {
  WriteAll(g_output, g_used);
  g_used = 0;
}

// Constrained, the buffer is filled to exactly 128 bytes before each write,
// as quarvel's text output does.
void Emit(const char* data, std::size_t size) {
  std::size_t capacity = g_free ? kLargeOutput : kBlockSize;
  while (size >= capacity - g_used) {
    std::size_t room = capacity - g_used;
    std::memcpy(g_output + g_used, data, room);
    g_used = capacity;
    data += room;
    size -= room;
    Flush();
  }
  std::memcpy(g_output + g_used, data, size);
  g_used += size;
}

// One file of a batch, and where its probe stands.
struct Slot {
  char name[256];
  unsigned char listed;  // what getdents said
  unsigned char type;    // what stat said where it had to ask
  int fd;
  const char* verdict;
  enum Stage { kSignature, kHeaderOffset, kMachine } stage;
  std::int64_t position;  // of the next read
  unsigned size;          // of the next read, 0 when there is none
  unsigned char bytes[kHeadSize];
  int got;
};

io_uring g_ring;
Slot g_slots[kBatchSize];
unsigned g_count = 0;

// Submits what is queued and waits for all `queued` completions; each one's
// result goes to its slot's `got`.
void Complete(unsigned queued) {
  if (queued == 0) return;
  int submitted = io_uring_submit_and_wait(&g_ring, queued);
  if (submitted < 0) {
    std::fprintf(stderr, "io_uring_submit: %s\n", std::strerror(-submitted));
    std::exit(2);
  }
  unsigned reaped = 0;
  while (reaped < queued) {
    io_uring_cqe* cqe;
    int error = io_uring_wait_cqe(&g_ring, &cqe);
    if (error < 0) {
      if (error == -EINTR) continue;
      std::fprintf(stderr, "io_uring_wait_cqe: %s\n", std::strerror(-error));
      std::exit(2);
    }
    g_slots[io_uring_cqe_get_data64(cqe)].got = cqe->res;
    io_uring_cqe_seen(&g_ring, cqe);
    ++reaped;
  }
}

io_uring_sqe* Queue(unsigned slot) {
  io_uring_sqe* sqe = io_uring_get_sqe(&g_ring);
  io_uring_sqe_set_data64(sqe, slot);
  return sqe;
}

void OpenAll(int folder) {
  unsigned queued = 0;
  for (unsigned i = 0; i < g_count; ++i) {
    Slot& slot = g_slots[i];
    slot.fd = -1;
    slot.size = 0;
    slot.verdict = "?";
    if (slot.type != DT_REG) continue;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (slot.listed == DT_REG) flags |= O_NOFOLLOW;
    io_uring_prep_openat(Queue(i), folder, slot.name, flags, 0);
    ++queued;
  }
  Complete(queued);
  for (unsigned i = 0; i < g_count; ++i) {
    Slot& slot = g_slots[i];
    if (slot.type != DT_REG || slot.got < 0) continue;
    slot.fd = slot.got;
    slot.stage = Slot::kSignature;
    slot.position = 0;
    slot.size = g_free ? kHeadSize : 2;
  }
}

// Every read asked for, one submission; a read the ring answers EAGAIN for
// (the descriptor is non-blocking) is made again with pread.
void ReadAll() {
  unsigned queued = 0;
  for (unsigned i = 0; i < g_count; ++i) {
    Slot& slot = g_slots[i];
    if (slot.size == 0) continue;
    io_uring_prep_read(Queue(i), slot.fd, slot.bytes, slot.size,
                       static_cast<std::uint64_t>(slot.position));
    ++queued;
  }
  Complete(queued);
  for (unsigned i = 0; i < g_count; ++i) {
    Slot& slot = g_slots[i];
    if (slot.size == 0 || slot.got != -EAGAIN) continue;
    ssize_t got = pread(slot.fd, slot.bytes, slot.size, slot.position);
    slot.got = got < 0 ? -errno : static_cast<int>(got);
  }
}

// Where quarvel reads the Machine field: e_lfanew + 4, wrapped in 32 bits
// and taken as signed; a negative offset is refused by the seek, and the
// read then happens where the read of e_lfanew ended, at 0x40.
std::int64_t MachineOffset(const unsigned char* lfanew) {
  std::uint32_t value = lfanew[0] | lfanew[1] << 8 | lfanew[2] << 16 |
                        static_cast<std::uint32_t>(lfanew[3]) << 24;
  auto offset = static_cast<std::int32_t>(value + 4);
  return offset < 0 ? 0x40 : offset;
}

void Finish(Slot& slot, const char* verdict) {
  slot.verdict = verdict;
  slot.size = 0;
}

// Takes what the last read gave each file and sets its next read, or its
// verdict.
void StepConstrained(Slot& slot) {
  if (slot.got < static_cast<int>(slot.size)) return Finish(slot, "?");
  switch (slot.stage) {
    case Slot::kSignature:
      if (slot.bytes[0] != 'M' || slot.bytes[1] != 'Z')
        return Finish(slot, "?");
      slot.stage = Slot::kHeaderOffset;
      slot.position = 0x3C;
      slot.size = 4;
      return;
    case Slot::kHeaderOffset:
      slot.stage = Slot::kMachine;
      slot.position = MachineOffset(slot.bytes);
      slot.size = 2;
      return;
    case Slot::kMachine:
      return Finish(slot, MachineVerdict(slot.bytes));
  }
}

void StepFree(Slot& slot) {
  if (slot.got < static_cast<int>(slot.size)) return Finish(slot, "?");
  if (slot.stage == Slot::kMachine)
    return Finish(slot, MachineVerdict(slot.bytes));
  if (slot.bytes[0] != 'M' || slot.bytes[1] != 'Z') return Finish(slot, "?");
  std::int64_t offset = MachineOffset(slot.bytes + 0x3C);
  if (offset + 2 <= static_cast<std::int64_t>(kHeadSize)) {
    return Finish(slot, MachineVerdict(slot.bytes + offset));
  }
  slot.stage = Slot::kMachine;
  slot.position = offset;
  slot.size = 2;
}

bool AnyRead() {
  for (unsigned i = 0; i < g_count; ++i) {
    if (g_slots[i].size != 0) return true;
  }
  return false;
}

void CloseAll() {
  unsigned queued = 0;
  for (unsigned i = 0; i < g_count; ++i) {
    if (g_slots[i].fd < 0) continue;
    io_uring_prep_close(Queue(i), g_slots[i].fd);
    ++queued;
  }
  Complete(queued);
}

void ProbeBatch(int folder, std::string& path, std::size_t prefix) {
  if (g_count == 0) return;
  OpenAll(folder);
  while (AnyRead()) {
    ReadAll();
    for (unsigned i = 0; i < g_count; ++i) {
      Slot& slot = g_slots[i];
      if (slot.size == 0) continue;
      if (g_free) {
        StepFree(slot);
      } else {
        StepConstrained(slot);
      }
    }
  }
  CloseAll();
  for (unsigned i = 0; i < g_count; ++i) {
    path.resize(prefix);
    path += g_slots[i].name;
    path += "  ";
    path += g_slots[i].verdict;
    path += "\r\n";
    Emit(path.data(), path.size());
  }
  g_count = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--free") == 0) {
    g_free = true;
    ++argv;
    --argc;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: batch_floor [--free] ROOT\n");
    return 1;
  }
  int error = io_uring_queue_init(kBatchSize, &g_ring, 0);
  if (error < 0) {
    std::fprintf(stderr, "io_uring_queue_init: %s\n", std::strerror(-error));
    return 1;
  }
  std::string path;
  int root = OpenRoot(argv[1], path);
  auto queue = [&](int folder, const char* name, unsigned char listed,
                   unsigned char type) {
    Slot& slot = g_slots[g_count++];
    std::strcpy(slot.name, name);
    slot.listed = listed;
    slot.type = type;
    if (g_count == kBatchSize) ProbeBatch(folder, path, path.size());
  };
  auto probe_the_rest = [&](int folder) {
    ProbeBatch(folder, path, path.size());
  };
  WalkTree(root, path, queue, probe_the_rest);
  Flush();
  return 0;
}
