"""The program under faults and races: files that change between the listing
and the probe, files held by writers, folders that cannot be listed, trees too
deep or too long for the system, huge folders, and descriptors left open."""

import errno
import os
import pwd
import re
import resource
import shutil
import subprocess
import unittest

from harness import (AMD64, I386, IS_ROOT, MODULE, PROGRAM, RUNUSER, STRACE, TIMEOUT,
                     WINDOWS, FileHolder, TreeTest, failure_report, finish, line,
                     joined_calls, lines, make_chain, path, pe, remove_chain,
                     sanitized, start, wait_until, windows_path)

UNSHARE = shutil.which("unshare")
MKFS_EXT4 = shutil.which("mkfs.ext4")
# Win32 calls refuse longer paths unless they are written as \\?\ paths.
MAX_PATH = 260
# The library that makes the POSIX program's allocations fail (failing_new.cc).
FAILING_NEW = os.environ.get("QUARVEL_FAILING_NEW")


def posix_only(reason):
    return unittest.skipIf(WINDOWS, reason)


def as_nobody():
    if WINDOWS:
        return unittest.skip("under Wine an unprivileged user needs a prefix of "
                             "its own, which the program's wineserver does not serve")
    return unittest.skipUnless(IS_ROOT and RUNUSER,
                               "needs root and runuser to run the program as nobody")


class PausedRun:
    """POSIX: the program runs under strace, which holds it for a while right
    after its `listing`-th read of a folder (getdents64) has returned, so that
    the test can change the tree between the listing and what the program
    does with it."""

    HOLD_MICROSECONDS = 2_000_000

    def __init__(self, tree, arguments, listing=1):
        self.log = os.path.join(tree.root, "strace.log")
        self.process = start(arguments, tree.top, strace=[
            "-f", "-qq", "-o", self.log, "-e", "trace=getdents64",
            "-e", "inject=getdents64:delay_exit=%d:when=%d"
            % (self.HOLD_MICROSECONDS, listing)])

    def wait_until_held(self):
        wait_until(self.held, self.process, "the program was not held after its listing",
                   timeout=60)

    def held(self):
        try:
            with open(self.log) as log:
                return "(DELAYED)" in log.read()
        except FileNotFoundError:
            return False

    def result(self):
        return finish(self.process)


@posix_only("the Windows program cannot be held between its listing and its "
            "probe: under Wine the probe's open goes through the wineserver")
class ChangedAfterListing(TreeTest):
    def test_file_changed_between_listing_and_probe(self):
        """Each row changes a.exe after the listing has named it."""
        def delete(full):
            os.unlink(full)

        def truncate(full):
            os.truncate(full, 0x30)

        def grow(full):
            with open(full, "wb") as out:
                out.write(pe(AMD64))

        def to_folder(full):
            os.unlink(full)
            os.mkdir(full)

        def to_fifo(full):
            os.unlink(full)
            os.mkfifo(full)

        def to_link_to_pe(full):
            os.unlink(full)
            os.symlink("other.bin", full)

        def to_link_to_device(full):
            os.unlink(full)
            os.symlink("/dev/zero", full)

        # Before the change a.exe stops short of its Machine field, so a
        # verdict of "64-bit" can only come from bytes written afterwards.
        short = pe(AMD64)[:0x44]
        rows = [
            (delete, pe(I386), "?"),
            (truncate, pe(I386), "?"),
            (grow, short, "64-bit"),
            (to_folder, pe(I386), "?"),
            (to_fifo, pe(I386), "?"),
            (to_link_to_pe, short, "64-bit"),
            (to_link_to_device, pe(I386), "?"),
        ]
        for change, before, label in rows:
            with self.subTest(change=change.__name__):
                self.tree.remove()
                self.setUp()
                full = self.tree.file("a.exe", before)
                self.tree.file("other.bin", pe(AMD64))
                run = PausedRun(self.tree, ["*.exe"])
                run.wait_until_held()
                change(full)
                self.assertRun(run.result(), line("a.exe", label), 0)

    def test_subfolder_changed_between_listing_and_walk(self):
        """The top folder's one listing, its first read, has named sub; the
        walk goes down into it after the listing has ended."""
        def delete(full):
            shutil.rmtree(full)

        def to_file(full):
            shutil.rmtree(full)
            with open(full, "wb") as out:
                out.write(pe(I386))

        def to_link_to_top(full):
            shutil.rmtree(full)
            os.symlink(".", full)

        rows = [
            (delete, [line("a.exe", "32-bit")]),
            (to_file, [line("a.exe", "32-bit")]),
            # The link leads back into the folder being listed, which is known
            # for what it is once opened: it lists nothing.
            (to_link_to_top, [line("a.exe", "32-bit")]),
        ]
        for change, expected in rows:
            with self.subTest(change=change.__name__):
                self.tree.remove()
                self.setUp()
                self.tree.file("a.exe", pe(I386))
                full = self.tree.file(path("sub", "b.exe"), pe(AMD64))
                run = PausedRun(self.tree, ["*.exe", "-r"], listing=1)
                run.wait_until_held()
                change(os.path.dirname(full))
                self.assertReportSet(run.result(), expected)

    def setUp(self):
        if not STRACE:
            self.skipTest("needs strace to hold the program after its listing")
        super().setUp()


