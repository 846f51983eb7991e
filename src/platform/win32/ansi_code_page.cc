/*
 * Keeps GetACP's answer in a global; AnsiCodePage gives 0 until ReadAnsiCodePage has run.
 */
#include "platform/win32/ansi_code_page.h"

#include <windows.h>

namespace quarvel::platform {
namespace {

unsigned g_ansi_code_page = 0;

}  // namespace

unsigned AnsiCodePage() { return g_ansi_code_page; }

void ReadAnsiCodePage() { g_ansi_code_page = GetACP(); }

}  // namespace quarvel::platform
