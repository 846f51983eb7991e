// The file-system redirection of a 32-bit program on 64-bit Windows: there
// the system sends such a program's file calls under C:\Windows\System32 (and
// a few other system folders) to their 32-bit twins, C:\Windows\SysWOW64 and
// the like. The directory search, the existence test and the file stream
// turn it off around their own calls, so that the program lists and reads
// the files that were named; the paths it reports stay as they were typed.
//
// Loading a DLL, and anything that may load one on first use (a message
// text, say), depends on the redirection, so it stays off only for the calls
// that name a path.

#ifndef QUARVEL_PLATFORM_WIN32_FS_REDIRECTION_H_
#define QUARVEL_PLATFORM_WIN32_FS_REDIRECTION_H_

namespace quarvel::platform {

// Turns the redirection off for the calling thread while it lives and back
// on when it ends, through Wow64DisableWow64FsRedirection and
// Wow64RevertWow64FsRedirection, looked up in KERNEL32 at run time. Where
// KERNEL32 lacks them (older 32-bit Windows) or the turn-off fails, it does
// nothing. A process that is never redirected, as the x64 build's, runs the
// same code: whatever the calls answer there, they change nothing. Neither
// end changes the thread's last-error value, so a failure inside the scope
// can still be read after it.
class ScopedRedirectionOff {
 public:
  ScopedRedirectionOff();
  ~ScopedRedirectionOff();
  ScopedRedirectionOff(const ScopedRedirectionOff&) = delete;
  ScopedRedirectionOff& operator=(const ScopedRedirectionOff&) = delete;

 private:
  bool turned_off_ = false;
  void* old_value_ = nullptr;  // for the revert, as the turn-off gave it
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_WIN32_FS_REDIRECTION_H_
