#!/usr/bin/env bash
# Builds the libFuzzer targets (preset native-fuzz) and runs each for a
# bounded time, FUZZ_SECONDS each (default 30). New inputs go to a working
# corpus in the build folder, seeded from fuzz/corpus/<target>; a crash,
# a leak or a mismatch with a reference stops the script with the input
# saved under build/native-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [target...]   (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
build=build/native-fuzz
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command_line machine_kind mask_match)

cmake --preset native-fuzz >/dev/null
cmake --build --preset native-fuzz -j"$(nproc)" >/dev/null

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  printf '\n== fuzz %s for %ss\n' "$target" "$seconds"
  if ! "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/${target}-" \
      "$work" "fuzz/corpus/$target" 2>"$build/$target.log"; then
    tail -n 60 "$build/$target.log" >&2
    echo "fuzz: $target failed; the input is in $build/artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$target.log" || true
done
