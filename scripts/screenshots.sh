#!/usr/bin/env bash
# Pictures of the main window (menu open), of the dialogs and of the progress
# window in the middle of a run, taken on a virtual display, and a change
# report as the engine prints it, into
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

# A change report: a run of the sample's macros on a fresh sample folder,
# its report printed by the engine (both sheets, one picture).
cmake --build build --target orvalde orvalde_make_sample
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
HOME="$work/home" build/tests/sample/orvalde_make_sample "$work/sample" >/dev/null
(cd "$work/sample" && HOME="$work/home" "$OLDPWD/build/app/orvalde" run --macro Module1.集計 --macro Module1.印 \
  --sheet 集計 >/dev/null)
report="$(ls "$work"/home/.config/VORTAN/logs/run-*-changes.xlsx)"
soffice "-env:UserInstallation=file://$work/profile" --headless --convert-to pdf --outdir "$work" "$report" \
  >/dev/null 2>&1
pdftoppm -png -r 110 "$work"/run-*-changes.pdf "$work/page"
convert "$work"/page-*.png -trim -bordercolor white -border 12 -append +repage docs/screenshots/change-report.png
