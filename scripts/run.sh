#!/usr/bin/env bash
# Builds the programs (Release) and runs them on the demo company, creating
# it on first use in $CHGMST_DEMO_DIR (default ~/.local/share/chgmst-demo).
# With a display: starts the window in the demo folder, whose company list
# names the demo company. Without one: runs chgmst-cli on the demo with the
# sample import files and shows the summary and the report of lines not
# changed. The secure code of the headless run is CHGMST_CODE (default the
# suite's 79460).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build/release}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then gui=ON; else gui=OFF; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCHGMST_BUILD_TESTS=OFF \
  -DCHGMST_BUILD_GUI="$gui" >/dev/null
targets=(chgmst-cli)
[ "$gui" = ON ] && targets+=(chgmst)
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"
bin="$PWD/$build/app"

demo=${CHGMST_DEMO_DIR:-$HOME/.local/share/chgmst-demo}
if [ ! -f "$demo/DATADEMO/ICINFO.DAT" ]; then
  mkdir -p "$demo"
  "$bin/chgmst-cli" --create-demo "$demo"
fi
cd "$demo"

if [ "$gui" = ON ]; then
  # The company dialog lists the demo company; its secure code is 79460.
  exec "$bin/chgmst"
fi

export CHGMST_CODE=${CHGMST_CODE:-79460}
set +e
"$bin/chgmst-cli" --company DATADEMO --ic ic_sample.txt --ar ar_sample.txt \
  --report report.txt
rc=$?
set -e
echo "--- lines not changed (report.txt)"
cat report.txt
echo "--- exit code $rc"
exit "$rc"