class HeldByAWriter(TreeTest):
    """Another process has the file open for writing, sharing reading only,
    and on POSIX holds both kinds of lock on it as well: the probe reads
    whatever has been written so far and never waits."""

    def hold(self, full):
        self.addCleanup(FileHolder(self.tree, full, writing=True).close)

    def test_file_open_for_writing_is_probed(self):
        rows = [
            ("whole.exe", pe(I386), "32-bit"),
            ("half.exe", pe(I386)[:0x30], "?"),
            ("empty.exe", b"", "?"),
        ]
        for name, content, _ in rows:
            self.hold(self.tree.file(name, content))
        self.assertReportSet(self.quarvel("*.exe"),
                             [line(name, label) for name, _, label in rows])


@as_nobody()
class Unlistable(TreeTest):
    """As an unprivileged user, a folder without read permission cannot be
    listed: its branch is passed over without a word."""

    def nobody(self, *arguments):
        return self.quarvel(*arguments, user="nobody")

    def test_unlistable_folder_is_passed_over(self):
        t = self.tree
        t.file("a.exe", pe(I386))
        t.file(path("locked", "b.exe"), pe(I386))
        t.file(path("locked", "inner", "c.exe"), pe(I386))
        t.file(path("open", "d.exe"), pe(AMD64))
        t.file(path("traverse", "e.exe"), pe(AMD64))
        os.chmod(os.path.join(t.top, "locked"), 0o000)
        # Can be passed through, not listed.
        os.chmod(os.path.join(t.top, "traverse"), 0o311)
        rows = [
            (["*.exe", "-r"], [line("a.exe", "32-bit"), line(path("open", "d.exe"), "64-bit")]),
            ([path("locked", "*.exe"), "-r"], []),
            ([path("traverse", "e.exe")], []),
            ([path("locked", "inner", "*.exe")], []),
        ]
        for arguments, expected in rows:
            with self.subTest(arguments=arguments):
                self.assertReportSet(self.nobody(*arguments), expected)


