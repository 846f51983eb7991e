"""Runs a built quarvel program on fixtures it makes, and compares bytes.

The program is named by the environment that CTest sets: QUARVEL_PROGRAM,
QUARVEL_PLATFORM ("posix" or "win32") and, for a Windows program,
QUARVEL_EMULATOR (the Wine runner with its arguments) and QUARVEL_WIN_HELPER
(the small Windows program that starts processes with an exact command line,
holds files open, and tells the system's message texts). QUARVEL_WRAPPER,
where set, is the command the POSIX program runs under: the seccomp helper
that refuses it an io_uring, so that it batches its probes on threads, or
with --no-threads threads too, so that it probes one file at a time.
QUARVEL_WITHOUT_IO_URING names that helper whichever way the suite runs, for
a test that compares the ways itself (DIRECT, ONE_AT_A_TIME);
QUARVEL_RUN_ONCE lists the classes that the run under the wrapper skips.
"""

import atexit
import contextlib
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PLATFORM = os.environ.get("QUARVEL_PLATFORM", "posix")
WINDOWS = PLATFORM == "win32"
PROGRAM = os.environ["QUARVEL_PROGRAM"]
EMULATOR = os.environ.get("QUARVEL_EMULATOR", "").split()
WRAPPER = os.environ.get("QUARVEL_WRAPPER", "").split()
WITHOUT_IO_URING = os.environ.get("QUARVEL_WITHOUT_IO_URING", "")
# Whether the program batches at all, whether it has a ring to batch
# through, and whether it opens a listed file with openat2, which keeps the
# open on its folder's file system.
BATCH = bool(os.environ.get("QUARVEL_BATCH"))
RING = bool(os.environ.get("QUARVEL_RING"))
OPENAT2 = bool(os.environ.get("QUARVEL_OPENAT2"))
# The wrappers of the ways a test compares itself, beside the program as
# built ([]): the ring refused, which leaves the batch on threads (the
# program as built, where it has no ring), and threads refused as well,
# which leaves one file at a time.
DIRECT = [WITHOUT_IO_URING] if WITHOUT_IO_URING else []
ONE_AT_A_TIME = [WITHOUT_IO_URING, "--no-threads"] if WITHOUT_IO_URING else []
# The classes ("file.Class") that this run of the suite leaves to the one as
# built: those the run under its wrapper would only repeat.
RUN_ONCE = set(filter(None, os.environ.get("QUARVEL_RUN_ONCE", "").split(",")))
WIN_HELPER = os.environ.get("QUARVEL_WIN_HELPER", "")
STRACE = shutil.which("strace")
RUNUSER = shutil.which("runuser")
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
SEP = "\\" if WINDOWS else "/"
EXE = ".exe" if WINDOWS else ""
MODULE = "quarvel" + EXE
# What a write to a pipe whose reader has gone fails with: 232 on Windows and
# for the POSIX program's EPIPE, 233 under Wine.
READER_GONE_CODES = (232, 233) if WINDOWS else (232,)
TIMEOUT = 180

USAGE = (
    b"quarvel 1.0.0\r\n"
    b"\r\n"
    b"Detect whether a Windows executable (.exe/.dll) is 32/64 bit.\r\n"
    b"\r\n"
    b"Usage:         quarvel <filespec> [options]\r\n"
    b"\r\n"
    b"filespec       File(s) to examine, may contain wildcards\r\n"
    b"\r\n"
    b"Options:\r\n"
    b"  /r  or  -r   Recurse subdirectories\r\n"
)

I386, AMD64, IA64, ARM64 = 0x014C, 0x8664, 0x0200, 0xAA64


def sanitized():
    """Whether the program carries AddressSanitizer, whose frames are larger
    and whose shadow memory takes terabytes of address space."""
    with open(PROGRAM, "rb") as program:
        return b"__asan_init" in program.read()


def pe(machine, size=0x80):
    """A PE header for `machine`: "MZ", e_lfanew 0x40, "PE\\0\\0", Machine."""
    header = bytearray(size)
    header[0:2] = b"MZ"
    header[0x3C:0x40] = (0x40).to_bytes(4, "little")
    header[0x40:0x44] = b"PE\0\0"
    header[0x44:0x46] = machine.to_bytes(2, "little")
    return bytes(header)


