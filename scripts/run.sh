#!/usr/bin/env bash
# Starts the program in the folder named, or, without one, in a generated
# sample folder (build-run/sample) whose macro book is put at the default
# macro-book location unless one is there already.
#   bash scripts/run.sh [folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -gt 1 ]; then
  echo "usage: bash scripts/run.sh [folder]" >&2
  exit 2
fi
if [ $# -eq 1 ] && [ ! -d "$1" ]; then
  echo "run.sh: no such folder: $1" >&2
  exit 2
fi
folder="${1:+$(cd "$1" && pwd)}"


# Only what building and running need, in the run preset's own build folder
# (the test command's, build, is left alone).
bash "$root/scripts/setup.sh" --run-only
build="$root/build-run"
(cd "$root" && cmake --preset run >/dev/null)
if [ -n "$folder" ]; then
  cmake --build "$build" --target orvalde
else
  cmake --build "$build" --target orvalde orvalde_make_sample
  folder="$build/sample"
  if [ ! -d "$folder" ]; then
    echo "Making a sample folder (delete it for a fresh one): $folder"
    "$build/tests/sample/orvalde_make_sample" "$folder"
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
run.sh: the program is built, but there is no display to show its window on
(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it from a terminal of a
desktop session, connect with "ssh -X" (X11 forwarding), or give it a
virtual display (Debian package xvfb, not installed by run.sh):
  xvfb-run -a bash scripts/run.sh [folder]
(the window is then drawn off screen; the console lines still show here).
MSG
  exit 1
fi

cd "$folder"
exec "$build/app/orvalde"
