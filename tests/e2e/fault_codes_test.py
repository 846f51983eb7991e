"""A fault that nothing handles ends a Windows program with the exception's
code as its exit code, as on Windows. Under Wine that holds for the 32-bit
build's helper also where qemu emulates its code, which is what the library
of scripts/trap-number.c is preloaded for: without it an access violation
would end the program as an illegal instruction (0xC000001D)."""

import os
import unittest

from harness import WIN_HELPER, WINDOWS, TreeTest, run_windows_helper, windows_path


@unittest.skipUnless(WINDOWS, "exception codes are the Windows programs' affair")
class UnhandledFault(TreeTest):
    def test_exit_code_is_the_exception_code(self):
        """Each row: a fault of the helper and the exception code it ends with."""
        rows = [("write", 0xC0000005),       # EXCEPTION_ACCESS_VIOLATION
                ("divide", 0xC0000094),      # EXCEPTION_INT_DIVIDE_BY_ZERO
                ("illegal", 0xC000001D),     # EXCEPTION_ILLEGAL_INSTRUCTION
                ("breakpoint", 0x80000003),  # EXCEPTION_BREAKPOINT
                ("stack", 0xC00000FD)]       # EXCEPTION_STACK_OVERFLOW
        command_file = os.path.join(self.tree.root, "command-line.txt")
        for kind, code in rows:
            with self.subTest(kind=kind):
                with open(command_file, "w") as out:
                    out.write("win_helper crash " + kind)
                result = run_windows_helper(["exit-code", windows_path(WIN_HELPER),
                                             windows_path(command_file)], self.tree.top)
                self.assertEqual((result.stdout, result.stderr, result.code),
                                 (b"0x%08X" % code, b"", 0), result)


if __name__ == "__main__":
    unittest.main()
