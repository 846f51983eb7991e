#!/usr/bin/env bash
# Installs, on Debian 12, what building and testing quarvel needs and the
# machine lacks. Quick when everything is there: it only asks dpkg.
# Usage: scripts/install-deps.sh [native|all]
#   native: the POSIX build and its tests
#   all:    also the Windows cross build and Wine for its tests (default)
set -euo pipefail

what=${1:-all}
native=(cmake g++ make python3 googletest libgtest-dev liburing-dev strace util-linux dpkg-dev man-db groff-base
        clang libclang-rt-14-dev lintian fuse3 libfuse3-dev ntfs-3g)
windows=(g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine64 wine32:i386)

packages=("${native[@]}")
if [ "$what" = all ]; then packages+=("${windows[@]}"); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing ${missing[*]}; run as root to install them" >&2
  exit 1
fi
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
