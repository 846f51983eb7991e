// The ANSI code page, read once at start-up and used for standard output
// whenever it is not a console.

#ifndef QUARVEL_PLATFORM_WIN32_ANSI_CODE_PAGE_H_
#define QUARVEL_PLATFORM_WIN32_ANSI_CODE_PAGE_H_

namespace quarvel::platform {

// GetACP as it was at start-up.
unsigned AnsiCodePage();

// Reads GetACP; called once, by StartUp.
void ReadAnsiCodePage();

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_WIN32_ANSI_CODE_PAGE_H_
