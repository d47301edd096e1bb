#!/usr/bin/env bash
# Runs every built fuzz target for a bounded time over its seed corpus.
# Usage: run-fuzz.sh <fuzz build folder> <seconds per target>
set -euo pipefail
build=$1
secs=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t"); name=${name#fuzz_}
  mkdir -p "$work/$name"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "fuzz: $name for ${secs}s"
  if ! ASAN_OPTIONS=detect_leaks=1 "$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/$name-" -print_final_stats=0 "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -60 "$work/$name.log"
    mkdir -p "$root/build/fuzz-artifacts"; cp "$work/$name"-* "$root/build/fuzz-artifacts/" 2>/dev/null || true
    status=1
  fi
done
exit $status
