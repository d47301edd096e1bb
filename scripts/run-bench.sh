#!/usr/bin/env bash
# Runs every benchmark binary of a release build. Benchmarks assert nothing;
# their numbers are for comparing changes.
set -euo pipefail
build=$1
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "${@:2}"
done
