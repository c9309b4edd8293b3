#!/usr/bin/env bash
# Builds chgmst-cli and the import benchmark (Release) and runs it: an IC
# import of 100,000 lines into a company of 100,000 products, alone and
# beside a second process finding products, and SQLite doing the same
# updates. It prints lines per second, the ratio to SQLite, the file calls
# per line with the time they would take on a network drive, and the second
# process's worst wait and failures. Extra arguments go to the benchmark
# (--products N, --repeat N, --no-reader, --keep DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCHGMST_BUILD_BENCH=ON \
  -DCHGMST_BUILD_TESTS=OFF -DCHGMST_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target import_bench chgmst-cli -j"$(nproc)"
exec "$build/bench/import_bench" --cli "$build/app/chgmst-cli" "$@"
