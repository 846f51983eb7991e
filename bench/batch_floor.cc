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

#include <unistd.h>

#include <cstring>
#include <string>

#include "floor_common.h"

namespace {

// The name is copied: the walk's listing buffer is read again before a
// large folder's batches are probed.
struct Slot : ProbeSlot {
  char copy[256];
};

Slot g_slots[kBatchSize];
unsigned g_count = 0;

void ProbeBatch(RingProbes<Slot>& probes, Output& out,
                const std::string& prefix) {
  probes.Run(g_slots, g_count);
  for (unsigned i = 0; i < g_count; ++i) {
    ReportLine(out, prefix, g_slots[i].name, g_slots[i].verdict);
  }
  g_count = 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* root_name;
  bool free =
      FlagAndRoot(argc, argv, "--free", "batch_floor [--free] ROOT", root_name);
  RingProbes<Slot> probes(free);
  Output out(free ? kLargeOutput : kBlockSize);
  std::string path;
  int root = OpenRoot(root_name, path);
  auto queue = [&](int folder, const char* name, unsigned char listed,
                   unsigned char type) {
    Slot& slot = g_slots[g_count++];
    std::strcpy(slot.copy, name);
    slot.folder = folder;
    slot.name = slot.copy;
    slot.listed = listed;
    slot.type = type;
    if (g_count == kBatchSize) ProbeBatch(probes, out, path);
  };
  auto probe_the_rest = [&](int) { ProbeBatch(probes, out, path); };
  auto close_it = [](int folder) { close(folder); };
  WalkTree(root, path, queue, probe_the_rest, close_it);
  out.Flush();
  return 0;
}
