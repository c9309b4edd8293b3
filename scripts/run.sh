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
code() { printf 'P%05d' $(( ($1 * 7919) % 100000 )); }
group() { printf 'G%02d' $(( $1 % 17 )); }
{
  for i in $(seq 1 500); do
    echo "new"
    echo "write $i $(hex "$(printf '%-64s' "$(code $i) $(group $i) demo product $i")")"
    echo "add 1 $i $(hex "$(code $i)")"
    echo "add 2 $i $(hex "$(group $i)")"
  done
  # Remove every ninth product: its keys, then the record.
  for i in $(seq 9 9 500); do
    echo "del 1 $i $(hex "$(code $i)")"
    echo "del 2 $i $(hex "$(group $i)")"
    echo "free $i"
  done
} | "$tool" exec DEMO | awk '{print $1}' | sort | uniq -c
echo "--- isamtool stat DEMO"
"$tool" stat DEMO
echo "--- isamtool check DEMO"
"$tool" check DEMO && echo "sound"
