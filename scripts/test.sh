#!/usr/bin/env bash
# Sets up what is missing, builds the three presets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
presets=(host win32 win64)
for p in "${presets[@]}"; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
status=0
for p in "${presets[@]}"; do
  echo "== tests: $p"
  ctest --preset "$p" || status=1
done
exit $status
