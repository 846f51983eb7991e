#!/usr/bin/env bash
# Lets a machine that cannot run 32-bit x86 code (some virtual machines lack
# that mode) run Wine's 32-bit side, so that the 32-bit Windows program's
# tests run: qemu's emulator of 32-bit x86 Linux programs, 9 or later (the
# 7.2 of Debian 12 itself cannot serve Wine), taken from the backports suite
# of the machine's Debian release, is registered with binfmt_misc for i386
# ELF files; and trap-number.c, built here, is what Wine's processes preload
# (cmake/wine-run.sh) to see faults as the kernel reports them.
# Does nothing where 32-bit code runs natively or all is in place already.
# Where it cannot (not root, no binfmt_misc, the suite unreachable) it says
# why and succeeds: the 32-bit tests are then skipped.
# Usage: scripts/set-up-32bit-emulation.sh
set -euo pipefail
cd "$(dirname "$0")/.."

home=/usr/local/lib/quarvel-i386
binfmt=/proc/sys/fs/binfmt_misc
entry=quarvel-i386
library=trap-number.so
lib32=$home/lib/$(gcc -m32 -print-multiarch)
lib64=$home/lib/$(gcc -print-multiarch)
libc32=/lib/$(gcc -m32 -print-multiarch)/libc.so.6

say() { echo "set-up-32bit-emulation: $*"; }
cannot() { say "cannot set up the emulation, so the 32-bit tests are skipped: $*"; exit 0; }

# Whether a qemu binary is 9 or later: 7.2 takes mmap's MAP_FIXED_NOREPLACE
# for a hint, and Wine's start-up then never ends. qemu's binfmt wrappers are
# links to it that refuse --version.
new_enough() {
  local major
  major=$(timeout 10 "$(readlink -f "$1")" --version 2>/dev/null |
          sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')
  [ -n "$major" ] && [ "$major" -ge 9 ]
}

# The enabled binfmt_misc entries that take i386 ELF files, by their paths.
i386_entries() {
  local file
  for file in "$binfmt"/*; do
    case $file in */register|*/status) continue ;; esac
    [ -f "$file" ] || continue
    [ "$(head -n 1 "$file")" = enabled ] &&
      grep -qE '^magic 7f454c460101[0-9a-f]{20}0[23]000300' "$file" &&
      echo "$file"
  done
}

emulator_in_place() {
  local file
  for file in $(i386_entries); do
    new_enough "$(sed -n 's/^interpreter //p' "$file")" && return 0
  done
  return 1
}

library_in_place() {
  cmp -s scripts/trap-number.c "$home/trap-number.c" &&
    [ -f "$lib32/$library" ] && [ -f "$lib64/$library" ]
}

# Takes qemu-i386 alone out of the backports suite's qemu-user package, into
# $home: apt works on a list of its own in a scratch folder, so that the
# machine's sources and package lists stay as they are.
fetch_qemu() {
  local release mirror
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mirror=$(apt-get indextargets --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' |
           awk -v release="$release" '$1 == "deb" && $2 == release { print $3; exit }')
  [ -n "$mirror" ] || cannot "no apt source serves Debian $release, to take $release-backports from"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial" "$scratch/parts" \
           "$scratch/deb"
  echo "deb $mirror $release-backports main" >"$scratch/sources.list"
  # apt fetches as its own user, which must reach the scratch folder.
  chmod 755 "$scratch"
  chown -R _apt "$scratch/lists" "$scratch/cache" "$scratch/deb"
  local apt=(apt-get -qq -o "Dir::Etc::SourceList=$scratch/sources.list"
             -o "Dir::Etc::SourceParts=$scratch/parts" -o "Dir::State::Lists=$scratch/lists"
             -o "Dir::Cache=$scratch/cache")
  "${apt[@]}" --error-on=any update >/dev/null 2>&1 ||
    cannot "the suite $release-backports is unreachable at $mirror"
  (cd "$scratch/deb" && "${apt[@]}" download qemu-user >/dev/null 2>&1) ||
    cannot "qemu-user could not be fetched from $release-backports"
  mkdir -p "$home"
  dpkg-deb --fsys-tarfile "$scratch"/deb/qemu-user_*.deb |
    tar -xO ./usr/bin/qemu-i386 >"$home/qemu-i386.new"
  chmod 755 "$home/qemu-i386.new"
  mv "$home/qemu-i386.new" "$home/qemu-i386"
}

set_up_emulator() {
  local file
  [ "$(id -u)" -eq 0 ] || cannot "it needs root"
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
      cannot "binfmt_misc cannot be mounted at $binfmt"
  fi
  fetch_qemu
  new_enough "$home/qemu-i386" || cannot "the qemu-user of backports is older than 9"
  for file in $(i386_entries); do
    say "disabling binfmt_misc entry $(basename "$file"), whose qemu cannot serve Wine" \
        "(echo 1 >$file enables it again)"
    echo 0 >"$file"
  done
  [ ! -e "$binfmt/$entry" ] || echo -1 >"$binfmt/$entry"
  # Flag F: the kernel opens the emulator now, so that it serves in every
  # mount namespace. The magic and mask take i386 executables and shared
  # objects, as qemu's own entry does.
  printf ':%s:M::%s:%s:%s:F' "$entry" \
    '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
    '\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' \
    "$home/qemu-i386" >"$binfmt/register"
  say "registered binfmt_misc entry $entry: every 32-bit x86 program on this machine" \
      "now runs under $home/qemu-i386, until reboot"
}

# The 32-bit library is linked against the 32-bit C library itself, as no
# 32-bit headers or start files need be there. The 64-bit one beside it is
# empty: Wine's 64-bit processes get the same LD_PRELOAD, its $LIB taking each
# to its own.
build_library() {
  [ "$(id -u)" -eq 0 ] || cannot "it needs root to build $home/lib/*/$library"
  [ -f "$libc32" ] || cannot "no 32-bit C library at $libc32"
  mkdir -p "$lib32" "$lib64"
  gcc -m32 -O2 -ffreestanding -fno-stack-protector -fPIC -Wall -Wextra -Werror \
    -c scripts/trap-number.c -o "$home/trap-number.o"
  ld -m elf_i386 -shared -o "$lib32/$library" "$home/trap-number.o" "$libc32"
  gcc -shared -nostdlib -o "$lib64/$library" -x c /dev/null
  rm "$home/trap-number.o"
  cp scripts/trap-number.c "$home/trap-number.c"
  say "built $lib32/$library, which Wine's 32-bit processes preload"
}

if [ -z "$(i386_entries 2>/dev/null)" ] &&
   timeout 20 "/lib/ld-linux.so.2" --version >/dev/null 2>&1; then
  say "this machine runs 32-bit x86 code itself: nothing to set up"
  exit 0
fi
if emulator_in_place && library_in_place; then
  say "in place: 32-bit x86 programs run under qemu, with $lib32/$library"
  exit 0
fi
emulator_in_place || set_up_emulator
library_in_place || build_library
say "to undo: echo -1 >$binfmt/$entry; rm -r $home"
