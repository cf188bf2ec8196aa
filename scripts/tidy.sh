#!/usr/bin/env bash
# clang-tidy (.clang-tidy: the bugprone and performance checks) over the
# program's sources for this system, with the compile commands of the
# default build; any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
find text core settings excel/uno excel/save_check ui app -name '*.cpp' ! -name '*_win.cpp' \
  -print0 | sort -z |
  xargs -0 -P 2 -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' 2>/dev/null
echo "tidy: no findings"
