#!/usr/bin/env bash
# Builds the packages of both programs with CPack and checks what ships: the
# manual page renders without warnings, `cmake --install` and each package
# hold exactly the expected files, the programs in them run, lintian finds
# no error and no warning in the .deb, and each Windows program is the same
# bytes when built again and carries its own label.
# Needs build/native configured and build/win32 and build/win64 built, as
# test.sh leaves them.
# Usage: scripts/check-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=build/native
win32=build/win32
win64=build/win64
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-packages: $*" >&2; exit 1; }
ok() { echo "check-packages: $*"; }

# Runs a command quietly, showing what it said only when it fails.
quietly() {
  if ! "$@" >"$scratch/log" 2>&1; then
    cat "$scratch/log" >&2
    fail "failed: $*"
  fi
}

# The files under a folder, one relative path a line, sorted.
files_under() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }

expect_files() {
  local what=$1 folder=$2
  shift 2
  printf '%s\n' "$@" | LC_ALL=C sort >"$scratch/expected-files"
  files_under "$folder" >"$scratch/actual-files"
  if ! cmp -s "$scratch/expected-files" "$scratch/actual-files"; then
    diff -u "$scratch/expected-files" "$scratch/actual-files" >&2 || true
    fail "$what holds other files than expected (- expected, + found)"
  fi
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
[ -n "$version" ] || fail "$native is not configured"

# The usage text, byte for byte, and its exit code.
printf '%s\r\n' "quarvel $version" "" \
  "Detect whether a Windows executable (.exe/.dll) is 32/64 bit." "" \
  "Usage:         quarvel <filespec> [options]" "" \
  "filespec       File(s) to examine, may contain wildcards" "" \
  "Options:" "  /r  or  -r   Recurse subdirectories" >"$scratch/usage"
expect_usage() {
  local program=$1 status=0
  "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 1 ] || fail "$program without arguments: exit code $status, expected 1"
  [ ! -s "$scratch/err" ] || fail "$program without arguments wrote to standard error"
  cmp -s "$scratch/usage" "$scratch/out" ||
    fail "$program without arguments: not the usage text of quarvel $version"
}

# groff exits 0 on warnings too, so what it says is the verdict.
check_page() {
  local page=$1 said
  said=$(groff -man -ww -z "$page" 2>&1) || fail "$page: groff failed: $said"
  [ -z "$said" ] || fail "$page: groff warns: $said"
  said=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >"$scratch/page.txt") ||
    fail "$page: man failed: $said"
  [ -z "$said" ] || fail "$page: man warns: $said"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT 'EXIT STATUS' \
                 DIAGNOSTICS 'POSIX BUILD' EXAMPLES; do
    grep -qx "$section" "$scratch/page.txt" || fail "$page: no section $section"
  done
}

check_page man/quarvel.1
page=$native/man/quarvel.1
[ -f "$page" ] || fail "$page: not made by the build"
check_page "$page"
grep -q '@PROJECT_VERSION@' "$page" && fail "$page: the version was not filled in"
grep -q "quarvel $version" "$scratch/page.txt" || fail "$page: does not name quarvel $version"
ok "manual page renders without warnings"

# cmake --install of the POSIX program.
prefix=$scratch/prefix
quietly cmake --install "$native" --prefix "$prefix"
expect_files "cmake --install" "$prefix" bin/quarvel share/man/man1/quarvel.1.gz \
  share/doc/quarvel/README.md share/doc/quarvel/LICENSE \
  share/doc/quarvel/changelog.gz share/doc/quarvel/copyright
[ -x "$prefix/bin/quarvel" ] || fail "cmake --install: bin/quarvel is not executable"
expect_usage "$prefix/bin/quarvel"
ok "cmake --install puts bin/quarvel, its manual page and texts under the prefix"

# The POSIX packages.
(cd "$native" && quietly cpack)
deb=$native/quarvel_${version}_$(dpkg --print-architecture).deb
tgz=$native/quarvel-$version-$(uname -s)-$(uname -m).tar.gz
for package in "$deb" "$tgz"; do
  [ -f "$package" ] || fail "cpack made no $package"
  (cd "$(dirname "$package")" && quietly sha256sum -c "$(basename "$package").sha256")
done

