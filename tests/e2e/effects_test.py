"""The batched POSIX program held to the one-at-a-time one, not in bytes
alone but in what it does: on the same tree, under the same limits, each row
runs once each way, batched through the ring, batched on threads (the ring
refused) and one at a time (threads refused too), and each batched run must
write the bytes the one-at-a-time run writes, end with its code, end by no
signal, wait on nothing, and open, list and read nothing more than it, but
for what EXTRAS allows. A file system that never answers (stall_mount) shows
what a run waits on. The rows run every way themselves, so the suite runs
this file once."""

import os
import resource
import shutil
import socket
import stat
import tempfile
import unittest

from effects import Stalled, watched_run
from harness import (AMD64, DIRECT, I386, IS_ROOT, ONE_AT_A_TIME, RUNUSER,
                     STRACE, WINDOWS, WITHOUT_IO_URING, TreeTest, lines,
                     make_chain, path, pe, remove_chain, sanitized, wait_until)
from probe_io_test import comparable
import stall_mount

BATCHED, ON_THREADS, ALONE = "batched", "batched on threads", "one at a time"
WRAPPERS = {BATCHED: [], ON_THREADS: DIRECT, ALONE: ONE_AT_A_TIME}
MASK = "*.exe"
# Long enough for the slowest build of a run on these small trees, short
# enough that a run left waiting fails its row soon.
RUN_TIMEOUT = 20


# What a batched run may have done beyond what the one-at-a-time run did, as
# the README's batching paragraph allows; everything else it did must be a
# subset of the one-at-a-time run's.
# How many folders the batched run may have listed beyond the walk's: as
# many as the listers list ahead of it, and as many as the walk may go into
# while the opens before it run on.
MOST_AHEAD = 64
MOST_SEARCHES_UNSETTLED = 256


def extras(alone, batched, files, top):
    """A run ended by a file that cannot be opened, or by a write to
    standard output that fails the first time: the batched run may have
    listed folders ahead of its walk, and gone into those while the opens
    before them ran on, at most MOST_AHEAD + MOST_SEARCHES_UNSETTLED folders
    that one at a time did not list; and it may have opened the files listed
    in a folder that it listed itself (those whose opens were made in the
    same step as the failing file's, or after it before its failure was
    known). No more: it opens no file in a folder it did not list, and reads
    no file one at a time did not read: until standard output has taken a
    write, no file is read whose line comes after the one that one at a time
    writes first, and no file after one that cannot be opened.
    Gives the extra (folders, files) that may have been opened or listed
    and (files) read."""
    return (all_folders(top),
            {file for file in files
             if os.path.dirname(file) in alone.listed | batched.listed}, set())


def all_folders(top):
    """Every folder, not link, below `top`, relative to it, however deep."""
    found, waiting = set(), [""]
    while waiting:
        relative = waiting.pop()
        try:
            with os.scandir(os.path.join(top, relative)) as entries:
                below = [os.path.join(relative, entry.name) for entry in entries
                         if entry.is_dir(follow_symlinks=False)]
        except OSError:
            continue
        found.update(below)
        waiting += below
    return found


def candidates(top, unlisted=()):
    """The files below `top` that the mask matches, relative to it, not
    following links, and not looking into the folders `unlisted`."""
    found, waiting = set(), [""]
    while waiting:
        relative = waiting.pop()
        if relative in unlisted:
            continue
        with os.scandir(os.path.join(top, relative)) as entries:
            for entry in entries:
                child = os.path.join(relative, entry.name)
                if entry.is_dir(follow_symlinks=False):
                    waiting.append(child)
                elif entry.name.lower().endswith(".exe"):
                    found.add(child)
    return found


class Way:
    """One way's run of a row: its Result and Effects, or how it stalled."""

    def __init__(self, result=None, effects=None, stalled=None, taken=()):
        self.result, self.effects, self.stalled = result, effects, stalled
        self.taken = list(taken)


@unittest.skipIf(WINDOWS or not WITHOUT_IO_URING,
                 "only the POSIX program batches its probes")
