"""The POSIX program under limits of memory and stack: an address-space limit
(ulimit -v) from the lowest at which it loads up, a stack limit (ulimit -s),
and folders full of entries that may be folders. Whatever the limit, a run
ends with all its lines and exit 0, or with the lines before the failure and
the out-of-memory report: never by a signal."""

import os
import resource
import unittest

from harness import I386, USAGE, WINDOWS, TreeTest, line, pe, sanitized

# The lowest address-space limit the program is held to, in KiB: below it
# the loader cannot map the program and its C library.
LOWEST_ADDRESS_SPACE_KIB = 4000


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
    def test_program_starts_within_the_lowest_limit(self):
        self.assertRun(self.quarvel(preexec_fn=limited(LOWEST_ADDRESS_SPACE_KIB)),
                       USAGE, 1)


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
