#include "probe/machine_kind.h"

#include <optional>

#include "platform/file_stream.h"
#include "probe/probe_steps.h"

namespace quarvel {

// Each read is a seek and a read of its own, as the steps give them; a
// refused seek leaves the position where the read before ended.
TMachineKind GetMachineKind(const platform::NativeString& path,
                            const platform::ListedFile* listed) {
  std::optional<platform::TFileStream> stream =
      platform::OpenExistingFile(path, listed);
  if (!stream) return mkUnknown;
  ProbeSteps steps;
  while (!steps.Done()) {
    const HeaderRead& read = steps.Next();
    std::uint8_t bytes[ProbeSteps::kLongestRead];
    stream->Seek(read.seek);
    steps.Take(bytes, stream->Read(bytes, read.size));
  }
  return steps.Verdict();
}

}  // namespace quarvel