@posix_only("a folder that may be listed but not searched is a POSIX one")
class ReadableNotSearchable(TreeTest):
    """A folder that its owner may list but not search (mode r--, as after
    chmod -R 644): its entries are named, but nothing can be learned of
    them, so its files are unknown and the run goes on."""

    def as_owner(self, folder, *arguments):
        """Runs the program as the owner of `folder` once the folder is made
        readable only. Root may search any folder, so as root nobody is made
        its owner and runs a copy of the program."""
        user = None
        if IS_ROOT:
            user = "nobody"
            nobody = pwd.getpwnam(user)
            for below, subfolders, files in os.walk(folder):
                for name in [below] + [os.path.join(below, entry)
                                       for entry in subfolders + files]:
                    os.chown(name, nobody.pw_uid, nobody.pw_gid)
        os.chmod(folder, 0o444)
        return self.quarvel(*arguments, user=user)

    def test_files_of_a_folder_that_cannot_be_searched_are_unknown(self):
        t = self.tree
        t.file("a.exe", pe(I386))
        t.file(path("listed", "b.exe"), pe(I386))
        t.file(path("listed", "c.exe"), pe(AMD64))
        t.file(path("listed", "inner", "d.exe"), pe(I386))
        t.file(path("later", "e.exe"), pe(AMD64))
        result = self.as_owner(os.path.join(t.top, "listed"), "*.exe", "-r")
        self.assertReportSet(result, [
            line("a.exe", "32-bit"), line(path("listed", "b.exe"), "?"),
            line(path("listed", "c.exe"), "?"), line(path("later", "e.exe"), "64-bit")])


@posix_only("file systems without entry types are POSIX ones")
class NoEntryTypes(TreeTest):
    """A listing that tells no entry types (ext4 without its filetype
    feature, XFS with ftype=0, some network file systems), of a folder that
    may be listed but not searched: no stat can tell what an entry is, and
    "." and ".." are still never reported."""

    # Mounts the image in a mount namespace of its own, which ends with the
    # run, and runs the rest of the command line as nobody in its root.
    MOUNTED = ('mount -o ro,loop "$1" "$2" || exit 97; cd "$2" && shift 2 && '
               'exec runuser -u nobody -- "$@"')

    def setUp(self):
        if not (IS_ROOT and RUNUSER and UNSHARE and MKFS_EXT4):
            self.skipTest("needs root, runuser, unshare and mkfs.ext4 to "
                          "loop-mount a file system image")
        super().setUp()

    def image(self, source):
        image = os.path.join(self.tree.root, "ext4.img")
        with open(image, "wb") as out:
            out.truncate(4 << 20)
        subprocess.run([MKFS_EXT4, "-q", "-O", "^filetype", "-d", source, image],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=True, timeout=TIMEOUT)
        return image

    def test_dot_and_dot_dot_are_never_reported(self):
        source = os.path.join(self.tree.root, "source")
        listed = os.path.join(source, "listed")
        os.makedirs(listed)
        for name in ("a.exe", "b.dll"):
            with open(os.path.join(listed, name), "wb") as out:
                out.write(pe(I386))
        nobody = pwd.getpwnam("nobody")
        for name in (listed, os.path.join(listed, "a.exe"), os.path.join(listed, "b.dll")):
            os.chown(name, nobody.pw_uid, nobody.pw_gid)
        os.chmod(listed, 0o444)
        runner = [UNSHARE, "-m", "--", "sh", "-c", self.MOUNTED, "sh",
                  self.image(source), self.tree.top]
        for arguments in ([path("listed", "*")], [path("listed", "*.*"), "-r"]):
            with self.subTest(arguments=arguments):
                result = self.quarvel(*arguments, runner=runner)
                if result.code == 97:
                    self.skipTest("cannot loop-mount an image here: %r" % result.stderr)
                self.assertReportSet(result, [line(path("listed", "a.exe"), "?"),
                                              line(path("listed", "b.dll"), "?")])