class BothWays(TreeTest):
    """A row is a function that builds its tree in the (empty) top and gives
    the options of its runs: `arguments`, the `options` of harness.start, a
    stall `mount` ((source, mountpoint, stalls), folders of the tree), a
    `during(process)` step, `unlisted` folders, and `taken()`, which tells
    afterwards what the run took that it must not have read. It is called once for
    each way, on a top made empty again, so that both find the same tree
    at the same path."""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.empty_top)

    def empty_top(self):
        # A chain deeper than Python's recursion goes, taken apart from the
        # bottom up first.
        if os.path.isdir(os.path.join(self.tree.top, "d")):
            remove_chain(self.tree.top, "d")
        for folder, subfolders, _ in os.walk(self.tree.top):
            for name in subfolders:
                os.chmod(os.path.join(folder, name), 0o755)
        shutil.rmtree(self.tree.top)
        os.mkdir(self.tree.top)

    def run_way(self, way, build):
        self.empty_top()
        setup = build(self.tree)
        mount = None
        if "mount" in setup:
            reason = stall_mount.why_not()
            if reason:
                self.skipTest(reason)
            source, mountpoint, stalls = setup["mount"]
            control = tempfile.mkdtemp(prefix="control-", dir=self.tree.root)
            mount = stall_mount.StallMount(source, mountpoint, control, stalls)
        try:
            result, effects = watched_run(
                self.tree.top, setup.get("arguments", [MASK, "-r"]), self.tree.top,
                timeout=RUN_TIMEOUT, unlisted=setup.get("unlisted", ()),
                during=setup.get("during"), on_stall=mount and mount.release,
                wrapper=WRAPPERS[way], **setup.get("options", {}))
            taken = setup["taken"]() if "taken" in setup else []
            return (Way(result, effects, taken=taken),
                    candidates(self.tree.top, setup.get("unlisted", ())))
        except Stalled as stalled:
            asked = mount.reached() if mount else []
            return Way(stalled=("waited on a stalled %s (%s)" % (", ".join(asked), stalled)
                                if asked else "waited (%s)" % stalled)), set()
        finally:
            if mount:
                mount.unmount()

    def assertBothWays(self, build):
        """Each batched way against one at a time; gives the ring's run."""
        alone, _ = self.run_way(ALONE, build)
        self.assertIsNone(alone.stalled, "the %s run %s" % (ALONE, alone.stalled))
        self.assertEqual(alone.taken, [], "the %s run read what it must not" % ALONE)
        self.assertGreaterEqual(alone.result.code, 0, "ended by a signal: %r" % alone.result)
        runs = {}
        for name in (BATCHED, ON_THREADS):
            batched, files = runs[name] = self.run_way(name, build)
            self.assertIsNone(batched.stalled, "the %s run %s" % (name, batched.stalled))
            self.assertEqual(batched.taken, [], "the %s run read what it must not" % name)
            self.assertEqual(comparable(batched.result), comparable(alone.result),
                             "%s %r\none at a time %r" % (name, batched.result, alone.result))
            mine, theirs = batched.effects, alone.effects
            folders, opened, read = extras(theirs, mine, files, self.tree.top)
            ahead = (mine.folders_opened | mine.listed) - theirs.folders_opened - theirs.listed
            self.assertLessEqual(len(ahead), MOST_AHEAD + MOST_SEARCHES_UNSETTLED,
                                 "listed ahead: %r" % sorted(ahead))
            beyond = {
                "folders opened": mine.folders_opened - theirs.folders_opened - folders,
                "folders listed": mine.listed - theirs.listed - folders,
                "files opened": mine.opened - theirs.opened - opened,
                "files read": mine.read - theirs.read - read,
            }
            self.assertEqual({what: sorted(paths) for what, paths in beyond.items() if paths},
                             {}, "the %s run did more than one at a time\n%s: %r\n"
                             "one at a time: %r" % (name, name, mine, theirs))
        return runs[BATCHED][0]

    def walk_order(self, build):
        """The files of the tree `build` makes, as a run that meets no
        failure reports them: in the walk's order."""
        self.empty_top()
        build(self.tree)
        result, _ = watched_run(self.tree.top, [MASK, "-r"], self.tree.top,
                                timeout=RUN_TIMEOUT, wrapper=WRAPPERS[ALONE])
        return [report.rsplit(b"  ", 1)[0].decode() for report in lines(result.stdout)]


def flat(tree):
    for number in range(6):
        tree.file("f%d.exe" % number, pe(AMD64 if number % 2 else I386))
    tree.file("notes.dat", b"MZ")


def deep_chain(tree):
    for level in range(6):
        tree.file(path(*(["d"] * level), "x%d.exe" % level), pe(AMD64))


def wide(tree):
    for folder in range(6):
        for name in ("a.exe", "b.exe"):
            tree.file(path("w%d" % folder, name), pe(I386))


