"""What a run of the POSIX program did to a tree, beyond the bytes it wrote:
which folders it opened and listed, which files it opened and which it read,
watched with inotify (no root needed) on every folder of the tree.

The kernel reports an open when it has succeeded (IN_OPEN), a read or a
folder's listing (getdents) when it has returned something (IN_ACCESS), and
marks either with IN_ISDIR when its object is a folder. It does so whichever
way the call came, a system call of its own or a step of an io_uring, and
for a FUSE mount's files as for any other: the events come from the kernel's
own file layer, not from the file system. It reports no read of a device or
a FIFO, though (their opens it does): what such a read takes a test must
see otherwise. A watch names the folder it is on;
an event on something in it names that too. Nothing else may use the tree
while it is watched, for inotify does not say whose call it was.
"""

import ctypes
import ctypes.util
import os
import select
import struct
import subprocess

from harness import Result, start

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
IN_ACCESS, IN_OPEN, IN_ISDIR, IN_Q_OVERFLOW = 0x1, 0x20, 0x40000000, 0x4000
IN_NONBLOCK, IN_CLOEXEC = 0o4000, 0o2000000
_EVENT = struct.Struct("iIII")


class Effects:
    """Paths relative to the watched top, "" the top itself."""

    def __init__(self):
        self.folders_opened, self.listed = set(), set()
        self.opened, self.read = set(), set()

    def __repr__(self):
        return ("folders opened %s\nlisted %s\nfiles opened %s\nread %s"
                % tuple(sorted(s) for s in (self.folders_opened, self.listed,
                                            self.opened, self.read)))


class Watcher:
    """inotify watches on `top` and every folder below it, taken when made:
    give it the tree as the run will find it. `unlisted` names folders
    (relative) that are watched but not looked into: one whose listing
    stalls, say. What looking into the others does is not counted."""

    def __init__(self, top, unlisted=()):
        self.top = top
        self.fd = _libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        waiting = [""]
        while waiting:
            relative = waiting.pop()
            waiting += self._watch(relative, unlisted)
            # Looking into a deep tree makes more events than the queue holds.
            self.effects()

    def _watch(self, relative, unlisted):
        """Watches a folder and gives its subfolders."""
        full = os.path.join(self.top, relative)
        wd = _libc.inotify_add_watch(self.fd, os.fsencode(full), IN_OPEN | IN_ACCESS)
        if wd < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch", full)
        self.folders[wd] = relative
        if relative in unlisted:
            return []
        with os.scandir(full) as entries:
            return [os.path.join(relative, entry.name) for entry in entries
                    if entry.is_dir(follow_symlinks=False)]

    def close(self):
        os.close(self.fd)

    def effects(self):
        """What happened since the watches were taken (or last asked)."""
        effects = Effects()
        while select.select([self.fd], [], [], 0)[0]:
            data = os.read(self.fd, 1 << 16)
            at = 0
            while at < len(data):
                wd, mask, _, size = _EVENT.unpack_from(data, at)
                name = data[at + _EVENT.size:at + _EVENT.size + size].rstrip(b"\0")
                at += _EVENT.size + size
                if mask & IN_Q_OVERFLOW:
                    raise RuntimeError("inotify's queue overflowed")
                self._record(effects, mask, os.path.join(self.folders[wd],
                                                         os.fsdecode(name)))
        return effects

    @staticmethod
    def _record(effects, mask, relative):
        relative = os.path.normpath(relative) if relative else ""
        relative = "" if relative == "." else relative
        folder = bool(mask & IN_ISDIR)
        if mask & IN_OPEN:
            (effects.folders_opened if folder else effects.opened).add(relative)
        if mask & IN_ACCESS:
            (effects.listed if folder else effects.read).add(relative)


class Stalled(Exception):
    """The run did not end within its time: it waited on something."""


def _end(process, on_stall):
    process.kill()
    if on_stall:
        on_stall()
    process.communicate(timeout=60)


def watched_run(top, arguments, cwd, timeout=20, unlisted=(), during=None,
                on_stall=None, **options):
    """Runs the program as harness.start does, with `top` watched, and gives
    its Result and its Effects; `during(process)` is called once it has
    started. A run that has not ended after `timeout` seconds is killed and
    raises Stalled. A process that waits on a FUSE request the file system
    has taken can be killed but does not end before it is answered: so
    `on_stall()`, which answers whatever the run may wait on, comes after the
    kill, and no run outlives its test."""
    watcher = Watcher(top, unlisted)
    try:
        process = start(arguments, cwd, **options)
        try:
            if during:
                during(process)
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            _end(process, on_stall)
            raise Stalled("still running after %d s" % timeout) from None
        except BaseException:
            _end(process, on_stall)
            raise
        return Result(stdout, stderr, process.returncode), watcher.effects()
    finally:
        watcher.close()
