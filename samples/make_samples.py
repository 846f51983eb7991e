#!/usr/bin/env python3
"""Writes the sample files: tiny crafted headers, one for every label.

Each is a DOS header ("MZ", the PE offset at 0x3C) followed by the PE
signature and a COFF header whose Machine field names the machine, padded
to a few hundred bytes. Run from anywhere; it writes beside itself.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))

SAMPLES = {
    "x86.exe": 0x014C,              # Intel 386: 32-bit
    "x64.dll": 0x8664,              # x64: 64-bit
    "itanium.exe": 0x0200,          # Intel Itanium: IA64
    "native.sys": 0x0000,           # machine 0: Native
    "arm64.exe": 0xAA64,            # ARM64: a machine without a label, "?"
    "tools/setup.exe": 0x014C,
    "tools/drivers/storage.sys": 0x8664,
}


def header(machine, size=0x200):
    data = bytearray(size)
    data[0:2] = b"MZ"
    data[0x3C:0x40] = (0x80).to_bytes(4, "little")
    data[0x80:0x84] = b"PE\0\0"
    data[0x84:0x86] = machine.to_bytes(2, "little")
    return bytes(data)


def write(relative, content):
    full = os.path.join(HERE, relative)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as out:
        out.write(content)


def main():
    for relative, machine in SAMPLES.items():
        write(relative, header(machine))
    write("readme.txt", b"Not an executable: no MZ signature.\r\n")


if __name__ == "__main__":
    main()