@posix_only("bind mounts are POSIX ones")
class BindMounts(TreeTest):
    """A bind mount of an enclosing folder shows a folder that is being
    walked already: it is not walked again, though the listing tells the
    inode of the folder it covers."""

    # Binds the folder $1 on $2 in a mount namespace of its own, which ends
    # with the run, and runs the rest of the command line there.
    BOUND = 'mount --bind "$1" "$2" || exit 97; shift 2; exec "$@"'

    def setUp(self):
        if not (IS_ROOT and UNSHARE):
            self.skipTest("needs root and unshare to bind-mount in a mount "
                          "namespace of its own")
        super().setUp()

    def test_bound_enclosing_folder_is_not_walked_again(self):
        expected = [line("t.exe", "32-bit"), line(path("a", "x.exe"), "64-bit")]
        for bound in ("", "a"):
            with self.subTest(bound=bound):
                self.tree.remove()
                self.setUp()
                t = self.tree
                t.file("t.exe", pe(I386))
                t.file(path("a", "x.exe"), pe(AMD64))
                runner = [UNSHARE, "-m", "--", "sh", "-c", self.BOUND, "sh",
                          os.path.join(t.top, bound), t.folder(path("a", "loop"))]
                result = self.quarvel("*.exe", "-r", runner=runner)
                if result.code == 97:
                    self.skipTest("cannot bind-mount here: %r" % result.stderr)
                self.assertReportSet(result, expected)


@posix_only("the Windows program's full path is GetFullPathNameW's")
@as_nobody()
class FullPathInTheReport(TreeTest):
    """The report of a file that cannot be opened names it by the current
    folder's path, one "/" and its path as the walk built it, whatever the
    current folder is."""

    def setUp(self):
        super().setUp()
        self.locked = self.tree.file(path("sub", "locked.exe"), pe(AMD64))
        os.chmod(self.locked, 0)

    def failing_run(self, spec, enter_current_folder):
        return self.quarvel(spec, user="nobody", preexec_fn=enter_current_folder)

    def assertReportNames(self, result, spec, full_path):
        self.assertEqual((result.stdout, result.code), (spec.encode() + b"  ", 1), result)
        report = ("Exception EFOpenError in Modul %s bei 00000000.\r\n"
                  "Datei %s kann nicht ge\u00f6ffnet werden. %s.\r\n"
                  % (MODULE, full_path, os.strerror(errno.EACCES)))
        self.assertEqual(re.sub(rb"bei [0-9A-F]{8}", b"bei 00000000", result.stderr),
                         report[:1024].encode() + b"\r\n")

    def test_root_folder(self):
        spec = os.path.relpath(self.locked, "/")
        self.assertReportNames(self.failing_run(spec, lambda: os.chdir("/")),
                               spec, self.locked)

    def test_removed_folder_gives_the_path_it_had(self):
        gone = self.tree.folder("gone")

        def enter_and_remove():
            os.chdir(gone)
            os.rmdir(gone)
        spec = path("..", "sub", "locked.exe")
        self.assertReportNames(self.failing_run(spec, enter_and_remove),
                               spec, gone + "/" + spec)

    def test_folder_past_the_path_limit(self):
        name, depth = "n" * 200, 25
        make_chain(self.tree.top, name, depth)
        self.addCleanup(remove_chain, self.tree.top, name)
        deepest = os.open(self.tree.top, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(depth):
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=deepest)
            os.close(deepest)
            deepest = inner
        self.addCleanup(os.close, deepest)
        spec = path(*[".."] * depth + ["sub", "locked.exe"])
        self.assertReportNames(self.failing_run(spec, lambda: os.chdir(deepest)), spec,
                               self.tree.top + ("/" + name) * depth + "/" + spec)


