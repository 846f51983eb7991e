#include "platform/std_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "platform/posix/output_writer.h"
#include "platform/posix/start_state.h"
#include "platform/posix/write_all.h"

// The device is asked with fstat on descriptor 1: a character device is
// S_ISCHR. Text needs no conversion, and blocks are written with write(2),
// by the walk or, behind it, by an OutputWriter.

namespace quarvel::platform {

// Made only for a writer behind, so that the device itself costs no
// allocation: standard output is first asked for when memory may be short.
struct OutputDevice::State {
  std::unique_ptr<OutputWriter> writer;
};

OutputDevice::OutputDevice() = default;

OutputDevice::~OutputDevice() = default;

DeviceKind OutputDevice::Open() {
  struct stat info;
  if (Started().stdout_closed || fstat(STDOUT_FILENO, &info) != 0) {
    return DeviceKind::kInvalid;
  }
  return S_ISCHR(info.st_mode) ? DeviceKind::kCharacter : DeviceKind::kOther;
}

std::string_view OutputDevice::Encode(NativeStringView text) { return text; }

int OutputDevice::Write(const char* data, std::size_t size) {
  if (state_) return state_->writer->Write(data, size);
  return WriteAll(STDOUT_FILENO, data, size);
}

void OutputDevice::WriteBehind() {
  if (state_) return;
  std::unique_ptr<OutputWriter> writer = OutputWriter::Start(STDOUT_FILENO);
  if (!writer) return;
  state_.reset(new (std::nothrow) State{std::move(writer)});
}

int OutputDevice::Failure() { return state_ ? state_->writer->Failure() : 0; }

int OutputDevice::CatchUp() { return state_ ? state_->writer->CatchUp() : 0; }

}  // namespace quarvel::platform
