#!/usr/bin/env bash
# The whole test suite: installs what is missing, starts the local MariaDB and RabbitMQ,
# builds, and runs every test with CTest.
# usage: scripts/test.sh [--sanitize]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/services.sh" start
dir="$root/build"
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-asan"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  "$root/scripts/build.sh" --sanitize
else
  "$root/scripts/build.sh"
fi
cd "$dir"
ctest --output-on-failure -j "$(nproc)" --timeout 600
