#!/usr/bin/env bash
# Runs a benchmark in its quick mode as a test: it must start, finish with
# status 0 and print the text given, from its table. No figure is asserted.
#   bench-quick.sh <benchmark> <text of its table> [argument ...]
set -uo pipefail
program=$1
expected=$2
shift 2
output=$("$program" --quick "$@")
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then
  echo "bench-quick: $(basename "$program") ended with status $status" >&2
  exit 1
fi
if ! grep -qF -- "$expected" <<<"$output"; then
  echo "bench-quick: $(basename "$program") did not print \"$expected\"" >&2
  exit 1
fi
