"""Folders that the file system marks hidden or system are not entered, and
files are reported whatever their marks: the Windows programs see the marks
in every listing, the POSIX program asks each folder it would enter, so
that the same tree gives the same lines.

The Wine tree is checked in both suites against the same lines: under Wine
by the Windows program, which Wine gives the marks it keeps in user.DOSATTRIB,
and by the POSIX program, which reads them there itself. Samba's forms and an
NTFS volume are the POSIX program's alone (Wine reads Wine's text only, and
mounts no volume).
"""

import errno
import os
import shutil
import subprocess
import sys
import unittest

from harness import (AMD64, I386, IS_ROOT, SEP, TIMEOUT, WINDOWS, TreeTest,
                     line, lines, path, pe)

UNSHARE = shutil.which("unshare")
MKNTFS = shutil.which("mkntfs") or shutil.which("mkntfs", path="/usr/sbin:/sbin")
NTFS_3G = shutil.which("ntfs-3g")

HIDDEN, SYSTEM, DIRECTORY, ARCHIVE = 0x2, 0x4, 0x10, 0x20


def folder_of(report_line):
    return report_line.rsplit(b"  ", 1)[0].rpartition(SEP.encode())[0]


def walk_order_faults(report_lines):
    """Where `report_lines` break the walk's order, whatever order each
    folder lists its entries in: a folder's files come in one run, before
    anything below that folder."""
    faults = []
    seen_below = set()
    last_folder = None
    done = set()
    for report_line in report_lines:
        folder = folder_of(report_line)
        if folder != last_folder:
            if folder in done:
                faults.append(b"files of %s not in one run" % folder)
            if last_folder is not None:
                done.add(last_folder)
            last_folder = folder
        if folder in seen_below:
            faults.append(b"%s after a folder below it" % report_line)
        parent = folder
        while parent:
            parent = parent.rpartition(SEP.encode())[0]
            seen_below.add(parent)
    return faults


class MarksTest(TreeTest):
    """The test folder's own file system keeps user xattrs, or the test is
    skipped."""

    def setUp(self):
        super().setUp()
        try:
            os.setxattr(self.tree.top, "user.DOSATTRIB", b"0x0")
            os.removexattr(self.tree.top, "user.DOSATTRIB")
        except OSError as error:
            if error.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
                self.skipTest("the test folder's file system keeps no user xattrs")
            raise

    def mark(self, relative, value):
        """A folder, made, with `value` as its user.DOSATTRIB."""
        os.setxattr(self.tree.folder(relative), "user.DOSATTRIB", value)
        return relative

    def assertWalk(self, result, expected, either=()):
        """Exit 0, nothing on stderr, the walk's order, and the lines of
        `expected`; those of `either` all there or none."""
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        got = lines(result.stdout)
        self.assertEqual(walk_order_faults(got), [], result)
        optional = [report for report in got if report in either]
        if optional:
            self.assertEqual(sorted(optional), sorted(either), result)
        rest = [report for report in got if report not in either]
        self.assertEqual(sorted(rest), sorted(expected), result)


