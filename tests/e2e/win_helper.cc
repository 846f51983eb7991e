// A small Windows program the end-to-end tests use where Wine's own command
// line cannot express the case:
//   win_helper launch PROGRAM COMMAND_LINE_FILE [null-stdout]
//     starts PROGRAM with the exact command line in the UTF-8 file, standard
//     handles inherited (standard output NULL with null-stdout), and exits
//     with its exit code;
//   win_helper hold FILE READY_MARKER RELEASE_MARKER
//     opens FILE sharing nothing, creates READY_MARKER, and waits until
//     RELEASE_MARKER exists;
//   win_helper hold-shared FILE READY_MARKER RELEASE_MARKER
//     the same with the file open for reading and writing, sharing reading
//     only, as a process that is still writing it would;
//   win_helper message CODE
//     prints the system's message text for CODE as UTF-8;
//   win_helper exit-code PROGRAM COMMAND_LINE_FILE
//     runs PROGRAM as launch does and prints its exit code as 0x and eight
//     hex digits: a POSIX parent would see only the low byte;
//   win_helper crash write|divide|illegal|breakpoint|stack
//     ends by a fault of that kind that nothing handles: a write to an
//     address with no memory, an integer division by zero, an undefined
//     instruction, a breakpoint, a stack overflow. Its top-level filter
//     answers "execute handler", as quarvel's does, so that no debugger
//     starts and the exception's code is the exit code.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::wstring FromUtf8(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

std::string ToUtf8(const std::wstring& text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string bytes(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      bytes.data(), length, nullptr, nullptr);
  return bytes;
}

DWORD Launch(const std::wstring& program, const std::wstring& command_file,
             bool null_stdout) {
  std::ifstream in(command_file.c_str(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  std::wstring command_line = FromUtf8(text);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = null_stdout ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                      TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 250;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 251;
  GetExitCodeProcess(process.hProcess, &code);
  return code;
}

void WriteOut(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
            static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int PrintExitCode(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  WriteOut(text);
  return 0;
}

// Read through volatile objects, so that the compiler cannot see the null
// pointer or the zero: it would put a trap instruction in place of the
// fault.
int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;

// Goes `depth` calls deeper, 4 KiB of stack each.
int Deeper(volatile char* above, unsigned depth) {
  volatile char room[4096];
  room[0] = above[0];
  if (depth == 0) return room[0];
  return Deeper(room, depth - 1) + room[1];
}

LONG WINAPI ExecuteHandler(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

int Crash(const std::wstring& kind) {
  SetUnhandledExceptionFilter(ExecuteHandler);
  volatile char top[1] = {0};
  if (kind == L"write") *g_nowhere = 1;
  if (kind == L"divide") return (g_zero + 7) / g_zero;
  if (kind == L"illegal") __builtin_trap();
  if (kind == L"breakpoint") asm volatile("int3");
  if (kind == L"stack") return Deeper(top, 0xFFFFFFFF);
  return 64;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Hold(const std::wstring& file, const std::wstring& ready,
         const std::wstring& release, DWORD access = GENERIC_READ,
         DWORD share = 0) {
  HANDLE held = CreateFileW(file.c_str(), access, share, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  HANDLE marker = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(marker);
  for (int waited = 0; !Exists(release) && waited < 1200; ++waited) Sleep(100);
  CloseHandle(held);
  return 0;
}

int Message(DWORD code) {
  wchar_t text[1024];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, text, 1024, nullptr);
  WriteOut(ToUtf8(std::wstring(text, length)));
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring verb = count > 1 ? arguments[1] : L"";
  if (verb == L"launch" && count >= 4) {
    return static_cast<int>(
        Launch(arguments[2], arguments[3],
               count > 4 && std::wstring(arguments[4]) == L"null-stdout"));
  }
  if (verb == L"exit-code" && count == 4) {
    return PrintExitCode(Launch(arguments[2], arguments[3], false));
  }
  if (verb == L"crash" && count == 3) return Crash(arguments[2]);
  if (verb == L"hold" && count == 5) {
    return Hold(arguments[2], arguments[3], arguments[4]);
  }
  if (verb == L"hold-shared" && count == 5) {
    return Hold(arguments[2], arguments[3], arguments[4],
                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  }
  if (verb == L"message" && count == 3) {
    return Message(static_cast<DWORD>(std::wcstoul(arguments[2], nullptr, 10)));
  }
  return 64;
}
