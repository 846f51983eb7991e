/*
 * Checks the composed report as whole text for short messages, and by its length, start and last
 * character for one that is too long.
 */
#include "app/failure_report.h"

#include <gtest/gtest.h>

#include "platform/program_text.h"

namespace quarvel {
namespace {

using platform::ProgramText;

struct ReportRow {
  const char16_t* message;
  const char16_t* report;
};

TEST(ComposeFailureReport, FullStopOnlyWhereTheMessageLacksOne) {
  const ReportRow rows[] = {
      {u"E/A-Fehler 232",
       u"Exception EInOutError in Modul quarvel.exe bei 0001A2B3.\r\n"
       u"E/A-Fehler 232.\r\n"},
      {u"Ends with one.",
       u"Exception EInOutError in Modul quarvel.exe bei 0001A2B3.\r\n"
       u"Ends with one.\r\n"},
      {u"",
       u"Exception EInOutError in Modul quarvel.exe bei 0001A2B3.\r\n\r\n"},
  };
  for (const ReportRow& row : rows) {
    // The code 232 does not reach the report by itself; the number in the first row comes from the
    // message text.
    EInOutError failure(ProgramText(row.message), 232);
    EXPECT_EQ(ComposeFailureReport(failure, ProgramText(u"quarvel.exe"),
                                   0x1A2B3),
              ProgramText(row.report))
        << "message of " << std::u16string_view(row.message).size() << " units";
  }
}

TEST(ComposeFailureReport, NamesTheClassAndIsCutTo1024) {
  EFOpenError failure(platform::NativeString(2000, 'x'));
  platform::NativeString report =
      ComposeFailureReport(failure, ProgramText(u"q"), 0xABCDEF);
  EXPECT_EQ(report.size(), 1024u);
  EXPECT_EQ(report.substr(0, 40),
            ProgramText(u"Exception EFOpenError in Modul q bei 00A"));
  // The text before the message takes 48 units, so 976 of the 2000 x's fit, and the full stop and
  // line end that follow them are cut off.
  EXPECT_EQ(report.back(), 'x');
}

}  // namespace
}  // namespace quarvel
