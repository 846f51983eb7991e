// The failure report and the default handling of a failure that nothing
// caught: the one place where a failure becomes a message and an exit code.

#ifndef QUARVEL_APP_FAILURE_REPORT_H_
#define QUARVEL_APP_FAILURE_REPORT_H_

#include <cstdint>

#include "platform/exception.h"
#include "platform/native_string.h"

namespace quarvel {

// "Exception <class> in Modul <module> bei <address>.\r\n<message><.>\r\n",
// the address as eight upper-case hex digits, the full stop after the message
// only when it is not empty and does not end with one; cut to its first 1024
// characters, never inside one.
platform::NativeString ComposeFailureReport(const Exception& failure,
                                            const platform::NativeString& module,
                                            std::uintptr_t address);

// Offers the failure to the system, writes out what standard output holds
// (an unfinished report line stands before the report), runs the output
// check (a failure pending there is handled instead, from the start), writes
// the report to standard error and ends the run with exit code 1.
[[noreturn]] void HandleUncaughtFailure(const Exception& failure);

// The default handling of an allocation that failed (std::bad_alloc, caught
// at the program entry): EOutOfMemory, "Zu wenig Arbeitsspeicher", at the
// address of the call, handled as HandleUncaughtFailure handles any failure.
[[noreturn]] void HandleOutOfMemory();

}  // namespace quarvel

#endif  // QUARVEL_APP_FAILURE_REPORT_H_
