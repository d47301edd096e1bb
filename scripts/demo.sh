#!/usr/bin/env bash
# Shows what the program can do so far.
set -euo pipefail
build=$1
"$build/console/qelconsole64" --capabilities
