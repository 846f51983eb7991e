/*
 * Builds the report text of a failure and carries the failure through to the end of the run.
 * HandleUncaughtFailure composes the report before it writes out standard output, since an output
 * failure found there replaces the first one and sends the loop round again. HandleOutOfMemory
 * makes its own exception and joins the same path.
 */
#include "app/failure_report.h"

#include <cstdio>
#include <optional>

#include "app/run_end.h"
#include "app/text_output.h"
#include "platform/program_text.h"
#include "platform/runtime.h"
#include "platform/text_cut.h"

namespace quarvel {
namespace {

constexpr std::size_t kLongestReport = 1024;

constexpr char16_t kOutOfMemory[] = u"Zu wenig Arbeitsspeicher";

platform::NativeString HexAddress(std::uintptr_t address) {
  // Two digits for each byte and the closing NUL. The width of eight is only a minimum: 0x1A2B3
  // becomes 0001A2B3, while a longer address keeps all its digits.
  char digits[2 * sizeof address + 1];
  std::snprintf(digits, sizeof digits, "%08llX",
                static_cast<unsigned long long>(address));
  return platform::Ascii(digits);
}

}  // namespace

platform::NativeString ComposeFailureReport(const Exception& failure,
                                            const platform::NativeString& module,
                                            std::uintptr_t address) {
  const platform::NativeString& message = failure.Message();
  platform::NativeString report = platform::ProgramText(u"Exception ");
  report += platform::Ascii(failure.ClassName());
  report += platform::ProgramText(u" in Modul ");
  report += module;
  report += platform::ProgramText(u" bei ");
  report += HexAddress(address);
  report += platform::ProgramText(u".\r\n");
  report += message;
  if (!message.empty() && message.back() != '.') report.push_back('.');
  report += platform::ProgramText(u"\r\n");
  // The cut comes last, so an overlong message also costs the report its full stop and line end.
  report.resize(platform::UnitsOfCharacters(report, kLongestReport));
  return report;
}

void HandleUncaughtFailure(const Exception& failure) {
  const Exception* current = &failure;
  std::optional<EInOutError> output_failure;
  for (;;) {
    platform::OfferToSystem(*current);
    platform::CodeModule module = platform::ModuleOf(current->CodeAddress());
    platform::NativeString report =
        ComposeFailureReport(*current, module.file_name, module.offset);
    // Has to come before OutputCheck, which raises what this write leaves pending.
    StandardOutput().WriteOut();
    try {
      OutputCheck();
    } catch (const EInOutError& pending) {
      // The first failure's report is never written: the one of standard
      // output takes its place.
      output_failure.emplace(pending);
      // `pending` ends with this handler, so the next pass reads the copy, which lives outside the
      // loop.
      current = &*output_failure;
      continue;
    }
    platform::WriteFailureReport(report);
    EndRun(1);
  }
}

// Kept out of line, as Raise is, so that the return address is the caller's.
__attribute__((noinline)) void HandleOutOfMemory() {
  EOutOfMemory failure(platform::ProgramText(kOutOfMemory));
  failure.SetCodeAddress(
      __builtin_extract_return_addr(__builtin_return_address(0)));
  HandleUncaughtFailure(failure);
}

}  // namespace quarvel
