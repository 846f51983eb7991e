// The least a Windows program does: it writes one line that says how wide
// its pointers are, and exits 0. scripts/can-run-32bit.sh starts the 32-bit
// build's one to learn whether Wine runs 32-bit programs on the machine at
// all, apart from whether quarvel works.

#include <windows.h>

int main() {
  const char* text = sizeof(void*) == 4 ? "hello from a 32-bit program\r\n"
                                        : "hello from a 64-bit program\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, lstrlenA(text), &written,
            nullptr);
  return 0;
}
