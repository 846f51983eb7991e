/*
 * Joins two fixed German fragments, the path and the trimmed system text into one message and
 * raises it as EFOpenError.
 */
#include "platform/file_open_error.h"

#include <type_traits>
#include <utility>

#include "platform/exception.h"
#include "platform/program_text.h"

namespace quarvel::platform {
namespace {

constexpr char16_t kOpenFailedBefore[] = u"Datei ";
constexpr char16_t kOpenFailedBetween[] = u" kann nicht geöffnet werden. ";

void TrimEnd(NativeString& text) {
  while (!text.empty()) {
    NativeChar last = text.back();
    // NativeChar may be signed; compare as the unsigned unit it is.
    auto unit = static_cast<std::make_unsigned_t<NativeChar>>(last);
    // Stops and blanks may alternate: "denied. \r\n" loses four characters and becomes "denied".
    if (last != '.' && unit > 0x20) return;
    text.pop_back();
  }
}

}  // namespace

void RaiseFileOpenError(const NativeString& full_path,
                        NativeString system_text) {
  TrimEnd(system_text);
  NativeString message = ProgramText(kOpenFailedBefore);
  message += full_path;
  message += ProgramText(kOpenFailedBetween);
  // If trimming left nothing, the message ends with the space that closes the fragment before.
  message += system_text;
  Raise(EFOpenError(std::move(message)));
}

}  // namespace quarvel::platform
