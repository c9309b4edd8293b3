#!/usr/bin/env bash
# Builds the engine benchmark (Release) and runs it: the engine beside SQLite
# on the same keys. Extra arguments go to the benchmark (--keys N, --buffers B).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCHGMST_BUILD_BENCH=ON \
  -DCHGMST_BUILD_TESTS=OFF -DCHGMST_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target engine_bench -j"$(nproc)"
exec "$build/bench/engine_bench" "$@"
