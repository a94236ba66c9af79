#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a bounded time.
# usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVA_FUZZ=ON -DTOLVA_WERROR=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzzers
shopt -s nullglob
targets=("$dir"/*/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  stem="${name#fuzz_}"
  work="$dir/corpus/$stem"
  mkdir -p "$work"
  seeds=()
  [ -d "$root/tests/corpus/$stem" ] && seeds+=("$root/tests/corpus/$stem")
  echo "== $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "$work" "${seeds[@]}" 2>&1 | tail -n 12
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$name found a failure"; exit 1; }
done