def path(*parts):
    """A path as the program reports it: parts joined by the delimiter."""
    return SEP.join(parts)


def line(reported_path, label):
    return reported_path.encode() + b"  " + label.encode() + b"\r\n"


def lines(output):
    """The report lines of `output`, each with its line end."""
    return [piece + b"\r\n" for piece in output.split(b"\r\n")[:-1]]


def environment(extra=None):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.update(extra or {})
    return env


def windows_path(unix_path):
    """The name Wine gives a Unix path: drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def make_chain(top, name, depth, file_name=None, content=b""):
    """`depth` nested folders called `name` below `top`, made relative to
    open folders so that the whole path may be longer than the system
    allows; a file `file_name` in every folder when given."""
    folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(depth + 1):
            if file_name is not None:
                fd = os.open(file_name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
                os.write(fd, content)
                os.close(fd)
            if level == depth:
                break
            os.mkdir(name, dir_fd=folder)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
    finally:
        os.close(folder)


def remove_chain(top, name):
    """Removes a chain that make_chain built, innermost first, going down to
    its bottom and back up through "..", with two folders open at a time:
    rmtree cannot take paths past the system's limit, nor so many levels."""
    folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        depth = 0
        while True:
            try:
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            except FileNotFoundError:
                break
            os.close(folder)
            folder, depth = inner, depth + 1
        for _ in range(depth):
            for entry in os.listdir(folder):
                os.unlink(entry, dir_fd=folder)
            parent = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = parent
            os.rmdir(name, dir_fd=folder)
    finally:
        os.close(folder)


class Result:
    def __init__(self, stdout, stderr, code):
        self.stdout, self.stderr, self.code = stdout, stderr, code

    def __repr__(self):
        return "exit %r\nstdout %r\nstderr %r" % (self.code, self.stdout, self.stderr)


def _reachable(executable, copies={}):
    """POSIX: a copy of `executable` that every user may run, whatever the
    permissions of the build folder and the folders above it; made once a
    test run, in a folder of its own that goes with the run."""
    if executable not in copies:
        if not copies:
            folder = tempfile.mkdtemp(prefix="quarvel-e2e-programs-")
            os.chmod(folder, 0o755)
            atexit.register(shutil.rmtree, folder, ignore_errors=True)
            copies[None] = folder
        copy = os.path.join(copies[None], "%d" % len(copies), os.path.basename(executable))
        os.mkdir(os.path.dirname(copy))
        os.chmod(os.path.dirname(copy), 0o755)
        shutil.copy(executable, copy)
        os.chmod(copy, 0o755)
        copies[executable] = copy
    return copies[executable]


def copy_of_program(tree, name=MODULE):
    """A copy of the program of its own, named `name`, beside the tree: for a
    test that renames, removes or replaces the program's file."""
    program = os.path.join(tree.root, name)
    shutil.copy(PROGRAM, program)
    return program


def _then(first, second):
    if first is None or second is None:
        return first or second

    def both():
        first()
        second()
    return both


def _command_line_file(cwd, command_line):
    command_file = os.path.join(cwd, "..", "command-line.txt")
    with open(command_file, "w", encoding="utf-8") as out:
        out.write(command_line)
    return command_file


