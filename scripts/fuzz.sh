#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a bounded time.
# usage: scripts/fuzz.sh [seconds-per-target]
#        scripts/fuzz.sh --total SECONDS     (shared out by weight, see below)
#
# Each target starts from its committed seeds (tests/corpus/<stem>, read only) and from the
# corpus earlier runs grew, kept in $TOLVA_FUZZ_CACHE/<stem>: by default under
# /var/cache/tolva-fuzz when that can be written (it outlives the clone a CI run works in),
# else inside the build tree. So short runs add up to a longer search over time.
#
# Every target runs even after another failed; each failure names its target, the input
# that made it fail (path and Base64, to add to tests/corpus/<stem>/ once fixed) and ends
# in a summary. The exit status is 1 when any target failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
total=""
per_target=60
if [ "${1:-}" = "--total" ]; then
  total="${2:?--total needs seconds}"
elif [ -n "${1:-}" ]; then
  per_target="$1"
fi
dir="$root/build-fuzz"

# Decoders of structured input search a larger space than the byte-level ones: they get a
# double share of a --total budget.
heavy="store_import payload provider_packet component_text_to_binary component_binary_to_text datapacket_read stomp_frame"
weight() { case " $heavy " in *" $1 "*) echo 2 ;; *) echo 1 ;; esac; }

cache="${TOLVA_FUZZ_CACHE:-/var/cache/tolva-fuzz}"
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
  cache="$dir/corpus"
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVA_FUZZ=ON -DTOLVA_WERROR=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzzers
shopt -s nullglob
# The programs only: one folder deeper also holds CMake's own fuzz_*.dir folders.
targets=()
for t in "$dir"/*/fuzz_* "$dir"/*/*/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi

weights=0
for t in "${targets[@]}"; do
  stem="$(basename "$t")"; stem="${stem#fuzz_}"
  weights=$(( weights + $(weight "$stem") ))
done

echo "== corpus cache: $cache"
artifacts="$dir/artifacts"
mkdir -p "$artifacts"
failed=()
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  stem="${name#fuzz_}"
  seconds="$per_target"
  [ -n "$total" ] && seconds=$(( total * $(weight "$stem") / weights ))
  [ "$seconds" -ge 1 ] || seconds=1
  work="$cache/$stem"
  mkdir -p "$work"
  seeds=()
  [ -d "$root/tests/corpus/$stem" ] && seeds+=("$root/tests/corpus/$stem")
  log="$artifacts/$stem.log"
  rm -f "$artifacts/$stem-"*
  echo "== $name for ${seconds}s"
  status=0
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/$stem-" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  echo "   ${runs:-?} runs, $(find "$work" -type f | wc -l) inputs in the grown corpus"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    echo "!! $name found a failure (exit $status)"
    for input in "$artifacts/$stem-"*; do
      case "$input" in *.log) continue ;; esac
      echo "!! input: $input"
      echo "!! base64: $(base64 -w0 "$input")"
    done
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "== failed: ${failed[*]}"
  exit 1
fi
echo "== all fuzz targets passed"
