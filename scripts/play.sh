#!/usr/bin/env bash
# Installs what is missing, builds the game in Release and starts it from the checkout, so that its
# data folder is ./data here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCLANKROW_TESTS=OFF -DCLANKROW_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target clankrow
exec ./build/release/clankrow "$@"
