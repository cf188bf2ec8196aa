#!/usr/bin/env bash
# Renders the program's icon (app/icons/orvalde.svg) into the PNG sizes of
# the Linux package (app/icons/hicolor/orvalde-N.png, committed). Run it after
# changing the SVG; needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" app/icons/orvalde.svg -o "app/icons/hicolor/orvalde-$size.png"
done
