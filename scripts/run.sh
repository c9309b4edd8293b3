#!/usr/bin/env bash
# Builds the programs (Release) and runs them on a demo: for now, creates a
# demo fileblock in a temporary folder and shows `isamtool stat` and
# `isamtool check` of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCHGMST_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target isamtool -j"$(nproc)"
tool="$PWD/$build/tools/isamtool"

demo=$(mktemp -d "${TMPDIR:-/tmp}/chgmst-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
cd "$demo"
# Products: record of 64 bytes; key 1 the code (10), key 2 a group (4, duplicates).
"$tool" create DEMO --reclen 64 --key 10 --key 4:dup
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
{
  for i in $(seq 1 500); do
    code=$(printf 'P%05d' $(( (i * 7919) % 100000 )))
    group=$(printf 'G%02d' $(( i % 17 )))
    data=$(hex "$(printf '%-64s' "$code $group demo product $i")")
    echo "new"
    echo "write $i $data"
    echo "add 1 $i $(hex "$code")"
    echo "add 2 $i $(hex "$group")"
  done
  for i in $(seq 1 50); do echo "free $(( i * 9 ))"; done
} | "$tool" exec DEMO | sort | uniq -c
echo "--- isamtool stat DEMO"
"$tool" stat DEMO
echo "--- isamtool check DEMO"
"$tool" check DEMO && echo "sound"