def start(arguments, cwd, program=None, user=None, runner=(), strace=(),
          exact=None, no_stdout=False, stdout=subprocess.PIPE,
          stderr=subprocess.PIPE, preexec_fn=None, env=None, wrapper=None):
    """Starts the program with `arguments` in `cwd`, standard input empty,
    and gives its process.

    `program`: another file of the program; by default the one built, on
    POSIX as a copy that every user may run. `user`: the user to run it as
    (the test is skipped without root and runuser). `runner`: a command the
    whole goes under (a namespace of its own, say), before the user is
    changed. `strace`: strace's options, the trace covering the program.
    `exact`: Windows, the whole command line, passed as it stands through
    the launcher (arguments are then left out). `no_stdout`: the program
    starts with no valid standard output. `wrapper`: the command the program
    runs under instead of the suite's QUARVEL_WRAPPER ([] for none)."""
    program = program or (PROGRAM if WINDOWS else _reachable(PROGRAM))
    wrapper = WRAPPER if wrapper is None else wrapper
    wrapper = [_reachable(wrapper[0])] + wrapper[1:] if wrapper else []
    command = list(runner)
    if user is not None:
        if not (IS_ROOT and RUNUSER):
            raise unittest.SkipTest("needs root and runuser to run as %s" % user)
        command += [RUNUSER, "-u", user, "--"]
    if strace:
        command += [STRACE] + list(strace)
    if WINDOWS and (exact is not None or no_stdout):
        if exact is None:
            exact = " ".join(["q"] + list(arguments))
        command += EMULATOR + [WIN_HELPER, "launch", windows_path(program),
                               windows_path(_command_line_file(cwd, exact))]
        if no_stdout:
            command.append("null-stdout")
    else:
        command += wrapper + EMULATOR + [program] + list(arguments)
        if no_stdout:
            stdout, preexec_fn = None, _then(lambda: os.close(1), preexec_fn)
    return subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=stdout, stderr=stderr, preexec_fn=preexec_fn,
                            env=environment(env))


def finish(process):
    """Waits for `process` to end and gives what it wrote."""
    stdout, stderr = process.communicate(timeout=TIMEOUT)
    return Result(stdout, stderr, process.returncode)


def run(arguments, cwd, **options):
    """Runs the program to its end, as `start` starts it."""
    return finish(start(arguments, cwd, **options))


def run_windows_helper(arguments, cwd, stdout=subprocess.PIPE):
    completed = subprocess.run(
        EMULATOR + [WIN_HELPER] + list(arguments), cwd=cwd,
        stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
        env=environment(), timeout=TIMEOUT)
    return Result(completed.stdout, completed.stderr, completed.returncode)


def wait_until(ready, process, what, timeout=120):
    """Waits until `ready()` is true, which `process` makes so; raises when
    the process ends first or it takes longer than `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not ready():
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            raise RuntimeError(what)
        time.sleep(0.01)


def system_message(code):
    """Windows only: the system's text for error `code`, as the program trims it."""
    text = run_windows_helper(["message", str(code)], ".").stdout.decode("utf-8")
    return text.rstrip(". \t\r\n")


def failure_report(class_name, message, module=MODULE):
    """The report pattern: any address, `message` (bytes) and its full stop."""
    dot = b"" if message.endswith(b".") or not message else b"."
    return re.compile(
        re.escape(("Exception %s in Modul %s bei " % (class_name, module)).encode())
        + rb"[0-9A-F]{8}" + re.escape(b".\r\n" + message + dot + b"\r\n\r\n") + rb"\Z")


class Tree:
    """A fresh folder for one test, removed afterwards. The program runs in
    its "top" subfolder, so that a file beside it can hold a command line."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quarvel-e2e-")
        os.chmod(self.root, 0o755)
        self.top = os.path.join(self.root, "top")
        os.mkdir(self.top)

    def remove(self):
        for folder, subfolders, _ in os.walk(self.root):
            for name in subfolders:
                try:
                    os.chmod(os.path.join(folder, name), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.root, ignore_errors=True)

    def _full(self, relative):
        """`relative` may be written with the program's delimiter."""
        return os.path.join(self.top, relative.replace(SEP, "/"))

    def file(self, relative, content=b""):
        full = self._full(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(content)
        return full

    def folder(self, relative):
        full = self._full(relative)
        os.makedirs(full, exist_ok=True)
        return full

    def hidden_file(self, name, content=b""):
        """A file the system calls hidden, named after `name`; gives the
        name it got: on Windows `name` with the hidden attribute, on POSIX
        "." + `name`."""
        hidden = name if WINDOWS else "." + name
        self.file(hidden, content)
        self._mark(hidden, 0x2)
        return hidden

    def hidden_folder(self, name):
        """The same for a folder."""
        hidden = name if WINDOWS else "." + name
        self.folder(hidden)
        self._mark(hidden, 0x2)
        return hidden

    def mark_system(self, relative):
        """Windows: gives `relative` the system attribute."""
        self._mark(relative, 0x4)

    def _mark(self, relative, attributes):
        """Windows: sets DOS attributes the way Wine stores them."""
        if WINDOWS:
            os.setxattr(self._full(relative), "user.DOSATTRIB", b"0x%x" % attributes)


def absolute(unix_path):
    """`unix_path` as the program names it: under Wine drive Z: is the Unix
    root."""
    return windows_path(unix_path) if WINDOWS else unix_path


class TreeTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if "%s.%s" % (cls.__module__, cls.__name__) in RUN_ONCE:
            raise unittest.SkipTest("runs once, as built: this run would repeat it")

    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.remove)

    def quarvel(self, *arguments, **options):
        return run(arguments, self.tree.top, **options)

    def assertRun(self, result, stdout, code, stderr=b""):
        """`stdout` None: standard output was not captured."""
        self.assertEqual((result.stdout, result.stderr, result.code),
                         (stdout, stderr, code), result)

    def assertReportSet(self, result, expected_lines):
        """Exit 0, nothing on stderr, and these lines in any order."""
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        self.assertEqual(sorted(lines(result.stdout)), sorted(expected_lines), result)
        self.assertTrue(result.stdout == b"" or result.stdout.endswith(b"\r\n"), result)


