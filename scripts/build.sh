#!/usr/bin/env bash
# Configures and builds one build tree.
# usage: scripts/build.sh [--sanitize] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=OFF
dir="$root/build"
bench=ON
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON; dir="$root/build-asan"; bench=OFF; shift
fi
[ -n "${1:-}" ] && dir="$1"
jobs="$(nproc)"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_SANITIZE="$sanitize" \
      -DTOLVA_BUILD_BENCH="$bench" >/dev/null
cmake --build "$dir" -j "$jobs"
