#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for N
# seconds (default 60): damaged fileblocks (seeded from tests/fixtures),
# configuration lines, company list lines and import lines. Crashes are left as
# crash-* files in the fuzz build folder; replay one with
#   build/fuzz/fuzz/fuzz_fileblock build/fuzz/crash-...
# Usage: scripts/fuzz.sh [SECONDS] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang libclang-rt-14-dev
seconds=${1:-60}
shift || true
build=${BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCHGMST_BUILD_FUZZ=ON -DCHGMST_BUILD_TESTS=OFF -DCHGMST_BUILD_GUI=OFF >/dev/null
targets=(fuzz_fileblock config_fuzz company_list_fuzz import_fuzz)
cmake --build "$build" --target "${targets[@]}" fuzz_make_seeds -j"$(nproc)"
# Absolute paths: the fileblock target works in a scratch folder of its own.
build=$(cd "$build" && pwd)
corpus="$build/corpus/fileblock"
mkdir -p "$corpus"
"$build/fuzz/fuzz_make_seeds" "$PWD/tests/fixtures" "$corpus"
# Scratch files in memory when possible: every run writes a fileblock.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
failed=()
for t in "${targets[@]}"; do
  corpus_dir="$build/corpus/$t"
  [ "$t" = fuzz_fileblock ] && corpus_dir="$corpus"
  mkdir -p "$corpus_dir"
  echo "=== $t (${seconds}s)"
  "$build/fuzz/$t" "$corpus_dir" -artifact_prefix="$build/$t-" \
    -max_total_time="$seconds" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$@" || failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs left as $build/TARGET-*)" >&2
  exit 1
fi
echo "all fuzz targets ran clean: ${targets[*]}"