class FileHolder:
    """Another process holds `file` open until `close`: sharing nothing, or,
    with `writing`, open for writing and sharing reading only (and on POSIX
    with both kinds of lock on it as well). Sharing nothing is the Windows
    program's affair: no POSIX open can be refused that way."""

    WRITER = (
        "import fcntl, os, sys, time\n"
        "f = open(sys.argv[1], 'r+b')\n"
        "fcntl.lockf(f, fcntl.LOCK_EX)\n"
        "fcntl.flock(f, fcntl.LOCK_EX)\n"
        "open(sys.argv[2], 'w').close()\n"
        "while not os.path.exists(sys.argv[3]): time.sleep(0.02)\n")

    def __init__(self, tree, file, writing=False):
        marker = os.path.join(tree.root, "held-%s" % os.path.basename(file))
        self.ready, self.release = marker + ".ready", marker + ".release"
        if WINDOWS:
            command = EMULATOR + [WIN_HELPER, "hold-shared" if writing else "hold",
                                  windows_path(file), windows_path(self.ready),
                                  windows_path(self.release)]
        else:
            command = [sys.executable, "-c", self.WRITER, file, self.ready, self.release]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        env=environment())
        wait_until(lambda: os.path.exists(self.ready), self.process,
                   "the holder did not open the file")

    def close(self):
        open(self.release, "w").close()
        self.process.wait(timeout=TIMEOUT)


@contextlib.contextmanager
def unopenable(tree, file):
    """Makes `file` exist but not open for the program, and gives the options
    of the run that meets it so: on Windows another process holds it sharing
    nothing; on POSIX it may not be read, by a program run as nobody."""
    if WINDOWS:
        holder = FileHolder(tree, file)
        try:
            yield {}
        finally:
            holder.close()
    else:
        os.chmod(file, 0)
        yield {"user": "nobody"}


def unopenable_report(file):
    """The failure report of a run ended by `file`, made unopenable by
    `unopenable`: the file's full path and the system's text for that
    failure, in the code pages the program writes them in."""
    if WINDOWS:
        full = windows_path(file).encode("cp1252")
        text = system_message(32).encode("cp437")
        return failure_report("EFOpenError",
                              b"Datei " + full + b" kann nicht ge\x94ffnet werden. " + text)
    text = os.strerror(errno.EACCES).encode()
    return failure_report("EFOpenError", b"Datei " + file.encode()
                          + " kann nicht geöffnet werden. ".encode() + text)


def joined_calls(trace):
    """strace's lines, each call whole: a call that another thread's
    interrupts is written in two lines, its start "<unfinished ...>" and
    its end "<... NAME resumed>"."""
    started = {}
    for entry in trace:
        thread = entry.split(" ", 1)[0]
        if entry.rstrip().endswith("<unfinished ...>"):
            started[thread] = entry.rstrip()[:-len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$", entry)
        if resumed and resumed.group(1) in started:
            yield started.pop(resumed.group(1)) + resumed.group(2)
            continue
        yield entry
