#!/usr/bin/env bash
# Builds the POSIX program (installing what is missing) and runs it on the
# given arguments, e.g.  ./run.sh -r 'samples/*'
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh" native
cmake --preset native -S "$here" >/dev/null
cmake --build --preset native -j"$(nproc)" --target quarvel >/dev/null
exec "$here/build/native/quarvel" "$@"
