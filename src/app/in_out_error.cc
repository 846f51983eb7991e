#include "app/in_out_error.h"

#include <string>

#include "platform/exception.h"
#include "platform/program_text.h"

namespace quarvel {
namespace {

struct KnownCode {
  int code;
  const char16_t* message;
};

// Code 3 stands for an invalid file name in the run-time's texts, which would
// name the file; standard output has no file name to show, so the text ends
// where the name would begin.
constexpr KnownCode kKnownCodes[] = {
    {2, u"Die angegebene Datei wurde nicht gefunden"},
    {3, u"Ungültiger Dateiname"},
    {4, u"Zu viele geöffnete Dateien"},
    {5, u"Dateizugriff verweigert"},
    {100, u"Versuch hinter dem Dateiende zu lesen"},
    {101, u"Zu wenig Speicherplatz"},
    {106, u"Ungültige numerische Eingabe"},
};

constexpr char16_t kOtherCode[] = u"E/A-Fehler ";

}  // namespace

platform::NativeString InOutErrorMessage(int code) {
  for (const KnownCode& known : kKnownCodes) {
    if (known.code == code) return platform::ProgramText(known.message);
  }
  std::string number = std::to_string(code);
  return platform::ProgramText(kOtherCode) +
         platform::NativeString(number.begin(), number.end());
}

void RaiseInOutError(int code) {
  Raise(EInOutError(InOutErrorMessage(code), code));
}

}  // namespace quarvel
