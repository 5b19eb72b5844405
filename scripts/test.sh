#!/usr/bin/env bash
# Builds Lanvoy and runs the whole test suite: every test of the programs,
# then the core's tests once more under AddressSanitizer and UBSan.
# The end-to-end tests need root and `ip netns`; elsewhere CTest reports
# them as skipped, with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
echo "== build (programs and tests)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
echo "== tests"
ctest --preset default -j "$jobs"

echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
