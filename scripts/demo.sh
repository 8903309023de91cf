#!/usr/bin/env bash
# Builds Quorvel for 32- and 64-bit Windows into dist/ and shows it working.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for p in win32 win64; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
echo "Built:"
ls -l dist/win32 dist/win64
