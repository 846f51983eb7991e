/*
 * Checks the text chosen for an I/O result, then that raising one yields an exception with that
 * same text, its code and an address.
 */
#include "app/in_out_error.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/program_text.h"

namespace quarvel {
namespace {

struct MessageRow {
  int code;
  const char16_t* message;
};

TEST(InOutErrorMessage, KnownCodesHaveTheirTextsOthersTheirNumber) {
  // The first seven codes have a text of their own. The others fall through to the number: 105 and
  // 6 lie next to known codes, and -1 keeps its sign.
  const MessageRow rows[] = {
      {2, u"Die angegebene Datei wurde nicht gefunden"},
      {3, u"Ungültiger Dateiname"},
      {4, u"Zu viele geöffnete Dateien"},
      {5, u"Dateizugriff verweigert"},
      {100, u"Versuch hinter dem Dateiende zu lesen"},
      {101, u"Zu wenig Speicherplatz"},
      {106, u"Ungültige numerische Eingabe"},
      {105, u"E/A-Fehler 105"},
      {112, u"E/A-Fehler 112"},
      {232, u"E/A-Fehler 232"},
      {6, u"E/A-Fehler 6"},
      {-1, u"E/A-Fehler -1"},
  };
  for (const MessageRow& row : rows) {
    EXPECT_EQ(InOutErrorMessage(row.code), platform::ProgramText(row.message))
        << "code " << row.code;
  }
}

TEST(RaiseInOutError, CarriesCodeMessageAndAddress) {
  try {
    RaiseInOutError(232);
    FAIL() << "no failure raised";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(failure.ErrorCode, 232);
    EXPECT_STREQ(failure.ClassName(), "EInOutError");
    EXPECT_EQ(failure.Message(), platform::ProgramText(u"E/A-Fehler 232"));
    // The address depends on where the code is loaded, so the test asks only that one was set.
    EXPECT_NE(failure.CodeAddress(), nullptr);
  }
}

}  // namespace
}  // namespace quarvel
