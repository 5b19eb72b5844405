#!/usr/bin/env bash
# Builds Lanvoy and runs the whole test suite: every test of the programs,
# then the tests of the core, the Linux endpoint and the daemon once more
# under AddressSanitizer and UBSan.
# The end-to-end tests need root and `ip netns`; elsewhere CTest reports
# them as skipped, with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

jobs=${LANVOY_JOBS:-$(nproc)}
# scripts/build-debs.sh, which the package tests run, builds with as many.
export LANVOY_JOBS=$jobs
echo "== build (programs and tests)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
echo "== tests"
ctest --preset default -j "$jobs"

echo "== Lanvoy.exe and the core's tests for Windows, under Wine"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$jobs"
  # One prepared prefix and one persistent wine server for all the tests.
  export LANVOY_WINEPREFIX="${LANVOY_WINEPREFIX:-$HOME/.wine-lanvoy}"
  scripts/wine-prefix.sh "$LANVOY_WINEPREFIX"
  # Start the server and Wine's own services now, detached from any pipe: a
  # service started by a test would hold that test's output open for ever.
  # (A server that already runs for the prefix makes wineserver -p fail; it
  # serves as well.)
  WINEPREFIX="$LANVOY_WINEPREFIX" wineserver -p </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$LANVOY_WINEPREFIX" WINEDEBUG=-all wine wineboot </dev/null >/dev/null 2>&1 || true
  rc=0
  # Under load Wine now and then fails to start a program at all ("ShellExecuteEx
  # failed: Internal error", before the program's first line); a test that fails
  # is run once more, and a failure that holds fails the run.
  ctest --preset win32 -j "$jobs" --repeat until-pass:2 || rc=$?
  WINEPREFIX="$LANVOY_WINEPREFIX" wineserver -k || true
  [ "$rc" = 0 ] || exit "$rc"

  echo "== the 32-bit Lanvoy.exe (i686), its tests under 32-bit Wine, and both zips"
  cmake --preset win32-i686 >/dev/null
  cmake --build --preset win32-i686 -j "$jobs"
  export LANVOY_WINEPREFIX32="${LANVOY_WINEPREFIX32:-$HOME/.wine-lanvoy32}"
  scripts/wine-prefix.sh "$LANVOY_WINEPREFIX32" win32
  WINEARCH=win32 WINEPREFIX="$LANVOY_WINEPREFIX32" wineserver -p </dev/null >/dev/null 2>&1 || true
  WINEARCH=win32 WINEPREFIX="$LANVOY_WINEPREFIX32" WINEDEBUG=-all wine wineboot \
    </dev/null >/dev/null 2>&1 || true
  ctest --preset win32-i686 -j "$jobs" --repeat until-pass:2 || rc=$?
  WINEPREFIX="$LANVOY_WINEPREFIX32" wineserver -k || true
  [ "$rc" = 0 ] || exit "$rc"
  ls build-win32/packages/*.zip build-win32-i686/packages/*.zip
else
  echo "skipped: mingw-w64 or Wine is not installed, so Lanvoy.exe is neither built nor tested"
fi

echo "== the tests of the core, the endpoint and lanvoyd for routers (aarch64, armhf, mipsel), static, under qemu-user"
for arch in aarch64 armhf mipsel; do
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch" -j "$jobs"
  ctest --preset "$arch" -j "$jobs"
done

echo "== the core fuzzed for a bounded time (libFuzzer, ASan, UBSan)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

echo "== core, endpoint and daemon tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
