"""Runs a built quarvel program on fixtures it makes, and compares bytes.

The program is named by the environment that CTest sets: QUARVEL_PROGRAM,
QUARVEL_PLATFORM ("posix" or "win32") and, for a Windows program,
QUARVEL_EMULATOR (the Wine runner with its arguments) and QUARVEL_WIN_HELPER
(the small Windows program that starts processes with an exact command line,
holds files open, and tells the system's message texts). QUARVEL_WRAPPER,
where set, is a program the POSIX program runs under: one that refuses it an
io_uring, so that it probes one file at a time.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

PLATFORM = os.environ.get("QUARVEL_PLATFORM", "posix")
WINDOWS = PLATFORM == "win32"
PROGRAM = os.environ["QUARVEL_PROGRAM"]
EMULATOR = os.environ.get("QUARVEL_EMULATOR", "").split()
WRAPPER = os.environ.get("QUARVEL_WRAPPER", "").split()
WIN_HELPER = os.environ.get("QUARVEL_WIN_HELPER", "")
SEP = "\\" if WINDOWS else "/"
MODULE = "quarvel.exe" if WINDOWS else "quarvel"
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


class Result:
    def __init__(self, stdout, stderr, code):
        self.stdout, self.stderr, self.code = stdout, stderr, code

    def __repr__(self):
        return "exit %r\nstdout %r\nstderr %r" % (self.code, self.stdout, self.stderr)


def run(arguments, cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=None, env=None, program=PROGRAM, runner=(), strace=()):
    """Runs the program with `arguments` in `cwd`; standard input is empty.
    `runner` goes before the program and its emulator (another user), and
    `strace` before the program itself."""
    completed = subprocess.run(
        list(runner) + list(strace) + WRAPPER + EMULATOR + [program] + list(arguments),
        cwd=cwd, stdin=subprocess.DEVNULL,
        stdout=stdout, stderr=stderr, preexec_fn=preexec_fn,
        env=environment(env), timeout=TIMEOUT)
    return Result(completed.stdout, completed.stderr, completed.returncode)


def copy_of_program(tree):
    """The program beside the tree, where another user may run it whatever
    the permissions of the build folder and the folders above it."""
    program = os.path.join(tree.root, os.path.basename(PROGRAM))
    shutil.copy(PROGRAM, program)
    return program


def run_windows_helper(arguments, cwd, stdout=subprocess.PIPE):
    completed = subprocess.run(
        EMULATOR + [WIN_HELPER] + list(arguments), cwd=cwd,
        stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
        env=environment(), timeout=TIMEOUT)
    return Result(completed.stdout, completed.stderr, completed.returncode)


def run_exact(command_line, cwd, null_stdout=False):
    """Windows only: runs the program with exactly `command_line`."""
    command_file = os.path.join(cwd, "..", "command-line.txt")
    with open(command_file, "w", encoding="utf-8") as out:
        out.write(command_line)
    arguments = ["launch", windows_path(PROGRAM), windows_path(command_file)]
    if null_stdout:
        arguments.append("null-stdout")
    return run_windows_helper(arguments, cwd)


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

    def hidden_name(self, name):
        """The name under which a folder or file counts as hidden: on Windows
        the hidden attribute is set on `name` itself (see hide)."""
        return name if WINDOWS else "." + name

    def hide(self, relative, attributes=0x2):
        """Windows: sets DOS attributes the way Wine stores them."""
        os.setxattr(self._full(relative), "user.DOSATTRIB",
                    b"0x%x" % attributes)


class TreeTest(unittest.TestCase):
    maxDiff = None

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
    """Windows only: another process holds `file` open, sharing nothing."""

    def __init__(self, tree, file):
        self.ready = os.path.join(tree.root, "held")
        self.release = os.path.join(tree.root, "release")
        self.process = subprocess.Popen(
            EMULATOR + [WIN_HELPER, "hold", windows_path(file),
                        windows_path(self.ready), windows_path(self.release)],
            stdin=subprocess.DEVNULL, env=environment())
        deadline = time.monotonic() + 120
        while not os.path.exists(self.ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the holder did not open the file")
            time.sleep(0.05)

    def close(self):
        open(self.release, "w").close()
        self.process.wait(timeout=TIMEOUT)
