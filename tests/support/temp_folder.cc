/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it with its
 * contents on destruction. Relative names are read as UTF-8 and joined to that root. PeHeader only
 * builds bytes in memory; Write puts such bytes on disk.
 */
#include "support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <fstream>

#include "platform/file_name_parts.h"

namespace quarvel::testing {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // Shared by all instances in the process, so folders made within one clock tick still get
  // different names.
  static std::atomic<int> serial{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = fs::temp_directory_path() /
          ("quarvel-test-" + std::to_string(stamp) + "-" +
           std::to_string(serial++));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempFolder::Write(const std::string& relative, const Bytes& bytes) {
  fs::path file = path_ / fs::u8path(relative);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return file;
}

fs::path TempFolder::MakeFolder(const std::string& relative) {
  fs::path folder = path_ / fs::u8path(relative);
  fs::create_directories(folder);
  return folder;
}

platform::NativeString TempFolder::Native(const std::string& relative,
                                          bool as_prefix) const {
  // Joining an empty `relative` would leave a separator at the end even without `as_prefix`.
  fs::path full = relative.empty() ? path_ : path_ / fs::u8path(relative);
  platform::NativeString native = full.make_preferred().native();
  if (as_prefix) native.push_back(platform::kFolderDelimiter);
  return native;
}

Bytes PeHeader(std::uint32_t e_lfanew, std::uint16_t machine, std::size_t size) {
  Bytes bytes(size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // Little-endian: 0x80 becomes 80 00 00 00 at 0x3C to 0x3F.
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = (e_lfanew >> (8 * i)) & 0xFF;
  bytes[e_lfanew] = 'P';
  bytes[e_lfanew + 1] = 'E';
  bytes[e_lfanew + 4] = machine & 0xFF;
  bytes[e_lfanew + 5] = machine >> 8;
  return bytes;
}

}  // namespace quarvel::testing
