"""The 32-bit program on 64-bit Windows lists and reads the system folders
as they are, where the system would send it to their 32-bit twins. It runs
under 64-bit Wine, which redirects such a program as Windows does, beside the
x64 program, which is never redirected: the x64 build's tests have both."""

import os
import subprocess
import unittest

from harness import EMULATOR, TreeTest, line, lines

X86_PROGRAM = os.environ.get("QUARVEL_X86_PROGRAM", "")
X86_HELLO = os.environ.get("QUARVEL_X86_HELLO", "")
CAN_RUN_32BIT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                             "..", "..", "scripts", "can-run-32bit.sh")


def skip_reason():
    if not X86_PROGRAM:
        return "needs the 32-bit program under 64-bit Wine, as the x64 build's tests run it"
    asked = subprocess.run([CAN_RUN_32BIT, X86_HELLO] + EMULATOR, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if asked.returncode != 0:
        return "64-bit Wine cannot run the 32-bit program here: " + asked.stderr.decode().strip()
    return None


SKIP_REASON = skip_reason()


@unittest.skipIf(SKIP_REASON, SKIP_REASON)
class SystemFolders(TreeTest):
    def test_32_bit_program_sees_each_system_folder_as_it_is(self):
        """Each row: a system folder and the label of the KERNEL32 in it."""
        rows = [("C:\\windows\\system32", "64-bit"),
                ("C:\\windows\\syswow64", "32-bit")]
        for folder, label in rows:
            with self.subTest(folder=folder):
                spec = folder + "\\*.dll"
                as_it_is = self.quarvel(spec)
                self.assertIn(line(folder + "\\kernel32.dll", label),
                              lines(as_it_is.stdout), as_it_is)
                self.assertReportSet(self.quarvel(spec, program=X86_PROGRAM),
                                     lines(as_it_is.stdout))


if __name__ == "__main__":
    unittest.main()
