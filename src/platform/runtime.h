// Start and end of the run, and what the failure report needs of the system.
//
// On Windows offering a failure to the system never starts a debugger or
// shows a dialog unless a debugger is attached. On POSIX start-up takes the
// locale's character set, makes a reader that has gone, or a file grown to
// its size limit, a failed write instead of a signal, fills any of
// descriptors 0 to 2 that is closed, so that no folder or file the walk
// opens can take one, raises the soft limit of open descriptors to the hard
// one, and learns how far the stack may grow, so that a walk deeper than it
// can go runs out of memory instead of dying of a signal.

#ifndef QUARVEL_PLATFORM_RUNTIME_H_
#define QUARVEL_PLATFORM_RUNTIME_H_

#include <cstdint>

#include "platform/native_string.h"

namespace quarvel {
class Exception;
}

namespace quarvel::platform {

void StartUp(int argc, char** argv);

// Ends the process with `exit_code`.
[[noreturn]] void EndProcess(int exit_code);

// Offers `failure` to the system before the program reports it. On Windows,
// when a debugger is to take the failure, it is raised to the system and this
// does not return. On POSIX there is nobody to offer it to.
void OfferToSystem(const Exception& failure);

struct CodeModule {
  NativeString file_name;  // without its folder, as the file is named on disk
  std::uintptr_t offset;   // of the address from the module's start
};

// The module that holds `address`.
CodeModule ModuleOf(const void* address);

// Writes `report` to standard error (on Windows in the OEM code page), then
// carriage return and line feed, in two writes whose results are not looked at.
void WriteFailureReport(const NativeString& report);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_RUNTIME_H_