class Limits(TreeTest):
    def test_deep_tree_is_walked_to_the_bottom(self):
        depth = 400
        # A file at the top, in the middle and at the bottom.
        self.tree.file("a.exe", pe(I386))
        make_chain(self.tree.top, "d", depth)
        files = [("a.exe", "32-bit")]
        for level in (depth // 2, depth):
            relative = path(*(["d"] * level + ["a.exe"]))
            self.tree.file(relative, pe(AMD64))
            files.append((relative, "64-bit"))
        expected = [line(relative, label) for relative, label in files]
        result = self.quarvel("*.exe", "-r")
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        reported = lines(result.stdout)
        if WINDOWS:
            # Windows stops at MAX_PATH, Wine goes on: whatever is reported,
            # what fits must be there.
            top = len(windows_path(self.tree.top)) + 1
            fits = [line(relative, label) for relative, label in files
                    if top + len(relative) < MAX_PATH]
            self.assertTrue(set(fits) <= set(reported) <= set(expected), result)
        else:
            self.assertEqual(sorted(reported), sorted(expected), result)

    def test_paths_past_the_system_limit(self):
        """The walk ends silently where a pattern or a path grows past what
        the system takes: on POSIX where a folder's path, with its "/" and a
        NUL, passes PATH_MAX, although no path is ever resolved whole."""
        name = "n" * 200
        depth = 25
        make_chain(self.tree.top, name, depth, "x.exe", pe(I386))
        self.addCleanup(remove_chain, self.tree.top, name)
        result = self.quarvel("*.exe", "-r")
        reported = lines(result.stdout)
        every = [line(path(*([name] * level + ["x.exe"])), "32-bit")
                 for level in range(depth + 1)]
        if WINDOWS:
            # Where the limit falls between a folder's pattern and its
            # file's path, Wine lists the file and then cannot open it;
            # Windows refuses the pattern already. Either way the walk ends.
            if result.code == 1:
                self.assertRegex(result.stderr, rb"\AException EFOpenError ", result)
            else:
                self.assertEqual((result.stderr, result.code), (b"", 0), result)
            self.assertIn(line("x.exe", "32-bit"), reported)
            self.assertEqual(reported, every[:len(reported)], result)
            self.assertLess(len(reported), len(every), result)
        else:
            # Level 20's folder path, 20 times 201 bytes, fits PATH_MAX (4096
            # with its NUL); level 21's does not, nor any below it. The files
            # of level 20, whose paths are longer, are opened relative to
            # their folder.
            self.assertEqual(os.pathconf("/", "PC_PATH_MAX"), 4096)
            self.assertReportSet(result, every[:21])

    @posix_only("the Windows program's paths stop at MAX_PATH")
    def test_deepest_tree_under_every_stack_limit(self):
        """Folders named "d" 8000 deep, a file in each: the folder path of
        level 2047, 2047 times "d/", fits PATH_MAX with its NUL, the next
        does not. The walk goes down to that level and no further, so that
        it needs no more stack than a megabyte."""
        depth, deepest = 8000, 2047
        self.assertEqual(os.pathconf("/", "PC_PATH_MAX"), 4096)
        make_chain(self.tree.top, "d", depth, "a.exe", pe(I386))
        self.addCleanup(remove_chain, self.tree.top, "d")
        expected = [line(path(*(["d"] * level + ["a.exe"])), "32-bit")
                    for level in range(deepest + 1)]
        for stack_kib in (None, 1024):
            with self.subTest(stack_kib=stack_kib):
                if stack_kib is not None and sanitized():
                    self.skipTest("the sanitizers' frames need more than "
                                  "%d KiB of stack for this depth" % stack_kib)
                limit = None if stack_kib is None else lambda: resource.setrlimit(
                    resource.RLIMIT_STACK, (stack_kib * 1024, stack_kib * 1024))
                result = self.quarvel("*.exe", "-r", preexec_fn=limit)
                # The lines are 4 MB: a mismatch is told by what is short.
                reported = lines(result.stdout)
                self.assertEqual((result.stderr, result.code, len(reported)),
                                 (b"", 0, len(expected)))
                self.assertEqual(sorted(reported), sorted(expected))

    @posix_only("a limit on open descriptors is a POSIX process's")
    def test_deep_tree_is_walked_past_a_low_soft_limit_of_descriptors(self):
        """The walk holds a folder open at each level; the soft limit is
        raised to the hard one."""
        soft_limit, depth = 64, 200
        _, hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard_limit != resource.RLIM_INFINITY and hard_limit < 2 * depth:
            self.skipTest("the hard limit of descriptors is %d" % hard_limit)
        make_chain(self.tree.top, "d", depth, "a.exe", pe(I386))
        result = self.quarvel("*.exe", "-r", preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (soft_limit, hard_limit)))
        self.assertReportSet(result, [line(path(*(["d"] * level + ["a.exe"])), "32-bit")
                                      for level in range(depth + 1)])

    @posix_only("100 000 files are made quickly on POSIX only")
    def test_folder_with_100000_entries(self):
        top = self.tree.top
        for number in range(100_000):
            os.close(os.open(os.path.join(top, "f%06d.dat" % number),
                             os.O_WRONLY | os.O_CREAT, 0o644))
        for name, machine in (("f000000.exe", I386), ("f050000.exe", AMD64),
                              ("f099999.exe", I386)):
            self.tree.file(name, pe(machine))
        expected = [line("f000000.exe", "32-bit"), line("f050000.exe", "64-bit"),
                    line("f099999.exe", "32-bit")]
        self.assertReportSet(self.quarvel("*.exe", "-r"), expected)
        result = self.quarvel("*")
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        reported = lines(result.stdout)
        self.assertEqual(len(reported), 100_003)
        self.assertEqual(sorted(l for l in reported if not l.endswith(b"  ?\r\n")),
                         sorted(expected))