[ "$(dpkg-deb -f "$deb" Package)" = quarvel ] || fail "$deb: not the package quarvel"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: not version $version"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
grep -qxF libc6 <<<"$depends" || fail "$deb: does not depend on libc6"
# The C++ run-time is linked into the program.
for runtime in libstdc++6 libgcc-s1; do
  grep -qxF "$runtime" <<<"$depends" && fail "$deb: depends on $runtime"
done
dpkg-deb -c "$deb" >"$scratch/deb-contents"
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/quarvel$' "$scratch/deb-contents" ||
  fail "$deb: usr/bin/quarvel is not an executable owned by root"
installed=$scratch/deb
quietly dpkg -x "$deb" "$installed"
expect_files "$deb" "$installed" usr/bin/quarvel usr/share/man/man1/quarvel.1.gz \
  usr/share/doc/quarvel/README.md usr/share/doc/quarvel/LICENSE \
  usr/share/doc/quarvel/changelog.gz usr/share/doc/quarvel/copyright
expect_usage "$installed/usr/bin/quarvel"
ok "$deb installs quarvel, and it runs"

# lintian warns on standard error when it runs as root; its verdict is its
# exit code and the tags on standard output.
if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>/dev/null; then
  cat "$scratch/lintian" >&2
  fail "$deb: lintian finds errors or warnings"
fi
ok "$deb: lintian finds no error and no warning"

mkdir "$scratch/tgz"
quietly tar -xzf "$tgz" -C "$scratch/tgz"
top=quarvel-$version-$(uname -s)-$(uname -m)
expect_files "$tgz" "$scratch/tgz" "$top/bin/quarvel" "$top/share/man/man1/quarvel.1.gz" \
  "$top/share/doc/quarvel/README.md" "$top/share/doc/quarvel/LICENSE" \
  "$top/share/doc/quarvel/changelog.gz" "$top/share/doc/quarvel/copyright"
expect_usage "$scratch/tgz/$top/bin/quarvel"
ok "$tgz holds quarvel, its manual page and texts"

# The Windows package.
(cd "$win32" && quietly cpack)
zip=$win32/quarvel-$version-windows.zip
[ -f "$zip" ] || fail "cpack made no $zip"
(cd "$win32" && quietly sha256sum -c "$(basename "$zip").sha256")
mkdir "$scratch/zip"
(cd "$scratch/zip" && quietly cmake -E tar xf "$root/$zip")
top=quarvel-$version-windows
unzipped=$scratch/zip/$top
expect_files "$zip" "$scratch/zip" "$top/quarvel.exe" "$top/quarvel64.exe" \
  "$top/README.md" "$top/LICENSE"
cmp -s "$win32/quarvel.exe" "$unzipped/quarvel.exe" ||
  fail "$zip: quarvel.exe is not the one that was built and tested"
cmp -s "$win64/quarvel.exe" "$unzipped/quarvel64.exe" ||
  fail "$zip: quarvel64.exe is not the x64 program that was built and tested"
quietly scripts/check-windows-exe.sh "$unzipped/quarvel.exe" i386
quietly scripts/check-windows-exe.sh "$unzipped/quarvel64.exe" x64
ok "$zip holds quarvel.exe, quarvel64.exe, README.md and LICENSE"

# The POSIX programs tell the Windows ones for what they are.
scripts/check-self-report.sh "$native/quarvel" "$win32/quarvel.exe" 32-bit
scripts/check-self-report.sh "$installed/usr/bin/quarvel" "$unzipped/quarvel.exe" 32-bit
scripts/check-self-report.sh "$installed/usr/bin/quarvel" "$unzipped/quarvel64.exe" 64-bit

# Reproducible Windows programs: no time stamp in the COFF header, and a
# second build of the same source in another folder gives the same bytes.
for build in "$win32" "$win64"; do
  exe=$build/quarvel.exe
  header=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
  stamp=$(od -An -tu4 -j$((header + 8)) -N4 "$exe" | tr -d ' ')
  [ "$stamp" = 0 ] || fail "$exe: its COFF header holds the time stamp $stamp"
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  again=$scratch/$(basename "$build")-again
  quietly cmake -S . -B "$again" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE="$build_type"
  quietly cmake --build "$again" -j"$(nproc)" --target quarvel
  cmp -s "$exe" "$again/quarvel.exe" ||
    fail "$exe: a second build of the same source gives other bytes: $(cmp "$exe" "$again/quarvel.exe")"
  ok "$exe: a second build gives the same bytes"
done
