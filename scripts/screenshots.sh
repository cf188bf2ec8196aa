#!/usr/bin/env bash
# Pictures of the main window (menu open), of the dialogs and of the progress
# window in the middle of a run, taken on a virtual display, into
# docs/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build --target orvalde_screenshots
mkdir -p docs/screenshots
# A Japanese locale, as the program's users have.
LANG=ja_JP.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  build/tests/ui/orvalde_screenshots "$PWD/docs/screenshots"
