#!/usr/bin/env bash
# Checks the thread-safety annotations (GUARDED_BY, REQUIRES, ...) with clang's analysis:
# every source of the folders below, tests included, is compiled with clang++ -fsyntax-only
# -Wthread-safety, and any finding fails the run. GCC ignores the annotations, so this is
# the only place they are checked. Only the findings of this analysis count here: the
# project's other warnings are GCC's business (scripts/build.sh).
# usage: scripts/thread-safety.sh [folder...]      (default: base bus drivers service host)
# TOLVA_JOBS sets the number of parallel compile jobs (default: every processor).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-thread-safety"
jobs="${TOLVA_JOBS:-$(nproc)}"
folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(base bus drivers service host)

# Configuring alone yields every file's flags (include paths, definitions); nothing is built.
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DTOLVA_BUILD_BENCH=OFF -DTOLVA_WERROR=OFF \
  >/dev/null

# One command per line: the file's own, made a syntax check with the analysis as errors.
python3 - "$dir/compile_commands.json" "$root" "${folders[@]}" <<'PY' |
import json, re, sys
path, root, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
for entry in json.load(open(path)):
    if any(entry["file"].startswith(f"{root}/{f}/") for f in folders):
        print(re.sub(r" -o \S+ -c ", " -fsyntax-only -Wthread-safety -Werror=thread-safety ",
                     entry["command"]))
PY
  xargs -d '\n' -P "$jobs" -I{} sh -c '{}'
echo "thread-safety: no findings in ${folders[*]}"
