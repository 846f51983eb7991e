// Test fixtures: a temporary folder that removes itself, and files written
// from given bytes, so that each test shows the bytes that matter.

#ifndef QUARVEL_TESTS_SUPPORT_TEMP_FOLDER_H_
#define QUARVEL_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/native_string.h"

namespace quarvel::testing {

using Bytes = std::vector<std::uint8_t>;

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // Writes `bytes` to `relative` below the folder, making its folders.
  std::filesystem::path Write(const std::string& relative, const Bytes& bytes);
  std::filesystem::path MakeFolder(const std::string& relative);

  // Makes a folder that the directory search calls hidden, named after
  // `name`, and gives the name it got. On Windows that is `name` with the
  // hidden attribute; on POSIX "." + `name`.
  std::string MakeHiddenFolder(const std::string& name);

  // The native path of `relative`, with the platform's delimiter at the end
  // when `as_prefix`.
  platform::NativeString Native(const std::string& relative,
                                bool as_prefix = false) const;

 private:
  std::filesystem::path path_;
};

// A header: "MZ", the PE offset `e_lfanew` at 0x3C, and `machine` at
// e_lfanew + 4, in a file of `size` bytes (at least 0x40 and e_lfanew + 6).
Bytes PeHeader(std::uint32_t e_lfanew, std::uint16_t machine,
               std::size_t size = 0x100);

}  // namespace quarvel::testing

#endif  // QUARVEL_TESTS_SUPPORT_TEMP_FOLDER_H_
