#!/usr/bin/env bash
# Checks the thread-safety annotations (GUARDED_BY, REQUIRES, ...) with clang's analysis:
# every source of the folders below, tests included, is compiled with clang++ -fsyntax-only
# -Wthread-safety, and any finding fails the run. GCC ignores the annotations, so this is
# the only place they are checked. Only the findings of this analysis count here: the
# project's other warnings are GCC's business (scripts/build.sh).
# usage: scripts/thread-safety.sh [folder...]      (default: bus base)
# CXX_CLANG names the compiler (default clang++-14); TOLVA_JOBS the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
clang="${CXX_CLANG:-clang++-14}"
dir="$root/build-thread-safety"
jobs="${TOLVA_JOBS:-$(nproc)}"
folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(bus base)

# Configuring alone yields every file's flags (include paths, definitions); nothing is built.
cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER="$clang" -DTOLVA_BUILD_BENCH=OFF \
      -DTOLVA_WERROR=OFF >/dev/null

pattern="^$root/($(IFS='|'; echo "${folders[*]}"))/"
jq -r --arg p "$pattern" '.[] | select(.file | test($p)) | .command' \
    "$dir/compile_commands.json" |
  sed -E 's/ -o [^ ]+ -c / -fsyntax-only -Wthread-safety -Werror=thread-safety /' |
  xargs -P "$jobs" -I{} sh -c '{}'
echo "thread-safety: no findings in ${folders[*]}"
