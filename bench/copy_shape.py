#!/usr/bin/env python3
"""Copies the shape of a real tree, for timing quarvel on one:

    copy_shape.py SOURCE DEST

Makes DEST with every folder of SOURCE and every regular file cut to its first
4 KiB, which holds the header of nearly every PE file, so that the copy costs
a fraction of the disk. Links, devices, FIFOs and sockets are left out, and so
are folders whose names begin with "." with all they hold: quarvel's folder
pass skips those, and `find` and `fdfind` would walk them, so without them
every timed program does the same work. Hidden files stay. The walk keeps to
SOURCE's file system. A file that cannot be read becomes an empty file, and a
folder that cannot be listed an empty folder.

The copy is made in DEST.partial and renamed to DEST when it is whole, so a
DEST that exists is a finished copy.
"""

import os
import shutil
import sys

HEAD_SIZE = 4096


def copy_head(source, dest):
    try:
        with open(source, "rb") as f:
            head = f.read(HEAD_SIZE)
    except OSError:
        head = b""
    with open(dest, "wb") as f:
        f.write(head)


def copy_folder(source, dest, device, pending):
    """Copies one folder's files and queues its subfolders; returns the
    number of files copied."""
    try:
        entries = list(os.scandir(source))
    except OSError as error:
        print("copy_shape: %s: %s" % (os.fsdecode(source), error.strerror),
              file=sys.stderr)
        return 0
    files = 0
    for entry in entries:
        target = os.path.join(dest, entry.name)
        if entry.is_symlink():
            continue
        if entry.is_dir():
            if not entry.name.startswith(b".") and \
                    entry.stat(follow_symlinks=False).st_dev == device:
                pending.append((entry.path, target))
        elif entry.is_file():
            copy_head(entry.path, target)
            files += 1
    return files


def copy_shape(source, dest):
    device = os.stat(source).st_dev
    pending = [(source, dest)]
    files = folders = 0
    while pending:
        folder, target = pending.pop()
        os.mkdir(target)
        folders += 1
        files += copy_folder(folder, target, device, pending)
    return files, folders


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: copy_shape.py SOURCE DEST")
    source, dest = (os.fsencode(arg) for arg in sys.argv[1:])
    partial = dest + b".partial"
    shutil.rmtree(partial, ignore_errors=True)
    files, folders = copy_shape(source, partial)
    os.rename(partial, dest)
    print("copied the shape of %s: %d files in %d folders" %
          (os.fsdecode(source), files, folders))


if __name__ == "__main__":
    main()
