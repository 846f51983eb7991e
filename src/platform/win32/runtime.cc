#include "platform/runtime.h"

#include <windows.h>

#include <string>

#include "platform/exception.h"
#include "platform/file_name_parts.h"
#include "platform/win32/start_state.h"

// Start-up installs a top-level exception filter that answers "execute
// handler", so that UnhandledExceptionFilter, asked by OfferToSystem, answers
// 0 only when a debugger is attached; it also reads the ANSI code page. The
// module of an address is VirtualQuery's allocation base, named by
// GetModuleFileNameW.

namespace quarvel::platform {
namespace {

// The code of the structured exception that stands for a program failure
// when it is offered to, or left to, the system: customer bit set, "QRV".
constexpr DWORD kProgramFailure = 0xE0515256;

constexpr DWORD kLongestPath = 32768;

// Answers "execute handler" for any failure that no debugger takes, so that
// UnhandledExceptionFilter never starts a debugger or shows a dialog, and
// answers 0 only when a debugger is attached.
LONG WINAPI ExecuteHandler(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

void WriteToStandardError(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(),
            static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string OemBytes(const NativeString& text) {
  int units = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CP_OEMCP, 0, text.data(), units, nullptr, 0,
                                   nullptr, nullptr);
  std::string bytes(length, '\0');
  WideCharToMultiByte(CP_OEMCP, 0, text.data(), units, bytes.data(), length,
                      nullptr, nullptr);
  return bytes;
}

}  // namespace

StartState& Started() {
  static StartState state;
  return state;
}

void StartUp(int, char**) {
  SetUnhandledExceptionFilter(ExecuteHandler);
  Started().ansi_code_page = GetACP();
}

void EndProcess(int exit_code) { ExitProcess(static_cast<UINT>(exit_code)); }

void OfferToSystem(const Exception& failure) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = kProgramFailure;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = const_cast<void*>(failure.CodeAddress());
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  if (UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH) {
    RaiseException(kProgramFailure, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
}

CodeModule ModuleOf(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof region) == 0) return {NativeString(), 0};
  auto module = static_cast<HMODULE>(region.AllocationBase);
  wchar_t path[kLongestPath];
  DWORD length = GetModuleFileNameW(module, path, kLongestPath);
  return {ExtractNamePart(NativeString(path, length)),
          reinterpret_cast<std::uintptr_t>(address) -
              reinterpret_cast<std::uintptr_t>(module)};
}

void WriteFailureReport(const NativeString& report) {
  WriteToStandardError(OemBytes(report));
  WriteToStandardError("\r\n");
}

}  // namespace quarvel::platform
