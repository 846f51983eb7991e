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
//     prints the system's message text for CODE as UTF-8.

#include <windows.h>
#include <shellapi.h>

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

int Launch(const std::wstring& program, const std::wstring& command_file,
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
  return static_cast<int>(code);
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
  std::string bytes = ToUtf8(std::wstring(text, length));
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
            static_cast<DWORD>(bytes.size()), &written, nullptr);
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring verb = count > 1 ? arguments[1] : L"";
  if (verb == L"launch" && count >= 4) {
    return Launch(arguments[2], arguments[3],
                  count > 4 && std::wstring(arguments[4]) == L"null-stdout");
  }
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