def links_to_folders_beside(tree):
    """a and b each hold a link to the other: the walk goes into each twice,
    once by its name, once by the link from its sibling."""
    for folder in ("a", "b"):
        for number in (1, 2):
            tree.file(path(folder, "%s%d.exe" % (folder, number)), pe(AMD64))
    os.symlink(os.path.join("..", "b"), os.path.join(tree.top, "a", "to_b"))
    os.symlink(os.path.join("..", "a"), os.path.join(tree.top, "b", "to_a"))


SHAPES = (flat, deep_chain, wide, links_to_folders_beside)


@unittest.skipUnless(IS_ROOT and RUNUSER, "needs root and runuser to run the program "
                                          "as nobody, whom a file may refuse")
class FailingOpen(BothWays):
    def test_a_file_that_cannot_be_opened(self):
        """At the first, the middle and the last file of the walk."""
        for shape in SHAPES:
            order = self.walk_order(shape)
            for position, index in (("first", 0), ("middle", len(order) // 2),
                                    ("last", len(order) - 1)):
                with self.subTest(tree=shape.__name__, position=position, file=order[index]):
                    self.assertBothWays(self.refusing(shape, order[index]))

    @staticmethod
    def refusing(shape, relative):
        def build(tree):
            shape(tree)
            os.chmod(os.path.join(tree.top, relative), 0)
            return {"options": {"user": "nobody"}}
        return build


def flat_of_300(tree):
    for number in range(300):
        tree.file("f%03d.exe" % number, pe(AMD64))


def wide_of_300(tree):
    for folder in range(30):
        for number in range(10):
            tree.file(path("w%02d" % folder, "f%d.exe" % number), pe(I386))


class FailedOutput(BothWays):
    """More files than a batch holds, and an output whose first write
    fails: nothing is read, and no folder listed, that one at a time would
    not have read or listed before that write. The limit of descriptors is
    the usual one, whose quarter makes a batch whole."""

    def test_standard_output_that_fails(self):
        def full(tree):
            out = open("/dev/full", "wb")
            self.addCleanup(out.close)
            return out

        def reader_gone(tree):
            reader, writer = os.pipe()
            os.close(reader)
            self.addCleanup(os.close, writer)
            return writer

        def usual_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))

        for shape in (flat_of_300, wide_of_300):
            for output in (full, reader_gone):
                with self.subTest(tree=shape.__name__, output=output.__name__):
                    def build(tree, shape=shape, output=output):
                        shape(tree)
                        return {"options": {"stdout": output(tree),
                                            "preexec_fn": usual_limit}}
                    self.assertBothWays(build)


@unittest.skipUnless(STRACE, "needs strace to hold the program after its listing")
class ChangedAfterListing(BothWays):
    """The top folder's listing has named a.exe; while the program is held
    after it, something that is no file takes a.exe's place."""

    HOLD_MICROSECONDS = 2_000_000

    def test_no_file_in_a_files_place(self):
        def fifo(tree, spare):
            os.mkfifo(spare)

        def fifo_with_bytes(tree, spare):
            """A FIFO that holds a header, which a read would take."""
            os.mkfifo(spare)
            held = os.open(spare, os.O_RDWR | os.O_NONBLOCK)
            self.addCleanup(os.close, held)
            os.write(held, pe(AMD64))

            def taken():
                try:
                    left = len(os.read(held, 1 << 16))
                except BlockingIOError:
                    left = 0
                return [] if left == len(pe(AMD64)) else [
                    "%d bytes of the FIFO" % (len(pe(AMD64)) - left)]
            return taken

        def unix_socket(tree, spare):
            server = socket.socket(socket.AF_UNIX)
            self.addCleanup(server.close)
            server.bind(spare)
            server.listen(1)

        def link_to_fifo(tree, spare):
            os.mkfifo(os.path.join(tree.root, "fifo"))
            os.symlink(os.path.join(tree.root, "fifo"), spare)

        def character_device(tree, spare):
            if not IS_ROOT:
                self.skipTest("needs root to make a device")
            os.mknod(spare, 0o644 | stat.S_IFCHR, os.makedev(1, 5))

        def link_to_device(tree, spare):
            os.symlink("/dev/zero", spare)

        for change in (fifo, fifo_with_bytes, unix_socket, link_to_fifo,
                       character_device, link_to_device):
            with self.subTest(change=change.__name__):
                self.assertBothWays(self.changing(change))

    def changing(self, change):
        def build(tree):
            for name in ("a.exe", "b.exe", "c.exe"):
                tree.file(name, pe(AMD64))
            for leftover in ("spare", "fifo"):
                if os.path.lexists(os.path.join(tree.root, leftover)):
                    os.unlink(os.path.join(tree.root, leftover))
            spare = os.path.join(tree.root, "spare")
            taken = change(tree, spare)
            log = os.path.join(tree.root, "strace.log")
            if os.path.exists(log):
                os.unlink(log)

            def during(process):
                wait_until_held(log, process)
                os.rename(spare, os.path.join(tree.top, "a.exe"))
            setup = {"arguments": [MASK], "during": during, "options": {"strace": [
                "-f", "-qq", "-o", log, "-e", "trace=getdents64",
                "-e", "inject=getdents64:delay_exit=%d:when=1" % self.HOLD_MICROSECONDS]}}
            if taken:
                setup["taken"] = taken
            return setup
        return build