class WineMarks(MarksTest):
    def test_marked_folders_are_not_entered_as_under_wine(self):
        t = self.tree
        t.file("a.exe", pe(I386))
        os.setxattr(t.file("h.exe", pe(AMD64)), "user.DOSATTRIB", b"0x6")
        entered = []
        for folder, value in (("hidden", b"0x2"), ("system", b"0x4\0"),
                              ("both", b"0x6"), ("hidden dir", b"0x12\0"),
                              (path("plain", "inner"), b"0x2")):
            t.file(path(self.mark(folder, value), "x.exe"), pe(AMD64))
        # Marks without the hidden or system bit, or no value Wine reads.
        for folder, value in (("archive", b"0x20"), ("read only", b"0x1\0"),
                              ("not hex", b"0x2z"), ("upper x", b"0X2"),
                              ("bare", b"0x"), ("empty", b"")):
            t.file(path(self.mark(folder, value), "x.exe"), pe(I386))
            entered.append(line(path(folder, "x.exe"), "32-bit"))
        t.file(path("plain", "p.exe"), pe(I386))
        t.file(path("plain", "deeper", "d.exe"), pe(I386))
        t.file(path(".dot", "x.exe"), pe(I386))
        os.symlink("plain", os.path.join(t.top, "to plain"))
        os.symlink(".dot", os.path.join(t.top, "to dot"))
        # A link has attributes of its own, which a Linux link cannot hold:
        # Windows enters it, Wine gives it its target's.
        os.symlink("both", os.path.join(t.top, "to both"))
        plain = [line(path(name, "p.exe"), "32-bit") for name in ("plain", "to plain")]
        deeper = [line(path(name, "deeper", "d.exe"), "32-bit")
                  for name in ("plain", "to plain")]
        to_both = [line(path("to both", "x.exe"), "64-bit")]
        expected = ([line("a.exe", "32-bit"), line("h.exe", "64-bit"),
                     line(path("to dot", "x.exe"), "32-bit")]
                    + entered + plain + deeper)
        if WINDOWS:
            self.assertWalk(self.quarvel("*.exe", "-r"), expected, either=to_both)
        else:
            self.assertWalk(self.quarvel("*.exe", "-r"), expected + to_both)

    def test_marks_are_not_asked_without_recursion_or_of_the_top_folder(self):
        t = self.tree
        self.mark("hidden", b"0x2")
        t.file(path("hidden", "x.exe"), pe(I386))
        t.file(path("hidden", "inner", "y.exe"), pe(I386))
        self.assertWalk(self.quarvel(path("hidden", "*.exe")),
                        [line(path("hidden", "x.exe"), "32-bit")])
        self.assertWalk(self.quarvel(path("hidden", "*.exe"), "-r"),
                        [line(path("hidden", "x.exe"), "32-bit"),
                         line(path("hidden", "inner", "y.exe"), "32-bit")])


def samba_blob(version, valid, word, size=28):
    """Samba 4.11 and later: an empty text and its NUL, a pad byte, the
    version, the flags of the valid fields, the word, then times."""
    blob = bytearray(size)
    blob[2:4] = version.to_bytes(2, "little")
    blob[4:8] = valid.to_bytes(4, "little")
    blob[8:12] = word.to_bytes(4, "little")
    return bytes(blob)


@unittest.skipIf(WINDOWS, "Wine reads none of Samba's blobs")
class SambaMarks(MarksTest):
    def test_samba_forms_mark_folders(self):
        t = self.tree
        old = bytearray(b"0x16\0\0" + (3).to_bytes(2, "little")) + bytes(40)
        marked = {"samba 3.x": bytes(old),
                  "samba v4": samba_blob(4, 0x1, HIDDEN | DIRECTORY),
                  "samba v5": samba_blob(5, 0x11, SYSTEM, size=20),
                  "samba v3": samba_blob(3, 0x3f, HIDDEN, size=48)}
        unmarked = {"word not valid": samba_blob(4, 0x10, HIDDEN),
                    "unknown version": samba_blob(9, 0x1, HIDDEN),
                    "cut short": samba_blob(4, 0x1, HIDDEN)[:11],
                    "oversized": samba_blob(4, 0x1, HIDDEN, size=200),
                    "archive only": samba_blob(4, 0x1, ARCHIVE | DIRECTORY)}
        for folder, value in list(marked.items()) + list(unmarked.items()):
            t.file(path(self.mark(folder, value), "x.exe"), pe(I386))
        self.assertWalk(self.quarvel("*.exe", "-r"),
                        [line(path(folder, "x.exe"), "32-bit") for folder in unmarked])


# Mounts the image $1 on $2 through ntfs-3g in a mount namespace of its own,
# runs the rest of the command line there and unmounts, which ends the
# file system's process.
NTFS_MOUNTED = ('image=$1 at=$2; shift 2; '
                'ntfs-3g "$image" "$at" </dev/null >/dev/null 2>&1 || exit 97; '
                '"$@"; code=$?; umount "$at"; exit $code')

