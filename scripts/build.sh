#!/usr/bin/env bash
# Configures and builds one build tree.
# usage: scripts/build.sh [--sanitize|--release] [build-dir]
#   (default)   RelWithDebInfo into ./build
#   --sanitize  ASan/UBSan into ./build-asan, without the benchmarks
#   --release   Release (the plain optimised build a user makes) into ./build-release
# TOLVA_WERROR=ON makes compiler warnings errors (CI sets it; so may developers);
# TOLVA_JOBS sets the number of parallel compile jobs (default: every processor).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
type=RelWithDebInfo
sanitize=OFF
dir="$root/build"
bench=ON
case "${1:-}" in
  --sanitize) sanitize=ON; dir="$root/build-asan"; bench=OFF; shift ;;
  --release) type=Release; dir="$root/build-release"; shift ;;
esac
[ -n "${1:-}" ] && dir="$1"
jobs="${TOLVA_JOBS:-$(nproc)}"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DTOLVA_SANITIZE="$sanitize" \
      -DTOLVA_BUILD_BENCH="$bench" -DTOLVA_WERROR="${TOLVA_WERROR:-OFF}" >/dev/null
cmake --build "$dir" -j "$jobs"
