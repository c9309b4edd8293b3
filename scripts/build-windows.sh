#!/usr/bin/env bash
# Cross-builds everything but the Qt window for 64-bit Windows with Debian's
# mingw-w64 (cmake/mingw-w64.cmake) into build/windows: chgmst-cli.exe,
# isamtool.exe and the test programs, each a static .exe that needs no DLL
# beyond Windows' own. GoogleTest is built from Debian's googletest sources.
# BUILD_TYPE (default Debug) and BUILD_DIR choose the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh g++-mingw-w64-x86-64-posix googletest
build=${BUILD_DIR:-build/windows}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" -DCHGMST_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "built $build/app/chgmst-cli.exe and $build/tools/isamtool.exe"
