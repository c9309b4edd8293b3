#!/usr/bin/env bash
# Builds for Windows (scripts/build-windows.sh), checks that the Qt code
# compiles for Windows (scripts/check-qt-windows.sh) and runs every test that
# is not Qt under Wine, which CTest uses as the emulator. Wine gets a prefix
# of its own in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh g++-mingw-w64-x86-64-posix googletest wine wine64
bash scripts/build-windows.sh
bash scripts/check-qt-windows.sh
build=${BUILD_DIR:-build/windows}
export WINEPREFIX=${WINEPREFIX:-$PWD/$build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server and its background programs start with all their output
# elsewhere: started by the first test instead, they would hold CTest's
# pipes open and every test would seem to hang.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot >/dev/null 2>&1 </dev/null
cd "$build"
set +e
ctest --output-on-failure -j"$(nproc)" --timeout 900
rc=$?
# The server of this prefix (started above) and its programs.
wineserver -k >/dev/null 2>&1 </dev/null
exit $rc
