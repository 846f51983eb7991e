"""How the POSIX program does its probes' I/O: through one io_uring, each
step a call for many files; where the system refuses it one, on a few
threads, a call a file each; where it refuses threads too, a file at a time;
and a batch held within the descriptors the process may have. Every case
gives the same bytes every way (the suite runs once each way), and the cases
that hold the suite's way of batching to the one-at-a-time program run both
themselves."""

import contextlib
import fcntl
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (AMD64, BATCH, I386, IA64, IS_ROOT, ONE_AT_A_TIME, OPENAT2,
                     RING, RUNUSER, STRACE, TIMEOUT, WINDOWS, WITHOUT_IO_URING,
                     WRAPPER, TreeTest, joined_calls, line, path, pe, sanitized,
                     start, unopenable, unopenable_report)
import stall_mount

UNSHARE = shutil.which("unshare")
ADDRESS = re.compile(rb" bei [0-9A-F]{8}\.")


def descriptor_limit(count):
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))
    return limit


@contextlib.contextmanager
def tracefs_to_ourselves():
    """The system has one tracefs, whose trace_pipe one reader at a time may
    open: the runs of this suite's two ways take turns."""
    with open(os.path.join(tempfile.gettempdir(), "quarvel-e2e-tracefs.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def read_until(process, pattern, timeout):
    """What `process` writes to its stderr until `pattern` matches it, it
    ends, or `timeout` seconds have gone."""
    os.set_blocking(process.stderr.fileno(), False)
    written, deadline = b"", time.monotonic() + timeout
    while not pattern.search(written) and time.monotonic() < deadline:
        ended = process.poll() is not None
        written += process.stderr.read() or b""
        if ended:
            break
        time.sleep(0.02)
    return written


def comparable(result):
    """What two runs must share: every byte, but the code address of a
    failure report, which tells where in the program it was raised."""
    return (result.stdout, ADDRESS.sub(b" bei X.", result.stderr), result.code)


@unittest.skipIf(WINDOWS, "the Windows program probes one file at a time")
class ProbeIo(TreeTest):
    def make_files(self, count):
        for number in range(count):
            self.tree.file("f%03d.exe" % number, pe(I386 if number % 2 else AMD64))
        return [line("f%03d.exe" % number, "32-bit" if number % 2 else "64-bit")
                for number in range(count)]

    @unittest.skipUnless(STRACE, "needs strace")
    def test_files_are_opened_through_the_ring_on_threads_or_one_at_a_time(self):
        """Through the ring, no open of a file is a call of its own, and the
        main thread sets up one ring, and beside a crew (whose members set
        up and register one each) at most one more, registered, for the
        steps it waits for; on
        threads (where the ring is refused, or the build has none) each open
        is, and threads beside the main one make some of them; one at a time
        the main thread makes every one."""
        expected = self.make_files(40)
        log = os.path.join(self.tree.root, "strace.log")
        result = self.quarvel("*.exe", strace=[
            "-f", "-qq", "-o", log, "-e",
            "trace=io_uring_setup,io_uring_register,openat,openat2"])
        self.assertReportSet(result, expected)
        with open(log) as trace:
            calls = "".join(entry.rstrip("\n") + "\n" for entry in joined_calls(trace))
        main_thread = re.match(r"\d+", calls).group()
        setups = re.findall(r"^(\d+) +io_uring_setup\(.*\) += (-?\d+)", calls, re.M)
        openers = re.findall(r'^(\d+) +openat2?\(\d+, "f\d+\.exe"', calls, re.M)
        if setups and not WRAPPER:
            walks = [int(result) for thread, result in setups if thread == main_thread]
            self.assertGreaterEqual(walks[0], 0, calls)
            # A crew's rings are those registered; where a kernel refuses
            # the registration, no crew is started, nor the walk's own ring.
            registered = re.findall(
                r"^(\d+) +io_uring_register\(.*IORING_REGISTER_RING_FDS.*\) += 1$",
                calls, re.M)
            crew = [thread for thread in registered if thread != main_thread]
            self.assertLessEqual(registered.count(main_thread), 1 if crew else 0,
                                 calls)
            self.assertEqual(openers, [], calls)
            return
        self.assertTrue(all(int(setup) < 0 for _, setup in setups), calls)
        self.assertEqual(len(openers), 40, calls)
        beside_main = [opener for opener in openers if opener != main_thread]
        if "--no-threads" in WRAPPER or not BATCH:
            self.assertEqual(beside_main, [], calls)
        else:
            self.assertNotEqual(beside_main, [], calls)

    @unittest.skipUnless(STRACE, "needs strace")
    def test_each_folder_is_opened_once_and_listed_once(self):
        """The listing that finds a folder's files also names its subfolders,
        each opened relative to the folder that lists it, whichever thread
        lists it (their calls interleave in the trace)."""
        folders = ["a", "b", path("a", "c"), path("a", "d"), path("b", "e")]
        expected = [line("t.exe", "64-bit")]
        self.tree.file("t.exe", pe(AMD64))
        for folder in folders:
            self.tree.file(path(folder, "f.exe"), pe(I386))
            expected.append(line(path(folder, "f.exe"), "32-bit"))
        log = os.path.join(self.tree.root, "strace.log")
        result = self.quarvel("*.exe", "-r", strace=[
            "-f", "-qq", "-o", log, "-e", "trace=open,openat,getdents64"])
        self.assertReportSet(result, expected)
        with open(log) as trace:
            calls = trace.read()
        opens = re.findall(r"openat\((\w+), \"([^\"]*)\", [^)\n]*O_DIRECTORY", calls)
        self.assertEqual(len(opens), 1 + len(folders), calls)
        self.assertEqual(opens[0][0], "AT_FDCWD", calls)
        self.assertNotIn("AT_FDCWD", [folder for folder, _ in opens[1:]], calls)
        self.assertEqual(len(re.findall(r"getdents64\(", calls)), 2 * (1 + len(folders)), calls)

    def test_a_stalled_open_given_up_holds_back_no_report(self):
        """The first file of an overlay whose layer a FUSE file system
        serves cannot be opened, and the file system never answers the opens
        of the files after it, until it is told to: batched, their opens may
        have been made and given up, and the report is written all the
        same, as one at a time writes it without making them; the run ends
        once they are answered."""
        reason = stall_mount.why_not()
        if reason:
            self.skipTest(reason)
        if not (UNSHARE and RUNUSER):
            self.skipTest("needs unshare and runuser to mount an overlay in a "
                          "mount namespace of its own and run as nobody")
        source = os.path.join(self.tree.root, "source")
        os.mkdir(source)
        for number in range(12):
            with open(os.path.join(source, "f%02d.exe" % number), "wb") as out:
                out.write(pe(AMD64))
        # The file system lists its files in the order the source's listing
        # gives them.
        order = os.listdir(source)
        os.chmod(os.path.join(source, order[0]), 0)
        served = tempfile.mkdtemp(prefix="served-", dir=self.tree.root)
        control = tempfile.mkdtemp(prefix="control-", dir=self.tree.root)
        mount = stall_mount.StallMount(source, served, control,
                                       [("open", "/" + name) for name in order[1:]])
        self.addCleanup(mount.unmount)
        merged = self.tree.folder("merged")
        runner = [UNSHARE, "-m", "--", "sh", "-c",
                  'mount -t overlay overlay -o "lowerdir=$1:$2" "$3" || exit 97; '
                  'shift 3; exec "$@"', "sh", served, self.tree.folder("empty"), merged]
        process = start([path("merged", "*.exe")], self.tree.top, runner=runner,
                        user="nobody")
        report = unopenable_report(os.path.join(merged, order[0]))
        before_release = read_until(process, report, 20)
        mount.release()
        stdout, rest = process.communicate(timeout=TIMEOUT)
        if process.returncode == 97:
            self.skipTest("cannot mount an overlay here: %r" % rest)
        self.assertRegex(before_release, report, "the report waited for the "
                         "opens given up; %r reached" % mount.reached())
        self.assertEqual((stdout, before_release + rest, process.returncode),
                         (path("merged", order[0]).encode() + b"  ", before_release, 1))

    def test_lines_before_a_file_probed_alone_are_out_before_its_open(self):
        """A file of a FUSE file system is probed on its own, and its open
        may wait: the lines before it are written out first, as one at a
        time writes them, so that a write that fails there ends the run
        before that open, at once, with the same report."""
        reason = stall_mount.why_not()
        if reason:
            self.skipTest(reason)
        for number in range(40):
            self.tree.file("f%02d.exe" % number, pe(AMD64))
        source = os.path.join(self.tree.root, "source")
        os.mkdir(source)
        with open(os.path.join(source, "s.exe"), "wb") as out:
            out.write(pe(AMD64))
        control = tempfile.mkdtemp(prefix="control-", dir=self.tree.root)
        mount = stall_mount.StallMount(source, self.tree.folder("m"), control,
                                       [("open", "/s.exe")])
        self.addCleanup(mount.unmount)

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (500, 500))

        ends = []
        for wrapper in (ONE_AT_A_TIME, None):
            written = os.path.join(self.tree.root, "stdout%d" % len(ends))
            with open(written, "wb") as stdout:
                process = start(["*.exe", "-r"], self.tree.top, stdout=stdout,
                                preexec_fn=small_files, wrapper=wrapper)
                try:
                    _, stderr = process.communicate(timeout=10)
                except subprocess.TimeoutExpired:
                    mount.release()
                    process.communicate(timeout=TIMEOUT)
                    self.fail("the run waited for the open of s.exe")
            with open(written, "rb") as stdout:
                ends.append((stdout.read(), stderr, process.returncode))
        self.assertEqual(mount.reached(), [])
        self.assertEqual(ends[1], ends[0])
        self.assertNotEqual(ends[0][2], 0, ends[0])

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



@unittest.skipIf(WINDOWS or not WITHOUT_IO_URING,
                 "only the POSIX program batches its probes")
class AsOneAtATime(TreeTest):
    """The batched program, as the suite runs it (through its ring, or on
    threads), against the one-at-a-time one, on the same tree and under the
    same limits: every outcome the same, byte for byte."""

    def both_ways(self, *arguments, **options):
        batched = self.quarvel(*arguments, **options)
        alone = self.quarvel(*arguments, wrapper=ONE_AT_A_TIME, **options)
        self.assertEqual(comparable(batched), comparable(alone),
                         "batched %r\none at a time %r" % (batched, alone))
        return batched

    LONG_AGO = 1_000_000_000

    def touched_both_ways(self, entries, *arguments, **options):
        """Runs the program both ways, each on `entries` (full paths) with
        their access times set long ago, and gives the result and the entries
        whose access time the run changed: a file read, a folder listed. The
        two ways must give the same bytes and touch the same entries."""
        touched, results = [], []
        for wrapper in (WRAPPER, ONE_AT_A_TIME):
            for entry in entries:
                os.utime(entry, (self.LONG_AGO, os.stat(entry).st_mtime))
            results.append(self.quarvel(*arguments, wrapper=wrapper, **options))
            touched.append(sorted(os.path.relpath(entry, self.tree.top) for entry in entries
                                  if os.stat(entry).st_atime != self.LONG_AGO))
        self.assertEqual(comparable(results[0]), comparable(results[1]),
                         "batched %r\none at a time %r" % tuple(results))
        self.assertEqual(touched[0], touched[1], "batched, then one at a time")
        probe = self.tree.file("atime-probe", b"x")
        os.utime(probe, (self.LONG_AGO, os.stat(probe).st_mtime))
        with open(probe, "rb") as read:
            read.read()
        if os.stat(probe).st_atime == self.LONG_AGO:
            self.skipTest("reads change no access time on this file system")
        return results[0], touched[0]

    def test_no_file_is_read_after_the_file_that_ends_the_run(self):
        """The first file, which cannot be opened, ends the run: one at a
        time before the folder pass lists anything. Batched, the walk's opens
        may run on across folders listed ahead of it, so those folders may
        have been listed, but no file in them is read."""
        refused = self.tree.file("a.exe", pe(AMD64))
        folders = [self.tree.folder(path("sub%d" % k, "inner")) for k in range(4)]
        folders += [os.path.dirname(folder) for folder in folders]
        files = [self.tree.file(path(os.path.relpath(folder, self.tree.top), "b.exe"),
                                pe(I386)) for folder in folders]
        touched, results = [], []
        with unopenable(self.tree, refused) as options:
            for wrapper in (WRAPPER, ONE_AT_A_TIME):
                for entry in folders + files:
                    os.utime(entry, (self.LONG_AGO, os.stat(entry).st_mtime))
                results.append(self.quarvel("*.exe", "-r", wrapper=wrapper, **options))
                touched.append({entry for entry in folders + files
                                if os.stat(entry).st_atime != self.LONG_AGO})
        self.assertEqual(comparable(results[0]), comparable(results[1]),
                         "batched %r\none at a time %r" % tuple(results))
        self.assertRegex(results[0].stderr, unopenable_report(refused))
        self.assertEqual(touched[1], set(), "one at a time")
        self.assertLessEqual(touched[0], set(folders), "batched")

    def test_nothing_is_read_beyond_the_first_write_that_fails(self):
        """Standard output on a full device, whose first line's end writes,
        and on a file that may not grow, whose first 128 bytes write: every
        file up to the one during whose line the write fails is read, and no
        other, either way."""
        names = ["f%02d-%s.exe" % (number, "x" * (number % 7)) for number in range(40)]
        files = [self.tree.file(name, pe(AMD64) if number % 3 else b"text")
                 for number, name in enumerate(names)]

        def no_growth():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.RLIM_INFINITY))
        outputs = {"full device": ("/dev/full", None),
                   "file that may not grow": (os.path.join(self.tree.root, "out"), no_growth)}
        for name, (target, preexec_fn) in outputs.items():
            with self.subTest(output=name), open(target, "wb") as out:
                result, touched = self.touched_both_ways(
                    files, "*.exe", stdout=out, preexec_fn=preexec_fn)
                self.assertEqual(result.code, 1, result)
                self.assertIn(b"E/A-Fehler", result.stderr)
                self.assertGreater(len(touched), 0)
                self.assertLess(len(touched), len(files) // 2)

    @unittest.skipUnless(OPENAT2, "without openat2 the open of a listed file "
                                  "goes into what is mounted over it")
    def test_a_device_mounted_over_a_listed_file_is_not_opened(self):
        """A device bound over a plain file is listed as that file: either
        way it is seen for what it is, reported "?" and never opened."""
        if not (IS_ROOT and UNSHARE and STRACE):
            self.skipTest("needs root, unshare and strace to bind a device over "
                          "a file in a mount namespace of its own")
        for name in ("a.exe", "dev.exe", "z.exe"):
            self.tree.file(name, pe(AMD64))
        runner = [UNSHARE, "-m", "--", "sh", "-c",
                  'mount --bind /dev/null "$1" || exit 97; shift; exec "$@"',
                  "sh", os.path.join(self.tree.top, "dev.exe")]
        log = os.path.join(self.tree.root, "strace.log")
        results = []
        for wrapper in (WRAPPER, ONE_AT_A_TIME):
            result = self.quarvel("*.exe", runner=runner, wrapper=wrapper, strace=[
                "-f", "-qq", "-o", log, "-e", "trace=openat,openat2"])
            if result.code == 97:
                self.skipTest("cannot bind a device here: %r" % result.stderr)
            with open(log) as trace:
                calls = trace.read()
            self.assertEqual(re.findall(r'openat2?\(\d+, "dev\.exe".*= \d+', calls), [],
                             calls)
            results.append(result)
        self.assertEqual(comparable(results[0]), comparable(results[1]))
        self.assertReportSet(results[0], [line("a.exe", "64-bit"), line("dev.exe", "?"),
                                          line("z.exe", "64-bit")])

    def test_an_overlay_whose_opens_are_made_by_kernel_workers(self):
        """A file system that may reach a server (an overlay, whose layer may
        be FUSE or NFS) has its files opened by the ring's kernel workers,
        which a run that fails can leave behind: the same bytes either way,
        a file that cannot be opened included."""
        if not (IS_ROOT and UNSHARE):
            self.skipTest("needs root and unshare to mount an overlay in a "
                          "mount namespace of its own")
        lower = self.tree.folder(path("lower", "sub"))
        for number in range(6):
            self.tree.file(path("lower", "f%d.exe" % number), pe(AMD64 if number % 2 else I386))
        self.tree.file(path("lower", "sub", "g.exe"), pe(IA64))
        refused = self.tree.file(path("lower", "sub", "h.exe"), pe(IA64))
        os.chmod(refused, 0)
        self.tree.folder("empty")
        merged = self.tree.folder("merged")
        runner = [UNSHARE, "-m", "--", "sh", "-c",
                  'mount -t overlay overlay -o "lowerdir=$1:$2" "$3" || exit 97; '
                  'shift 3; exec "$@"', "sh", os.path.dirname(lower),
                  os.path.join(self.tree.top, "empty"), merged]
        for user in (None, "nobody"):
            with self.subTest(user=user):
                result = self.both_ways(path("merged", "*.exe"), "-r", runner=runner, user=user)
                if result.code == 97:
                    self.skipTest("cannot mount an overlay here: %r" % result.stderr)
                self.assertEqual(result.code, 1 if user else 0, result)

    @unittest.skipIf(sanitized(), "the sanitizers need descriptors of their own")
    def test_every_descriptor_limit(self):
        """From the lowest limit at which the program starts to where every
        file fits: a flat folder, files three and eight folders deep,
        folders left with files waiting while the walk goes deep below their
        siblings, a deep chain walked while the files of its siblings
        are probed, a file kept while the walk goes down a chain that takes
        every descriptor, and a chain deep enough that folders listed ahead
        of the walk hold descriptors when a file's open finds none free."""
        trees = {"flat": (["a.exe", "b.exe"], 24),
                 "three deep": ([path("d1", "d2", "d3", n) for n in ("a.exe", "b.exe", "c.exe")], 24),
                 "eight deep": ([path(*(["e"] * 8), "f%02d.exe" % n) for n in range(12)], 24),
                 "left waiting": ([path("k%d" % k, *tail) for k in range(6)
                                   for tail in (["x.exe"], ["c"] * 12 + ["y.exe"])], 48),
                 "a deep chain after siblings": (
                     [path("s%d" % k, "a.exe") for k in range(3)]
                     + [path("t", *(["c"] * 20), "x%d.exe" % k) for k in range(3)]
                     + [path("t", *(["c"] * 20), "y", "z", "z.exe"),
                        path("t", *(["c"] * 20), "y", "z", "w", "w.exe")], 40),
                 "a file waiting while the walk goes down a chain": (
                     ["f.exe", path(*(["c"] * 60), "g.exe")], 68),
                 "a chain with files and a folder beside each level": (
                     [path(*(["b"] * level), name) for level in range(60)
                      for name in ("f%d.exe" % level, path("a", "g%d.exe" % level))], 80)}
        for name, (files, most) in trees.items():
            with self.subTest(tree=name):
                self.tree.remove()
                self.setUp()
                for file in files:
                    self.tree.file(file, pe(AMD64))
                for count in range(4, most):
                    with self.subTest(limit=count):
                        self.both_ways("*.exe", "-r", preexec_fn=descriptor_limit(count))

    @unittest.skipIf(sanitized(), "the sanitizers need descriptors of their own")
    def test_three_files_three_folders_deep_under_eight_descriptors(self):
        expected = []
        for name in ("a.exe", "b.exe", "c.exe"):
            self.tree.file(path("d1", "d2", "d3", name), pe(I386))
            expected.append(line(path("d1", "d2", "d3", name), "32-bit"))
        result = self.both_ways("*.exe", "-r", preexec_fn=descriptor_limit(8))
        self.assertReportSet(result, expected)

    @unittest.skipIf(WRAPPER, "the ring's own")
    @unittest.skipUnless(RING, "the program was built without a ring")
    def test_the_ring_failing_at_its_first_step(self):
        """A ring that was set up but whose every step fails: the program
        goes on one file at a time."""
        expected = []
        for number, machine in enumerate((I386, AMD64, IA64) * 4):
            name = path("s%d" % (number % 2), "f%02d.exe" % number)
            self.tree.file(name, pe(machine))
            expected.append(line(name, {I386: "32-bit", AMD64: "64-bit", IA64: "IA64"}[machine]))
        result = self.quarvel("*.exe", "-r", wrapper=[WITHOUT_IO_URING, "--at-first-step"])
        self.assertReportSet(result, expected)

    def test_files_after_the_one_that_ends_the_run_are_not_read(self):
        """Their access times stay; only the files before the one that cannot
        be opened are read. The listing's own order decides which those are."""
        for number in range(8):
            self.tree.file("f%d.exe" % number, pe(AMD64))
        order = [name for name in os.listdir(self.tree.top) if name.endswith(".exe")]
        refused = os.path.join(self.tree.top, order[2])
        long_ago = 1_000_000_000
        for name in order:
            full = os.path.join(self.tree.top, name)
            os.utime(full, (long_ago, os.stat(full).st_mtime))
        with unopenable(self.tree, refused) as options:
            result = self.both_ways("*.exe", **options)
        self.assertRegex(result.stderr, unopenable_report(refused))
        read_before = os.stat(os.path.join(self.tree.top, order[0])).st_atime
        if read_before == long_ago:
            self.skipTest("reads change no access time on this file system")
        for name in order[3:]:
            self.assertEqual(os.stat(os.path.join(self.tree.top, name)).st_atime,
                             long_ago, name)

    def test_tracefs_is_read_as_one_at_a_time(self):
        """Files of a pseudo file system that may wait for data or be
        streams (tracefs's trace_pipe): answered at once, nothing taken."""
        if not (IS_ROOT and UNSHARE):
            self.skipTest("needs root and unshare to mount tracefs in a mount "
                          "namespace of its own")
        mounted = self.tree.folder("tracing")
        runner = [UNSHARE, "-m", "--", "sh", "-c",
                  'mount -t tracefs nodev "$1" || exit 97; shift; exec "$@"',
                  "sh", mounted]
        for pattern in (path("tracing", "per_cpu", "cpu0", "*"), path("tracing", "trace_pipe")):
            with self.subTest(pattern=pattern), tracefs_to_ourselves():
                result = self.both_ways(pattern, runner=runner)
                if result.code == 97:
                    self.skipTest("cannot mount tracefs here: %r" % result.stderr)
                self.assertEqual(result.code, 0, result)
                self.assertNotEqual(result.stdout, b"", result)
                self.assertTrue(all(report.endswith(b"  ?\r\n") for report in
                                    result.stdout.splitlines(keepends=True)), result)

    def test_a_pseudo_file_mounted_over_a_listed_file(self):
        """trace_pipe bound over a plain file of a folder that stores data:
        its folder's file system is not its own, yet it is read as one at a
        time reads it, taking none of the events that wait in it. The runner
        traces into an instance of its own, which no other reader of the
        system's tracefs stops, and says on stderr when its event was taken."""
        if not (IS_ROOT and UNSHARE):
            self.skipTest("needs root and unshare to mount tracefs in a mount "
                          "namespace of its own")
        for name in ("a.exe", "pipe.exe", "z.exe"):
            self.tree.file(name, pe(AMD64))
        script = """
            t="$1" p="$2"; shift 2
            mount -t tracefs nodev "$t" || exit 97
            i="$t/instances/quarvel-$$"
            mkdir "$i" || exit 97
            if mount --bind "$i/trace_pipe" "$p" &&
               echo "MZ quarvel" > "$i/trace_marker"; then
              "$@"; code=$?
              grep -q "MZ quarvel" "$i/trace" || echo "events taken" >&2
              umount "$p"
            else
              code=97
            fi
            rmdir "$i"; exit $code"""
        runner = [UNSHARE, "-m", "--", "sh", "-c", script, "sh",
                  self.tree.folder("tracing"), os.path.join(self.tree.top, "pipe.exe")]
        with tracefs_to_ourselves():
            result = self.both_ways("*.exe", runner=runner)
        if result.code == 97:
            self.skipTest("cannot trace into a tracefs instance here: %r" % result.stderr)
        self.assertReportSet(result, [line("a.exe", "64-bit"), line("pipe.exe", "?"),
                                      line("z.exe", "64-bit")])

    @unittest.skipUnless(RING, "the program was built without a ring")
    def test_no_kernel_worker_to_be_had(self):
        """With the user's process limit reached and the names not cached,
        the ring's opens come back undone; each is then made on its own. On
        threads, none of them can be started: the files are probed one at a
        time."""
        if not (IS_ROOT and RUNUSER):
            self.skipTest("needs root and runuser to run as nobody with a "
                          "process limit, and to drop the caches")
        expected = []
        for number in range(16):
            name = path("sub", "f%02d.exe" % number)
            self.tree.file(name, pe(AMD64))
            expected.append(line(name, "64-bit"))

        def one_process():
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
        try:
            with open("/proc/sys/vm/drop_caches", "w") as drop:
                drop.write("2")
        except OSError as error:
            self.skipTest("cannot drop the caches: %s" % error)
        result = self.quarvel("*.exe", "-r", user="nobody", preexec_fn=one_process)
        self.assertReportSet(result, expected)


if __name__ == "__main__":
    unittest.main()
