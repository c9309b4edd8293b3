#!/usr/bin/env bash
# Builds the programs (Release) and runs them on a demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCHGMST_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
