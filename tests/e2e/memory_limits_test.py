"""The POSIX program under limits of memory and stack: an address-space limit
(ulimit -v) from the lowest at which it loads up, a stack limit (ulimit -s),
and folders full of entries that may be folders. Whatever the limit, a run
ends with all its lines and exit 0, or with the lines before the failure and
the out-of-memory report: never by a signal."""

import os
import resource
import unittest

from harness import (AMD64, DIRECT, I386, ONE_AT_A_TIME, USAGE, WINDOWS,
                     WITHOUT_IO_URING, WRAPPER, TreeTest, failure_report, line,
                     make_chain, path, pe, remove_chain, sanitized)

# The lowest address-space limit the program is held to, in KiB: below it
# the loader cannot map the program and its C library.
LOWEST_ADDRESS_SPACE_KIB = 4000
OUT_OF_MEMORY = failure_report("EOutOfMemory", "Zu wenig Arbeitsspeicher".encode())


def limited(address_space_kib=None, stack_kib=None):
    """A preexec_fn that sets the limits, soft and hard, before the exec."""
    def apply():
        for limit, kib in ((resource.RLIMIT_AS, address_space_kib),
                           (resource.RLIMIT_STACK, stack_kib)):
            if kib is not None:
                resource.setrlimit(limit, (kib * 1024, kib * 1024))
    return apply


@unittest.skipIf(WINDOWS, "a limit of address space is a POSIX process's")
@unittest.skipIf(sanitized(), "the sanitizers cannot start within a limit of "
                              "address space")
class AddressSpaceLimit(TreeTest):
    # Every 250 KiB from the lowest limit up to where the deepest walk fits
    # (about 18 000 KiB), where the walk, the probe, the exception's
    # unwinding and the report each met the limit somewhere; then every
    # 1000 KiB to 60 000.
    LIMITS_KIB = [*range(LOWEST_ADDRESS_SPACE_KIB, 24_000, 250),
                  *range(24_000, 60_001, 1000)]

    def test_program_starts_within_the_lowest_limit(self):
        self.assertRun(self.quarvel(preexec_fn=limited(LOWEST_ADDRESS_SPACE_KIB)),
                       USAGE, 1)

    def assertAllOrReportedOutOfMemory(self, result, every, what):
        """Exit 0 with every line, or exit 1 with the out-of-memory report
        after the lines of the walk up to there, in walk order (the last one
        perhaps unfinished, with its path and two spaces)."""
        whole = b"".join(every)
        if result.code == 0:
            self.assertEqual((result.stderr, result.stdout == whole), (b"", True), what)
            return
        self.assertEqual(result.code, 1, what)
        self.assertRegex(result.stderr, OUT_OF_MEMORY, what)
        self.assertTrue(whole.startswith(result.stdout), what)
        self.assertTrue(result.stdout[-2:] in (b"", b"\r\n", b"  "), what)

    @unittest.skipIf(WRAPPER, "compares the ways itself")
    @unittest.skipUnless(WITHOUT_IO_URING, "needs the helper that refuses an io_uring")
    def test_every_limit_both_ways(self):
        """A small tree, and a chain of folders deeper than PATH_MAX lets
        the walk go, a file in each folder, so that the lines come in one
        order. On the small tree the batched program, through its ring or
        on threads, fails nowhere that it reports every file one at a time:
        where the memory of its batch, or its threads' stacks, cannot be
        had, it goes without. (On the deep tree the files that wait in a
        batch hold long paths, which one at a time does not.)"""
        small = [path("small", "a.exe"), path("small", "sub", "b.exe"),
                 path("small", "sub", "deeper", "c.exe")]
        for relative in small:
            self.tree.file(relative, pe(I386))
        self.tree.folder("deep")
        make_chain(os.path.join(self.tree.top, "deep"), "d", 2100, "a.exe", pe(AMD64))
        self.addCleanup(remove_chain, os.path.join(self.tree.top, "deep"), "d")
        # "deep/" and 2045 times "d/" fit PATH_MAX with a NUL.
        trees = {
            "small": [line(relative, "32-bit") for relative in small],
            "deep": [line(path("deep", *(["d"] * level + ["a.exe"])), "64-bit")
                     for level in range(2046)],
        }
        for tree, every in trees.items():
            for kib in self.LIMITS_KIB:
                outcomes = {}
                for way, wrapper in (("batched", []), ("on threads", DIRECT),
                                     ("one at a time", ONE_AT_A_TIME)):
                    result = self.quarvel(path(tree, "*.exe"), "-r", wrapper=wrapper,
                                          preexec_fn=limited(kib))
                    what = "%s tree, %s, %d KiB: exit %d, %d bytes out, stderr %r" % (
                        tree, way, kib, result.code, len(result.stdout), result.stderr)
                    self.assertAllOrReportedOutOfMemory(result, every, what)
                    outcomes[way] = result.code
                for way in ("batched", "on threads"):
                    if tree == "small" and outcomes["one at a time"] == 0:
                        self.assertEqual(outcomes[way], 0,
                                         "%s tree, %d KiB: %s fails, one at a time "
                                         "reports every file" % (tree, kib, way))


@unittest.skipIf(WINDOWS, "a limit of stack is a POSIX process's")
class StackLimit(TreeTest):
    def test_deepest_walk_under_low_stack_limits(self):
        """A chain of folders deeper than PATH_MAX lets the walk go, a file
        in each: under a stack limit too low for the deepest walk the run
        ends out of memory at the level where the stack could not grow."""
        make_chain(self.tree.top, "d", 2100, "a.exe", pe(AMD64))
        self.addCleanup(remove_chain, self.tree.top, "d")
        whole = b"".join(line(path(*(["d"] * level + ["a.exe"])), "64-bit")
                         for level in range(2048))
        for stack_kib in (96, 128, 192, 256, 384, 512):
            with self.subTest(stack_kib=stack_kib):
                result = self.quarvel("*.exe", "-r", preexec_fn=limited(stack_kib=stack_kib))
                what = "exit %d, %d bytes out, stderr %r" % (
                    result.code, len(result.stdout), result.stderr)
                if result.code == 0:
                    self.assertEqual((result.stdout == whole, result.stderr), (True, b""), what)
                else:
                    self.assertEqual(result.code, 1, what)
                    self.assertRegex(result.stderr, OUT_OF_MEMORY, what)
                    self.assertTrue(whole.startswith(result.stdout), what)


@unittest.skipIf(WINDOWS, "only the POSIX listing keeps entries for a folder pass")
@unittest.skipIf(sanitized(), "the sanitizers cannot start within a limit of "
                              "address space")
class ListingMemory(TreeTest):
    def test_links_to_folders_cost_nothing_without_recursing(self):
        """100 000 links to a folder, with names too long to be kept inside a
        string: without -r nothing of them is kept for a folder pass, whether
        the mask matches them or not, so the run fits in the address space
        that a folder of one file needs, and 4 MB more (keeping them took
        12 MB). A peak of resident memory would count the test's own, which
        the forked child starts with."""
        self.tree.file("a.exe", pe(I386))
        self.tree.folder("target")
        for number in range(100_000):
            os.symlink("target", os.path.join(self.tree.top,
                                              "a-link-to-the-target-folder-%06d" % number))
        for mask in ("*.exe", "*"):
            with self.subTest(mask=mask):
                result = self.quarvel(mask, preexec_fn=limited(
                    LOWEST_ADDRESS_SPACE_KIB + 4096))
                self.assertRun(result, line("a.exe", "32-bit"), 0)


if __name__ == "__main__":
    unittest.main()
