// Probes files of arbitrary contents and compares the verdict with a model
// of the three reads done in memory. The first input byte chooses the
// layout: bit 0 set puts the input's last two bytes (one with bit 1 also set)
// where the header offset points, as a sparse file, so that offsets far past
// the written bytes are reached too.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/file_batch.h"
#include "platform/posix/folder_hold.h"
#include "probe/batch_probe.h"
#include "probe/machine_kind.h"

namespace {

using quarvel::TMachineKind;

struct VirtualFile {
  std::vector<std::uint8_t> prefix;
  std::int64_t chunk_at = -1;
  std::vector<std::uint8_t> chunk;

  std::int64_t Size() const {
    std::int64_t size = static_cast<std::int64_t>(prefix.size());
    if (chunk_at >= 0) {
      size = std::max(size, chunk_at + static_cast<std::int64_t>(chunk.size()));
    }
    return size;
  }
  std::uint8_t At(std::int64_t index) const {
    if (chunk_at >= 0 && index >= chunk_at &&
        index < chunk_at + static_cast<std::int64_t>(chunk.size())) {
      return chunk[index - chunk_at];
    }
    if (index < static_cast<std::int64_t>(prefix.size())) return prefix[index];
    return 0;
  }
  bool Has(std::int64_t at, std::int64_t count) const {
    return at >= 0 && at + count <= Size();
  }
};

// The rules as plain arithmetic: "M" then "Z"; e_lfanew at 0x3C taken
// unsigned, plus four, wrapped to 32 bits and read as signed; a negative
// offset leaves the position where the offset's read ended.
TMachineKind Expected(const VirtualFile& file) {
  if (!file.Has(0, 2) || file.At(0) != 'M' || file.At(1) != 'Z') {
    return quarvel::mkUnknown;
  }
  if (!file.Has(0x3C, 4)) return quarvel::mkUnknown;
  std::uint64_t e_lfanew = 0;
  for (int i = 3; i >= 0; --i) e_lfanew = e_lfanew * 256 + file.At(0x3C + i);
  std::int64_t at = static_cast<std::int64_t>((e_lfanew + 4) % 4294967296u);
  if (at >= 2147483648) at = 0x40;
  if (!file.Has(at, 2)) return quarvel::mkUnknown;
  unsigned machine = file.At(at) + 256u * file.At(at + 1);
  switch (machine) {
    case 0x0000: return quarvel::mkNative;
    case 0x014C: return quarvel::mk32Bit;
    case 0x0200: return quarvel::mkIA64;
    case 0x8664: return quarvel::mk64Bit;
    default: return quarvel::mkUnknown;
  }
}

[[noreturn]] void Fail(const char* what, int expected, int got) {
  std::fprintf(stderr, "probe: %s: expected %d, got %d\n", what, expected, got);
  std::abort();
}

// The lowest free descriptor: the same before and after a probe when the
// probe closed what it opened.
int LowestFreeDescriptor() {
  int fd = dup(STDIN_FILENO);
  if (fd >= 0) close(fd);
  return fd;
}

struct Scratch {
  std::string folder;
  std::string name = "probe.bin";
  std::string path;
  int fd = -1;

  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") +
                          "/quarvel-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    folder = buffer.data();
    path = folder + "/" + name;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
  }
  ~Scratch() {
    close(fd);
    unlink(path.c_str());
    rmdir(folder.c_str());
  }

  void Write(const VirtualFile& file) {
    if (ftruncate(fd, 0) != 0) std::abort();
    if (!file.prefix.empty() &&
        pwrite(fd, file.prefix.data(), file.prefix.size(), 0) !=
            static_cast<ssize_t>(file.prefix.size())) {
      std::abort();
    }
    if (file.chunk_at >= 0 &&
        pwrite(fd, file.chunk.data(), file.chunk.size(), file.chunk_at) !=
            static_cast<ssize_t>(file.chunk.size())) {
      std::abort();
    }
  }
};

Scratch& TheScratch() {
  static Scratch* scratch = new Scratch;
  return *scratch;
}

VirtualFile Layout(const std::uint8_t* data, std::size_t size) {
  VirtualFile file;
  if (size == 0) return file;
  std::uint8_t control = data[0];
  file.prefix.assign(data + 1, data + size);
  if ((control & 1) == 0 || file.prefix.size() < 0x40 + 2) return file;
  std::size_t chunk_size = (control & 2) != 0 ? 1 : 2;
  file.chunk.assign(file.prefix.end() - 2, file.prefix.end() - 2 + chunk_size);
  file.prefix.resize(file.prefix.size() - 2);
  std::uint32_t e_lfanew = file.prefix[0x3C] | file.prefix[0x3D] << 8 |
                           file.prefix[0x3E] << 16 |
                           static_cast<std::uint32_t>(file.prefix[0x3F]) << 24;
  std::uint32_t at = e_lfanew + 4;
  if (at < 0x80000000u) file.chunk_at = at;
  return file;
}

struct BatchRecorder : quarvel::ProbedFileSink {
  void Probed(const std::string&,
              const quarvel::ProbeOutcome& probed_outcome) override {
    outcome = probed_outcome;
    ++probed;
  }
  // It writes nothing out, so the batch may read as far ahead as it likes.
  std::size_t BytesBeforeWrite() override { return kNoBound; }
  std::size_t MostLineBytes(const std::string&) override { return 0; }
  // Nor does it write behind the batch.
  void LookBehind() override {}
  void CatchUp() override {}
  quarvel::ProbeOutcome outcome;
  int probed = 0;
};

quarvel::BatchProbe* MakeBatchProbe(BatchRecorder& recorder) {
  std::unique_ptr<quarvel::platform::FileBatch> batch =
      quarvel::platform::FileBatch::Create();
  if (!batch) return nullptr;
  // A batch may leave the folders the walk lets go to its crew, a few at a
  // time; each input's descriptors are counted here, so they close at once.
  quarvel::platform::SetFolderCloser({});
  return new quarvel::BatchProbe(std::move(batch), recorder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scratch& scratch = TheScratch();
  VirtualFile file = Layout(data, size);
  scratch.Write(file);
  int expected = Expected(file);

  int free_before = LowestFreeDescriptor();
  int by_path = quarvel::GetMachineKind(scratch.path);
  if (by_path != expected) Fail("by path", expected, by_path);

  // As the walk hands a listed file on: through what its listing knows.
  {
    quarvel::platform::TSearchRec search;
    if (!search.Start(scratch.folder + "/", scratch.name,
                      quarvel::platform::kAttrAnyFile)) {
      Fail("listing", 1, 0);
    }
    int by_listing = quarvel::GetMachineKind(scratch.path, search.Listed());
    if (by_listing != expected) Fail("by listing", expected, by_listing);

    // As a batch probes it, where the system offers one; the batch lives as
    // long as the process, as the program's does.
    static BatchRecorder recorder;
    static quarvel::BatchProbe* probe = MakeBatchProbe(recorder);
    if (probe != nullptr) {
      recorder.probed = 0;
      probe->Add(scratch.path, search.Listed());
      probe->Flush();
      if (recorder.probed != 1) Fail("batch probed", 1, recorder.probed);
      int by_batch = recorder.outcome.kind;
      if (by_batch != expected) Fail("by batch", expected, by_batch);
    }
  }

  int free_after = LowestFreeDescriptor();
  if (free_after != free_before) Fail("descriptor left open", free_before, free_after);
  return 0;
}
