#include "platform/win32/fs_redirection.h"

#include <windows.h>

namespace quarvel::platform {
namespace {

using TurnOffCall = BOOL(WINAPI*)(PVOID*);
using RevertCall = BOOL(WINAPI*)(PVOID);

struct RedirectionCalls {
  TurnOffCall turn_off;
  RevertCall revert;
};

// Looked up, not imported: an import that KERNEL32 lacks would keep the
// program from starting at all. GetProcAddress gives every export the same
// type; the cast through void (*)() says that the real one differs on purpose.
template <typename Call>
Call KernelCall(const char* name) {
  FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
  return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(found));
}

const RedirectionCalls& Calls() {
  static const RedirectionCalls calls{
      KernelCall<TurnOffCall>("Wow64DisableWow64FsRedirection"),
      KernelCall<RevertCall>("Wow64RevertWow64FsRedirection")};
  return calls;
}

}  // namespace

// A turn-off is only made where its revert exists: every one must be undone.
ScopedRedirectionOff::ScopedRedirectionOff() {
  DWORD error = GetLastError();
  const RedirectionCalls& calls = Calls();
  if (calls.turn_off != nullptr && calls.revert != nullptr) {
    turned_off_ = calls.turn_off(&old_value_) != FALSE;
  }
  SetLastError(error);
}

ScopedRedirectionOff::~ScopedRedirectionOff() {
  if (!turned_off_) return;
  DWORD error = GetLastError();
  Calls().revert(old_value_);
  SetLastError(error);
}

}  // namespace quarvel::platform
