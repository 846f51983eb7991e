// The least work that gives quarvel's verdict for every file of a tree on
// POSIX, as the yardstick the benchmark holds quarvel to:
//
//     floor ROOT
//
// prints "ROOT/path  verdict" with CR LF for every file below ROOT, as
// `quarvel 'ROOT/*' -r` does (the order within a folder may differ; compare
// sorted). It lists each folder once with getdents64 into a large buffer,
// trusts d_type, opens each file relative to its folder, reads the first 512
// bytes in one pread (enough for "MZ", e_lfanew and, in most files, the
// Machine field), a second pread only when the field lies beyond them, and
// gathers all output in one large buffer. Folders whose names begin with "."
// are not walked, as quarvel's folder pass skips hidden ones; links to
// folders are not followed, so the tree must have none.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "floor_common.h"

namespace {

const char* Verdict(int fd) {
  unsigned char head[512];
  ssize_t got = pread(fd, head, sizeof head, 0);
  if (got < 0x40 || head[0] != 'M' || head[1] != 'Z') return "?";
  std::uint32_t lfanew = head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 |
                         static_cast<std::uint32_t>(head[0x3F]) << 24;
  auto offset = static_cast<std::int32_t>(lfanew + 4);
  if (offset < 0) offset = 0x40;
  unsigned char field[2];
  if (std::int64_t{offset} + 2 <= got) {
    std::memcpy(field, head + offset, 2);
  } else if (got < static_cast<ssize_t>(sizeof head) ||
             pread(fd, field, 2, offset) != 2) {
    return "?";
  }
  return MachineVerdict(field);
}

// `listed` is what getdents said; `type` what stat said where it had to ask.
const char* Probe(int folder, const char* name, unsigned char listed,
                  unsigned char type) {
  if (type != DT_REG) return "?";
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (listed == DT_REG) flags |= O_NOFOLLOW;
  int fd = openat(folder, name, flags);
  if (fd < 0) return "?";
  const char* verdict = Verdict(fd);
  close(fd);
  return verdict;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor ROOT\n");
    return 1;
  }
  Output out(kLargeOutput);
  std::string path;
  int root = OpenRoot(argv[1], path);
  auto report = [&](int folder, const char* name, unsigned char listed,
                    unsigned char type) {
    ReportLine(out, path, name, Probe(folder, name, listed, type));
  };
  auto nothing_waits = [](int) {};
  auto close_it = [](int folder) { close(folder); };
  WalkTree(root, path, report, nothing_waits, close_it);
  out.Flush();
  return 0;
}