# Builds the volume's tree below the folder argv[1], marking folders and
# links through system.ntfs_attrib_be, which holds the attribute word
# big-endian. A link made through ntfs-3g is a file with the system bit.
NTFS_TREE = r'''
import os, sys
root = sys.argv[1]
def full(relative): return os.path.join(root, relative)
def write(relative, data):
    os.makedirs(os.path.dirname(full(relative)), exist_ok=True)
    with open(full(relative), "wb") as out: out.write(data)
def attributes(relative, word):
    os.setxattr(full(relative), "system.ntfs_attrib_be", word.to_bytes(4, "big"),
                follow_symlinks=False)
mz = bytes.fromhex(sys.argv[2])
for folder in ("System Volume Information", "$Recycle.Bin", "ProgramData",
               "Recovery", "Users/Default/AppData/Local", "Users/alice/AppData",
               "Users/alice/Desktop", "Users/Public", "Windows/System32",
               "Program Files/Tool"):
    os.makedirs(full(folder), exist_ok=True)
for relative in ("System Volume Information/tracking.exe", "$Recycle.Bin/old.exe",
                 "ProgramData/setup.exe", "Recovery/re.exe",
                 "Users/Default/AppData/Local/d.exe", "Users/Default/ntuser.dll",
                 "Users/alice/AppData/a.exe", "Users/alice/Desktop/game.exe",
                 "Users/Public/shared.dll", "Windows/explorer.exe",
                 "Windows/System32/kernel32.dll", "Program Files/Tool/tool.exe",
                 "boot.exe", "pagefile.sys"):
    write(relative, mz)
os.symlink("Users", full("Documents and Settings"))
os.symlink("Public", full("Users/All Users"))
for relative, word in (("System Volume Information", 0x16), ("$Recycle.Bin", 0x16),
                       ("ProgramData", 0x12), ("Recovery", 0x12),
                       ("Users/Default", 0x12), ("Users/Default/AppData", 0x12),
                       ("Users/alice/AppData", 0x12), ("boot.exe", 0x27),
                       ("Documents and Settings", 0x416),
                       ("Users/All Users", 0x416)):
    attributes(relative, word)
'''


@unittest.skipIf(WINDOWS, "an NTFS volume mounted through ntfs-3g is the POSIX program's")
class NtfsVolume(TreeTest):
    def setUp(self):
        if not (IS_ROOT and UNSHARE and MKNTFS and NTFS_3G and os.path.exists("/dev/fuse")):
            self.skipTest("needs root, unshare, mkntfs, ntfs-3g and /dev/fuse "
                          "to mount an NTFS image")
        super().setUp()
        self.image = os.path.join(self.tree.root, "ntfs.img")
        with open(self.image, "wb") as out:
            out.truncate(8 << 20)
        subprocess.run([MKNTFS, "-F", "-q", "-f", self.image], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                       timeout=TIMEOUT)
        self.volume = self.tree.folder("C")
        self.runner = [UNSHARE, "-m", "--", "sh", "-c", NTFS_MOUNTED, "sh",
                       self.image, self.volume]

    def test_a_windows_shaped_volume_gives_the_windows_programs_lines(self):
        made = subprocess.run(
            self.runner + [sys.executable, "-c", NTFS_TREE, self.volume, pe(AMD64).hex()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=TIMEOUT)
        if made.returncode == 97:
            self.skipTest("cannot mount an NTFS image through ntfs-3g here")
        self.assertEqual(made.returncode, 0, made.stderr)
        # NTFS lists a folder in the order of its index, by upper-case name,
        # through ntfs-3g as on Windows; hidden and system files are reported.
        result = self.quarvel(path("C", "*"), "-r", runner=self.runner)
        self.assertRun(result, b"".join(
            line(path("C", *relative.split("/")), "64-bit") for relative in (
                "boot.exe", "pagefile.sys", "Program Files/Tool/tool.exe",
                "Users/alice/Desktop/game.exe", "Users/Public/shared.dll",
                "Windows/explorer.exe", "Windows/System32/kernel32.dll")), 0)


if __name__ == "__main__":
    unittest.main()