@posix_only("no allocation of the Windows program can be made to fail from "
            "outside it")
class OutOfMemory(TreeTest):
    def setUp(self):
        with open(PROGRAM, "rb") as program:
            if b"__asan_init" in program.read():
                self.skipTest("under AddressSanitizer a failed allocation ends "
                              "the run in the sanitizer's own report")
        super().setUp()

    def test_failed_allocation_deep_in_the_walk_ends_the_run_as_any_failure(self):
        """The walk's strings grow with its depth until the bytes asked for
        pass the budget, far below the top folder, whose line stays."""
        self.tree.file("a.exe", pe(I386))
        make_chain(self.tree.top, "d", 900)
        # Well past what setting a batch up and listing the top folder ask
        # for, which grows with the batch, and well short of the chain's.
        result = self.quarvel("*.exe", "-r", env={
            "LD_PRELOAD": FAILING_NEW, "QUARVEL_NEW_BUDGET": "2000000"})
        self.assertEqual((result.stdout, result.code), (line("a.exe", "32-bit"), 1),
                         result)
        self.assertRegex(result.stderr, failure_report(
            "EOutOfMemory", "Zu wenig Arbeitsspeicher".encode()))

    def test_listers_whose_memory_cannot_be_had_leave_the_listing_to_the_walk(self):
        """No thread but the walk's can allocate: folders listed ahead (a
        wide and a deep tree, many folders each) come to the walk as far as
        their listers got, and the walk lists the rest itself."""
        expected = [line("a.exe", "32-bit")]
        self.tree.file("a.exe", pe(I386))
        for folder in range(12):
            for level in range(3):
                name = path(*["w%d" % folder] + ["d"] * level, "f.exe")
                self.tree.file(name, pe(AMD64))
                expected.append(line(name, "64-bit"))
        result = self.quarvel("*.exe", "-r", env={
            "LD_PRELOAD": FAILING_NEW, "QUARVEL_NEW_ELSEWHERE": "1"})
        self.assertReportSet(result, expected)

    def test_batch_whose_memory_cannot_be_had_is_done_without(self):
        """No allocation of more than 40 KiB succeeds: a folder's listing
        buffer (32 KiB) can be had, the records of a batch's waiting files
        (more than 64 KiB) cannot, and the files are probed one at a time."""
        self.tree.file("a.exe", pe(I386))
        self.tree.file(path("sub", "b.exe"), pe(AMD64))
        result = self.quarvel("*.exe", "-r", env={
            "LD_PRELOAD": FAILING_NEW, "QUARVEL_NEW_LARGEST": "40960"})
        self.assertReportSet(result, [line("a.exe", "32-bit"),
                                      line(path("sub", "b.exe"), "64-bit")])


