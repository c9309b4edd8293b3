#!/usr/bin/env bash
# The window's code compiles for Windows: every source file that uses Qt,
# compiled (syntax only) by the mingw-w64 cross-compiler against Debian's Qt
# 6 headers. No Qt for Windows is packaged to link against; this catches a
# POSIX call or header, or anything else Windows lacks, in the Qt code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh g++-mingw-w64-x86-64-posix
qt=$(pkg-config --variable=includedir Qt6Core 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
files=$(grep -lE '^#include <Q[A-Za-z]+>' app/*.cpp company/*.cpp ui/qt/*.cpp access/*.cpp)
failed=0
for f in $files; do
  # -w: Debian's headers declare Qt's exports for Linux, which mingw warns of.
  if ! x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -w \
      -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
      -I. -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" "$f"; then
    echo "does not compile for Windows: $f" >&2
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "the Qt code compiles for Windows ($(echo $files | wc -w) files)"
exit $failed
