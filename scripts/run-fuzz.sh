#!/usr/bin/env bash
# Runs every built fuzz target for a bounded time over its seed corpus, the
# targets side by side (one per processor), with libFuzzer's default memory
# limits (2048 MB of resident memory, and no single allocation above that).
# Leaks are reported, except those listed in fuzz/lsan.supp, which are all
# inside third-party libraries.
# Usage: run-fuzz.sh <fuzz build folder> <seconds per target>
set -euo pipefail
build=$1
secs=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=()
for t in "$build"/fuzz/fuzz_*; do
  [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {
  local t=$1 secs=$2 root=$3 work=$4
  local name; name=$(basename "$t"); name=${name#fuzz_}
  mkdir -p "$work/$name"
  local seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  if ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" \
     "$t" -max_total_time="$secs" -timeout=10 \
       -artifact_prefix="$work/$name-" -print_final_stats=0 "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name passed (${secs}s)"
  else
    echo "fuzz: $name FAILED"
    tail -60 "$work/$name.log"
    mkdir -p "$root/build/fuzz-artifacts"
    cp "$work/$name"-* "$root/build/fuzz-artifacts/" 2>/dev/null || true
    return 1
  fi
}
export -f run_one
jobs=${FUZZ_JOBS:-$(nproc)}
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$secs" "$root" "$work"