@unittest.skipIf(WINDOWS, "handles of a Windows program live in the wineserver; "
                          "nothing outside can count them")
class NothingLeftOpen(TreeTest):
    """Every descriptor the program opens is closed again before it ends,
    whichever way it ends, and standard input, output and error are never
    closed: what the system call trace opens and closes leaves just those
    three."""

    TRACED = "open,openat,openat2,creat,close,dup,dup2,dup3,fcntl,socket,pipe,pipe2"
    CALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)")

    def setUp(self):
        if not STRACE:
            self.skipTest("needs strace")
        super().setUp()

    def open_at_end(self, log):
        """The descriptors open at the end beyond the standard ones, and the
        standard ones that were closed."""
        open_fds = {0, 1, 2}
        with open(log) as trace:
            for entry in joined_calls(trace):
                match = self.CALL.match(entry)
                if not match:
                    continue
                call, arguments, result = match.group(1), match.group(2), int(match.group(3))
                if result < 0:
                    continue
                if call == "close":
                    open_fds.discard(int(arguments.split(",")[0]))
                elif call == "fcntl":
                    if "F_DUPFD" in arguments:
                        open_fds.add(result)
                elif call in ("pipe", "pipe2"):
                    open_fds.update(int(fd) for fd in re.findall(r"\d+", arguments)[:2])
                else:
                    open_fds.add(result)
        return open_fds - {0, 1, 2}, {0, 1, 2} - open_fds

    def traced(self, arguments, nobody=False):
        folder = os.path.join(self.tree.root, "trace")
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        log = os.path.join(folder, "log")
        result = self.quarvel(*arguments, user="nobody" if nobody else None, strace=[
            "-f", "-qq", "-o", log, "-e", "trace=" + self.TRACED])
        return result, self.open_at_end(log)

    def make_tree(self):
        t = self.tree
        t.file("a.exe", pe(I386))
        t.file("fifo.exe", b"")
        os.unlink(os.path.join(t.top, "fifo.exe"))
        os.mkfifo(os.path.join(t.top, "fifo.exe"))
        t.file(path("sub", "b.exe"), pe(AMD64))
        t.file(path("sub", "deeper", "c.exe"), b"MZ")
        os.symlink(os.path.join("sub", "b.exe"), os.path.join(t.top, "link.exe"))
        os.symlink("missing", os.path.join(t.top, "dangling.exe"))

    def test_normal_run_closes_everything(self):
        self.make_tree()
        result, left = self.traced(["*.exe", "-r"])
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        self.assertEqual(len(lines(result.stdout)), 6, result)
        self.assertEqual(left, (set(), set()), result)

    def test_many_folders_are_closed_by_calls_a_trace_shows(self):
        """Folders left by the walk are closed where a trace sees it, with
        files enough to share each round out, and with none to probe."""
        for name in range(40):
            for number in range(20):
                self.tree.file(path("d%d" % name, "f%d.exe" % number), pe(I386))
        for mask, reported in (("*.exe", 800), ("*.dll", 0)):
            with self.subTest(mask=mask):
                shutil.rmtree(os.path.join(self.tree.root, "trace"),
                              ignore_errors=True)
                result, left = self.traced([mask, "-r"])
                self.assertEqual((result.stderr, result.code), (b"", 0), result)
                self.assertEqual(len(lines(result.stdout)), reported, result)
                self.assertEqual(left, (set(), set()), result)

    @as_nobody()
    def test_run_ended_by_an_unopenable_file_closes_everything(self):
        self.make_tree()
        # Reached inside the walk, with searches open above it.
        locked = self.tree.file(path("sub", "deeper", "z.exe"), pe(I386))
        os.chmod(locked, 0o000)
        result, left = self.traced(["*.exe", "-r"], nobody=True)
        self.assertEqual(result.code, 1, result)
        self.assertIn(b"EFOpenError", result.stderr)
        self.assertEqual(left, (set(), set()), result)


if __name__ == "__main__":
    unittest.main()
