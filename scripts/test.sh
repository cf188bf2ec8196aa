#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite:
# the Linux build with the engine (warnings are errors, format and clang-tidy
# checked), the cluster recipes (docs/clusters.md) on a one-machine Slurm and over ssh,
# two local users on one machine (what one plants, the other never uses),
# the Debian package (made, checked by lintian, installed, run and removed),
# the engine-free suites once more under AddressSanitizer and UBSan, and the
# Windows cross build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset default >/dev/null
cmake --build --preset default
cmake --build --preset default --target format-check
bash scripts/tidy.sh build
ctest --preset default
bash tests/app/cluster_recipes_test.sh build
bash tests/app/shared_machine_test.sh build
bash tests/app/debian_package_test.sh build

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

bash scripts/test-windows.sh
