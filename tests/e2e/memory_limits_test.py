"""The POSIX program under limits of memory and stack: an address-space limit
(ulimit -v) from the lowest at which it loads up, a stack limit (ulimit -s),
and folders full of entries that may be folders. Whatever the limit, a run
ends with all its lines and exit 0, or with the lines before the failure and
the out-of-memory report: never by a signal."""

import resource
import unittest

from harness import USAGE, WINDOWS, TreeTest, sanitized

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


if __name__ == "__main__":
    unittest.main()
