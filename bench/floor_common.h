// What the floor programs share, so that they differ in how they order and
// overlap the work alone: the label of a Machine field, the walk, the command
// line, the output buffer, the report line, and the batched probe through
// io_uring.
//
// The walk lists each folder once with getdents64 into a large buffer, trusts
// d_type, asks fstatat (links followed) about links and unknown types, and
// opens each subfolder relative to its parent. Folders whose names begin with
// "." are passed over, as quarvel's folder pass skips hidden ones, and links
// to folders are not followed.
//
// The batched probe keeps quarvel's own constraints unless told to be free:
// reads of 2 bytes at 0, 4 at 0x3C only after "MZ", 2 at the Machine field,
// never a byte more. Free, it makes one read of 64 bytes and a second of 2 only
// when the Machine field lies beyond them.

#ifndef QUARVEL_BENCH_FLOOR_COMMON_H_
#define QUARVEL_BENCH_FLOOR_COMMON_H_

#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The label quarvel gives the two bytes of a Machine field.
inline const char* MachineVerdict(const unsigned char* field) {
  switch (field[0] | field[1] << 8) {
    case 0x0000:
      return "Native";
    case 0x014C:
      return "32-bit";
    case 0x0200:
      return "IA64";
    case 0x8664:
      return "64-bit";
    default:
      return "?";
  }
}

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Lists `folder` once, through `listing`: calls file(name, listed, type) for
// each entry that is no folder (`listed` is what getdents said, `type` what
// stat said where it had to ask) and subfolder(name) for each folder whose
// name does not begin with ".", in listing order. Each name lies in `listing`
// and lasts until the callback returns.
template <typename File, typename Subfolder>
void ListFolder(int folder, char* listing, std::size_t size, File& file,
                Subfolder& subfolder) {
  for (;;) {
    long got = syscall(SYS_getdents64, folder, listing, size);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(listing + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN || type == DT_LNK) {
        struct stat info;
        type = DT_UNKNOWN;
        if (fstatat(folder, name, &info, 0) == 0) {
          if (S_ISDIR(info.st_mode)) type = DT_DIR;
          if (S_ISREG(info.st_mode)) type = DT_REG;
        }
      }
      if (type == DT_DIR) {
        if (name[0] != '.') subfolder(name);
        continue;
      }
      file(name, entry->d_type, type);
    }
  }
}

// A subfolder's descriptor, or -1: a link to a folder is not followed.
inline int OpenSubfolder(int folder, const char* name) {
  return openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// Calls file(folder, name, listed, type) for each entry of `folder` that is
// no folder, as ListFolder gives them, then listed_all(folder) once its
// listing has ended, then walks each subfolder, then hands the descriptor to
// left(folder), which closes it now or later. `path` is the folder's prefix,
// ending in "/", at each call and on return.
template <typename File, typename ListedAll, typename Left>
void WalkTree(int folder, std::string& path, File& file, ListedAll& listed_all,
              Left& left) {
  static char listing[1 << 16];
  std::vector<std::string> subfolders;
  std::size_t prefix = path.size();
  auto each_file = [&](const char* name, unsigned char listed,
                       unsigned char type) {
    file(folder, name, listed, type);
  };
  auto each_subfolder = [&](const char* name) {
    subfolders.emplace_back(name);
  };
  ListFolder(folder, listing, sizeof listing, each_file, each_subfolder);
  listed_all(folder);
  for (const std::string& name : subfolders) {
    int sub = OpenSubfolder(folder, name.c_str());
    if (sub < 0) continue;
    path.resize(prefix);
    path += name;
    path += '/';
    WalkTree(sub, path, file, listed_all, left);
  }
  path.resize(prefix);
  left(folder);
}

// Whether the command line is `PROGRAM FLAG ROOT` rather than `PROGRAM
// ROOT`; gives ROOT in `root`, and ends the program with `usage` on anything
// else.
inline bool FlagAndRoot(int argc, char** argv, const char* flag,
                        const char* usage, const char*& root) {
  bool flagged = argc == 3 && std::strcmp(argv[1], flag) == 0;
  if (argc != 2 + flagged) {
    std::fprintf(stderr, "usage: %s\n", usage);
    std::exit(1);
  }
  root = argv[1 + flagged];
  return flagged;
}

// Opens the tree's root folder and gives it, with `path` set to its prefix;
// ends the program with a message when the folder cannot be opened.
inline int OpenRoot(const char* root, std::string& path) {
  int folder = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    std::perror(root);
    std::exit(1);
  }
  path = root;
  if (path.back() != '/') path += '/';
  return folder;
}

