#!/usr/bin/env bash
# Installs what KOVA needs, builds it, and runs every test.
#
#   ./test.sh            release build with warnings as errors, then all tests
#
# The unit tests also run in a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer (integration and window tests run in the release build). Tests that need TCP start Debian's Firebird server.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== build (release, warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOVA_WERROR=ON -DKOVA_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

if [ -n "${KOVA_REAL_DATA:-}" ]; then
    echo "== real FlexLM corpus: $KOVA_REAL_DATA"
else
    echo "== KOVA_REAL_DATA is not set: the tests of real FlexLM files run on tests/data only"
fi

echo "== fuzzing the log reader and line parser (bounded)"
./scripts/run-fuzz.sh "${KOVA_FUZZ_SECONDS:-60}"

echo "== tests (release)"
ctest --test-dir build -j "$jobs" --timeout 600

echo "== unit tests (sanitizers)"
# The Firebird client keeps process-wide caches until exit; leak reports there are
# not ours.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan -j "$jobs" --timeout 600 -LE 'integration|gui'
