#!/usr/bin/env python3
"""Makes a deterministic tree of files for timing quarvel against other tools.

    make_tree.py ROOT [FILES]

FILES (default 100 000) files are spread over nested folders of about 100
entries each: 90 files and up to 10 subfolders. The same count always gives
the same names, contents and sizes. The mix:

  - tiny crafted headers of every kind the probe tells apart: each machine
    type, no "MZ", "ZM", files shorter than each of the three reads, a
    negative and a wrapping e_lfanew;
  - real-size PE files, a few KiB to a few hundred KiB, with a real header
    and the rest a hole (sparse), so the tree costs little disk;
  - files that are not PE at all: text and random bytes;
  - names with .exe, .dll, other extensions, none, and a leading dot.

Every folder also gets one link to a file of its own, and the first one a
link to nothing and a FIFO, so that the paths that stat do are timed too.
"""

import os
import random
import struct
import sys

FILES_PER_FOLDER = 90
SUBFOLDERS_PER_FOLDER = 10
SEED = 20240601

MACHINES = [0x014C, 0x8664, 0x0200, 0x0000, 0xAA64, 0x01C4]


def pe_header(e_lfanew, machine, size=None):
    size = max(size or 0, e_lfanew + 6)
    head = bytearray(e_lfanew + 6)
    head[0:2] = b"MZ"
    head[0x3C:0x40] = struct.pack("<I", e_lfanew)
    head[e_lfanew:e_lfanew + 4] = b"PE\0\0"
    head[e_lfanew + 4:e_lfanew + 6] = struct.pack("<H", machine)
    return bytes(head), size


def mz_with_offset(size, e_lfanew, extra=None):
    data = bytearray(size)
    data[0:2] = b"MZ"
    data[0x3C:0x40] = struct.pack("<I", e_lfanew)
    for offset, value in (extra or {}).items():
        data[offset] = value
    return bytes(data)


# Contents that need no randomness, each a verdict the probe must reach.
CRAFTED = [
    lambda: pe_header(0x80, 0x014C)[0],
    lambda: pe_header(0x80, 0x8664)[0],
    lambda: pe_header(0x80, 0x0200)[0],
    lambda: pe_header(0x80, 0x0000)[0],
    lambda: pe_header(0x40, 0xAA64)[0],
    lambda: b"",
    lambda: b"M",
    lambda: b"ZM\0\0",
    lambda: b"MX",
    lambda: mz_with_offset(0x3F, 0),
    lambda: mz_with_offset(0x40, 0x1000),
    lambda: mz_with_offset(0x45, 0x40),
    lambda: mz_with_offset(0x40, 0xFFFFFFFC),
    lambda: mz_with_offset(0x42, 0x7FFFFFFC, {0x40: 0x64, 0x41: 0x86}),
    lambda: mz_with_offset(0x42, 0x7FFFFFFF),
    lambda: mz_with_offset(0x40, 0x7FFFFFFD),
    lambda: mz_with_offset(0x40, 0),
]

EXTENSIONS = [".exe", ".dll", ".exe", ".dll", "", ".txt", ".bin", ".EXE",
              ".sys", ".so"]


def write_file(path, data, size=None):
    with open(path, "wb") as f:
        f.write(data)
        if size is not None and size > len(data):
            f.truncate(size)


def make_file(folder, index, rng):
    ext = EXTENSIONS[index % len(EXTENSIONS)]
    prefix = "." if index % 97 == 0 else ""
    path = os.path.join(folder, "%sf%06d%s" % (prefix, index, ext))
    kind = rng.random()
    if kind < 0.40:
        write_file(path, CRAFTED[rng.randrange(len(CRAFTED))]())
    elif kind < 0.70:
        e_lfanew = rng.choice([0x40, 0x80, 0xE8, 0xF0, 0x100, 0x3F8])
        head, _ = pe_header(e_lfanew, rng.choice(MACHINES))
        size = rng.choice([4, 16, 64, 256]) * 1024 + rng.randrange(4096)
        write_file(path, head, size)
    elif kind < 0.85:
        words = ["alpha", "beta", "gamma", "delta", "MZ", "PE"]
        text = " ".join(rng.choice(words) for _ in range(rng.randrange(1, 80)))
        write_file(path, text.encode() + b"\n")
    else:
        write_file(path, bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 600))))
    return path


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) == 3 else 100000
    if os.path.exists(root):
        sys.exit("%s exists; remove it first" % root)
    rng = random.Random(SEED)
    folder_count = max(1, -(-files // FILES_PER_FOLDER))
    folders = [root]
    for i in range(1, folder_count):
        parent = folders[(i - 1) // SUBFOLDERS_PER_FOLDER]
        # A hidden folder now and then: the walk must pass over it.
        name = ("." if i % 211 == 0 else "") + "d%05d" % i
        folders.append(os.path.join(parent, name))
    made = 0
    for number, folder in enumerate(folders):
        os.makedirs(folder)
        count = min(FILES_PER_FOLDER, files - made)
        first = None
        for _ in range(count):
            path = make_file(folder, made, rng)
            first = first or os.path.basename(path)
            made += 1
        if first is not None:
            os.symlink(first, os.path.join(folder, "link-to-first.exe"))
        if number == 0:
            os.symlink("nowhere", os.path.join(folder, "dangling.exe"))
            os.mkfifo(os.path.join(folder, "fifo.exe"))
    print("%d files in %d folders under %s" % (made, len(folders), root))


if __name__ == "__main__":
    main()