// Standard output through a buffer that is filled to exactly its capacity
// before each write: 128 bytes is what quarvel writes at a time to a file or
// a pipe.
class Output {
 public:
  explicit Output(std::size_t capacity)
      : buffer_(new char[capacity]), capacity_(capacity) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { delete[] buffer_; }

  void Emit(std::string_view data) {
    while (data.size() >= capacity_ - used_) {
      std::size_t room = capacity_ - used_;
      std::memcpy(buffer_ + used_, data.data(), room);
      used_ = capacity_;
      data.remove_prefix(room);
      Flush();
    }
    std::memcpy(buffer_ + used_, data.data(), data.size());
    used_ += data.size();
  }

  // Ends the program when standard output fails.
  void Flush() {
    for (std::size_t done = 0; done < used_;) {
      ssize_t n = write(1, buffer_ + done, used_ - done);
      if (n <= 0) std::exit(2);
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kLargeOutput = 1 << 20;

// "PATH  VERDICT" with CR LF, as quarvel reports a file.
inline void ReportLine(Output& out, std::string_view prefix, const char* name,
                       const char* verdict) {
  out.Emit(prefix);
  out.Emit(name);
  out.Emit("  ");
  out.Emit(verdict);
  out.Emit("\r\n");
}

constexpr std::size_t kHeadSize = 64;

// One file of a batch, and where its probe stands. A program's slot derives
// from it to keep what it needs to report the file.
struct ProbeSlot {
  int folder;
  const char* name;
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

// Where quarvel reads the Machine field: e_lfanew + 4, wrapped in 32 bits
// and taken as signed; a negative offset is refused by the seek, and the
// read then happens where the read of e_lfanew ended, at 0x40.
inline std::int64_t MachineOffset(const unsigned char* lfanew) {
  std::uint32_t value = lfanew[0] | lfanew[1] << 8 | lfanew[2] << 16 |
                        static_cast<std::uint32_t>(lfanew[3]) << 24;
  auto offset = static_cast<std::int32_t>(value + 4);
  return offset < 0 ? 0x40 : offset;
}

inline void Finish(ProbeSlot& probe, const char* verdict) {
  probe.verdict = verdict;
  probe.size = 0;
}

// Takes what the last read gave the file and sets its next read, or its
// verdict.
inline void StepConstrained(ProbeSlot& probe) {
  if (probe.got < static_cast<int>(probe.size)) return Finish(probe, "?");
  switch (probe.stage) {
    case ProbeSlot::kSignature:
      if (probe.bytes[0] != 'M' || probe.bytes[1] != 'Z')
        return Finish(probe, "?");
      probe.stage = ProbeSlot::kHeaderOffset;
      probe.position = 0x3C;
      probe.size = 4;
      return;
    case ProbeSlot::kHeaderOffset:
      probe.stage = ProbeSlot::kMachine;
      probe.position = MachineOffset(probe.bytes);
      probe.size = 2;
      return;
    case ProbeSlot::kMachine:
      return Finish(probe, MachineVerdict(probe.bytes));
  }
}

inline void StepFree(ProbeSlot& probe) {
  if (probe.got < static_cast<int>(probe.size)) return Finish(probe, "?");
  if (probe.stage == ProbeSlot::kMachine)
    return Finish(probe, MachineVerdict(probe.bytes));
  if (probe.bytes[0] != 'M' || probe.bytes[1] != 'Z') return Finish(probe, "?");
  std::int64_t offset = MachineOffset(probe.bytes + 0x3C);
  if (offset + 2 <= static_cast<std::int64_t>(kHeadSize)) {
    return Finish(probe, MachineVerdict(probe.bytes + offset));
  }
  probe.stage = ProbeSlot::kMachine;
  probe.position = offset;
  probe.size = 2;
}

constexpr unsigned kBatchSize = 256;

// As quarvel does: the soft limit raised to the hard one, and a quarter of
// it.
inline std::size_t DescriptorBudget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kBatchSize;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return std::max<std::size_t>(limit.rlim_cur / 4, 4);
}

// Probes batches of up to kBatchSize files through one io_uring: one
// submission opens them all, each relative to its own folder
// (O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_NOCTTY, plus O_NOFOLLOW for an entry listed
// as a regular file), then each read is one submission for every file that
// needs it, and one submission closes them.
template <typename Slot>
class RingProbes {
 public:
  // Ends the program when the ring cannot be set up.
  explicit RingProbes(bool free) : free_(free) {
    int error = io_uring_queue_init(kBatchSize, &ring_, 0);
    if (error < 0) Fail("io_uring_queue_init", error);
  }
  RingProbes(const RingProbes&) = delete;
  RingProbes& operator=(const RingProbes&) = delete;

  // Gives each of the first `count` slots its verdict.
  void Run(Slot* slots, unsigned count) {
    slots_ = slots;
    count_ = count;
    OpenAll();
    while (AnyRead()) {
      ReadAll();
      for (unsigned i = 0; i < count_; ++i) {
        ProbeSlot& probe = slots_[i];
        if (probe.size == 0) continue;
        if (free_) {
          StepFree(probe);
        } else {
          StepConstrained(probe);
        }
      }
    }
    CloseAll();
  }

 private:
  [[noreturn]] static void Fail(const char* call, int error) {
    std::fprintf(stderr, "%s: %s\n", call, std::strerror(-error));
    std::exit(2);
  }

  // Submits what is queued and waits for all `queued` completions; each one's
  // result goes to its slot's `got`.
  void Complete(unsigned queued) {
    if (queued == 0) return;
    int submitted = io_uring_submit_and_wait(&ring_, queued);
    if (submitted < 0) Fail("io_uring_submit", submitted);
    unsigned reaped = 0;
    while (reaped < queued) {
      io_uring_cqe* cqe;
      int error = io_uring_wait_cqe(&ring_, &cqe);
      if (error < 0) {
        if (error == -EINTR) continue;
        Fail("io_uring_wait_cqe", error);
      }
      slots_[io_uring_cqe_get_data64(cqe)].got = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      ++reaped;
    }
  }

  io_uring_sqe* Queue(unsigned slot) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_sqe_set_data64(sqe, slot);
    return sqe;
  }

  void OpenAll() {
    unsigned queued = 0;
    for (unsigned i = 0; i < count_; ++i) {
      ProbeSlot& probe = slots_[i];
      probe.fd = -1;
      probe.size = 0;
      probe.verdict = "?";
      if (probe.type != DT_REG) continue;
      int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
      if (probe.listed == DT_REG) flags |= O_NOFOLLOW;
      io_uring_prep_openat(Queue(i), probe.folder, probe.name, flags, 0);
      ++queued;
    }
    Complete(queued);
    for (unsigned i = 0; i < count_; ++i) {
      ProbeSlot& probe = slots_[i];
      if (probe.type != DT_REG || probe.got < 0) continue;
      probe.fd = probe.got;
      probe.stage = ProbeSlot::kSignature;
      probe.position = 0;
      probe.size = free_ ? kHeadSize : 2;
    }
  }

  // Every read asked for, one submission; a read the ring answers EAGAIN for
  // (the descriptor is non-blocking) is made again with pread.
  void ReadAll() {
    unsigned queued = 0;
    for (unsigned i = 0; i < count_; ++i) {
      ProbeSlot& probe = slots_[i];
      if (probe.size == 0) continue;
      io_uring_prep_read(Queue(i), probe.fd, probe.bytes, probe.size,
                         static_cast<std::uint64_t>(probe.position));
      ++queued;
    }
    Complete(queued);
    for (unsigned i = 0; i < count_; ++i) {
      ProbeSlot& probe = slots_[i];
      if (probe.size == 0 || probe.got != -EAGAIN) continue;
      ssize_t got = pread(probe.fd, probe.bytes, probe.size, probe.position);
      probe.got = got < 0 ? -errno : static_cast<int>(got);
    }
  }

  bool AnyRead() const {
    for (unsigned i = 0; i < count_; ++i) {
      if (slots_[i].size != 0) return true;
    }
    return false;
  }

  void CloseAll() {
    unsigned queued = 0;
    for (unsigned i = 0; i < count_; ++i) {
      if (slots_[i].fd < 0) continue;
      io_uring_prep_close(Queue(i), slots_[i].fd);
      ++queued;
    }
    Complete(queued);
  }

  io_uring ring_{};
  bool free_;
  Slot* slots_ = nullptr;
  unsigned count_ = 0;
};

#endif  // QUARVEL_BENCH_FLOOR_COMMON_H_
