#!/usr/bin/env bash
# Renders the demo scene scenes/demo.qel to demo.png (at the repository's
# root) with the built program. Usage: scripts/demo.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/release}
case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac
program="$build/console/qelconsole64"
scene="$root/scenes/demo.qel"
if [[ ! -x "$program" ]]; then
  echo "demo: $program is not built (run make release)" >&2
  exit 1
fi
cd "$root"
"$program" "+I$scene" +W640 +H480 +A0.3 +FN "+O$root/demo.png"
echo "demo: wrote $root/demo.png"