def wait_until_held(log, process):
    def held():
        try:
            with open(log) as trace:
                return "(DELAYED)" in trace.read()
        except FileNotFoundError:
            return False
    wait_until(held, process, "the program was not held after its listing", timeout=60)


@unittest.skipUnless(IS_ROOT and RUNUSER, "needs root and runuser to run the program "
                                          "as nobody, whom a file may refuse")
class StalledBehindTheFailure(BothWays):
    """A file that cannot be opened ends the run; behind it, in the walk's
    order, a folder whose listing, a file whose open or a file whose read
    never ends. One at a time never asks for them; neither may a batch."""

    def test_stalled_requests_behind_a_file_that_cannot_be_opened(self):
        rows = [
            ("listing of a folder after it", "top", "opendir", "/s"),
            ("open of a file after it", "top", "open", "/b.exe"),
            ("read of a file after it", "top", "read", "/b.exe"),
            ("open of a file after it on the mount", "mount", "open", "second"),
            ("read of a file after it on the mount", "mount", "read", "second"),
            ("listing of a folder after it on the mount", "mount", "opendir", "/s"),
        ]
        for name, where, kind, stalled in rows:
            with self.subTest(stalled=name):
                self.assertBothWays(self.stalling(where, kind, stalled))

    @staticmethod
    def stalling(where, kind, stalled):
        """`where` "top": the file that cannot be opened is the top folder's
        one file, and the mount, m, comes after it. "mount": it is the first
        file the mount's root lists, and "second" names the next."""
        def build(tree):
            source = os.path.join(tree.root, "source")
            if os.path.exists(source):
                shutil.rmtree(source)
            for name in ("a.exe", "b.exe", path("s", "c.exe")):
                os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
                with open(os.path.join(source, name), "wb") as out:
                    out.write(pe(AMD64))
            first, second = [name for name in os.listdir(source) if name.endswith(".exe")]
            if where == "top":
                refused = tree.file("a.exe", pe(AMD64))
            else:
                refused = os.path.join(source, first)
            os.chmod(refused, 0)
            target = "/" + second if stalled == "second" else stalled
            return {"mount": (source, tree.folder("m"), [(kind, target)]),
                    "unlisted": (path("m", "s"),) if kind == "opendir" else (),
                    "options": {"user": "nobody"}}
        return build


@unittest.skipIf(sanitized(), "the sanitizers need descriptors and address "
                              "space of their own")
class Limits(BothWays):
    def test_limits_of_the_process(self):
        def chain(depth):
            def build(tree):
                tree.file("a.exe", pe(AMD64))
                make_chain(tree.top, "d", depth)
                tree.file(path(*(["d"] * depth), "z.exe"), pe(I386))
            build.__name__ = "chain of %d" % depth
            return build

        rows = [
            (wide, resource.RLIMIT_NOFILE, 6),
            (deep_chain, resource.RLIMIT_NOFILE, 9),
            (links_to_folders_beside, resource.RLIMIT_NOFILE, 7),
            (wide, resource.RLIMIT_AS, 6 << 20),
            (chain(1500), resource.RLIMIT_AS, 8 << 20),
            (chain(300), resource.RLIMIT_STACK, 128 << 10),
        ]
        for shape, limit, value in rows:
            with self.subTest(tree=shape.__name__, limit=limit, value=value):
                def build(tree, shape=shape, limit=limit, value=value):
                    shape(tree)
                    return {"options": {"preexec_fn": lambda: resource.setrlimit(
                        limit, (value, value))}}
                self.assertBothWays(build)


if __name__ == "__main__":
    unittest.main()
