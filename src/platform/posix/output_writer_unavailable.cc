#include "platform/posix/output_writer.h"

// Without threads every block is written by the walk, at once.

namespace quarvel::platform {

std::unique_ptr<OutputWriter> OutputWriter::Start(int) { return nullptr; }

}  // namespace quarvel::platform
