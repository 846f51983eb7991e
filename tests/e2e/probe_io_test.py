"""How the POSIX program does its probes' I/O: through one io_uring, each
step a call for many files, or, where the system refuses it one, a file at a
time; and a batch held within the descriptors the process may have. Every
case gives the same bytes both ways (the suite runs once each way)."""

import os
import re
import resource
import unittest

from harness import AMD64, I386, STRACE, WINDOWS, WRAPPER, TreeTest, line, path, pe


@unittest.skipIf(WINDOWS, "the Windows program probes one file at a time")
class ProbeIo(TreeTest):
    def make_files(self, count):
        for number in range(count):
            self.tree.file("f%03d.exe" % number, pe(I386 if number % 2 else AMD64))
        return [line("f%03d.exe" % number, "32-bit" if number % 2 else "64-bit")
                for number in range(count)]

    @unittest.skipUnless(STRACE, "needs strace")
    def test_files_are_opened_through_the_ring_or_one_at_a_time(self):
        expected = self.make_files(40)
        log = os.path.join(self.tree.root, "strace.log")
        result = self.quarvel("*.exe", strace=[
            "-f", "-qq", "-o", log, "-e", "trace=io_uring_setup,openat"])
        self.assertReportSet(result, expected)
        with open(log) as trace:
            calls = trace.read()
        setups = re.findall(r"io_uring_setup\(.*\) = (-?\d+)", calls)
        file_opens = re.findall(r'openat\(\d+, "f\d+\.exe"', calls)
        if WRAPPER:
            self.assertEqual(setups, ["-1"], calls)
            self.assertEqual(len(file_opens), 40, calls)
        else:
            self.assertEqual(len(setups), 1, calls)
            self.assertGreaterEqual(int(setups[0]), 0, calls)
            self.assertEqual(file_opens, [], calls)

    def test_few_descriptors_left_still_probe_every_file(self):
        """Deep in a tree, where the walk's open folders leave fewer
        descriptors than a batch would take, every file is still reported
        and none fails for want of a descriptor."""
        depth = 30
        folders = ["d"] * depth
        self.tree.folder(path(*folders))
        expected = [line(path(*folders, name), "64-bit")
                    for name in ("a.exe", "b.exe", "c.exe")]
        for number in range(24):
            name = "f%02d.exe" % number
            self.tree.file(path(*folders, name), pe(AMD64))
            expected.append(line(path(*folders, name), "64-bit"))
        for name in ("a.exe", "b.exe", "c.exe"):
            self.tree.file(path(*folders, name), pe(AMD64))

        def tight_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))

        self.assertReportSet(self.quarvel("*.exe", "-r", preexec_fn=tight_limit),
                             expected)


if __name__ == "__main__":
    unittest.main()
