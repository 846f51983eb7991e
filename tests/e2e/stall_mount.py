"""A folder served through stall_fs (stall_fs.cc), a FUSE file system that
leaves chosen requests unanswered: a folder's opendir, a file's open or its
reads. QUARVEL_STALL_FS names the built file system; it is built where
libfuse3 is found."""

import os
import shutil
import subprocess
import time

from harness import IS_ROOT

STALL_FS = os.environ.get("QUARVEL_STALL_FS", "")
FUSERMOUNT = shutil.which("fusermount3")
MOUNT, UMOUNT = shutil.which("mount"), shutil.which("umount")


def why_not():
    """Why no stall_fs can be mounted here, or None."""
    if not STALL_FS:
        return "stall_fs was not built (no libfuse3)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not IS_ROOT:
        return "needs root to mount a FUSE file system that nobody may use"
    if not FUSERMOUNT:
        return "no fusermount3"
    return None


class StallMount:
    """`source` served at `mountpoint` (an empty folder), with `stalls`, pairs
    of "opendir", "open" or "read" and a path below the mount's root ("/s"),
    left unanswered until `release`; `control` is a folder of the test's,
    outside the watched tree. Every user may use the mount, and the system
    checks the permissions of its files as they are in `source`."""

    def __init__(self, source, mountpoint, control, stalls=()):
        self.mountpoint, self.control = mountpoint, control
        command = [STALL_FS, source, control]
        for kind, where in stalls:
            command += ["--" + kind, where]
        command += [mountpoint, "-f", "-o",
                    "allow_other,default_permissions,max_threads=8,fsname=stall_fs"]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.ismount(mountpoint):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.process.kill()
                raise RuntimeError("stall_fs did not mount: %r"
                                   % self.process.communicate()[1])
            time.sleep(0.01)
        # The connection's number, under which the system can abort it.
        self.connection = os.minor(os.stat(mountpoint).st_dev)

    def reached(self):
        """The stalled requests the file system has been asked, as
        "kind /path" strings."""
        try:
            with open(os.path.join(self.control, "reached")) as reached:
                return reached.read().splitlines()
        except FileNotFoundError:
            return []

    def release(self):
        """Answers every stalled request, and those to come."""
        open(os.path.join(self.control, "release"), "w").close()

    def unmount(self):
        """Releases, unmounts and ends the file system. A request that still
        hangs (a process that holds the mount) is aborted, and the mount
        taken off lazily."""
        self.release()
        deadline = time.monotonic() + 10
        while subprocess.run([FUSERMOUNT, "-u", "-q", self.mountpoint],
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                self._abort()
                break
            time.sleep(0.1)
        try:
            self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self._abort()
            self.process.kill()
            self.process.communicate()

    def _abort(self):
        connections = "/sys/fs/fuse/connections"
        if not os.path.exists(os.path.join(connections, str(self.connection))):
            subprocess.run([MOUNT, "-t", "fusectl", "fusectl", connections],
                           stderr=subprocess.DEVNULL)
        try:
            with open(os.path.join(connections, str(self.connection), "abort"), "w") as abort:
                abort.write("1")
        except OSError:
            pass
        subprocess.run([UMOUNT, "-l", self.mountpoint], stderr=subprocess.DEVNULL)
