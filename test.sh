#!/usr/bin/env bash
# Installs what KOVA needs, builds it, and runs every test.
#
#   ./test.sh            release build with warnings as errors, then all tests
#
# The unit and integration tests also run in a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer (the window tests run in the release build only), and the
# tests of the threaded parts (the tool's sync worker, the service's metrics endpoint,
# the status pollers, the reports' readers) in a third build with ThreadSanitizer,
# which builds only their targets. The sources
# are checked against .clang-format first. Tests that need TCP start Debian's Firebird
# server.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== formatting (clang-format, check only)"
find src tests tools bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run --Werror

echo "== build (release, warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOVA_WERROR=ON -DKOVA_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

echo "== build (ThreadSanitizer: the threaded parts' tests only)"
tsan_targets=(kova_engine_integration_tests kova_metrics_tests kova_status_poll_tests kova_report_integration_tests)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_WERROR=ON -DKOVA_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"

if [ -n "${KOVA_REAL_DATA:-}" ]; then
    echo "== real FlexLM corpus: $KOVA_REAL_DATA"
else
    echo "== KOVA_REAL_DATA is not set: the tests of real FlexLM files run on tests/data only"
fi

echo "== fuzzing the log reader and line parser (bounded)"
./scripts/run-fuzz.sh "${KOVA_FUZZ_SECONDS:-60}"

echo "== tests (release)"
ctest --test-dir build -j "$jobs" --timeout 600

echo "== benchmark of the small site (its figures only; the large sites run by hand)"
cmake --build build -j "$jobs" --target kova_bench_site >/dev/null
build/bench/site/kova_bench_site S

echo "== benchmark of eight licence servers into one database at once (small size)"
cmake --build build -j "$jobs" --target kova_bench_multi_server >/dev/null
build/bench/kova_bench_multi_server S

echo "== unit and integration tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
# The Firebird client keeps process-wide caches until exit; leak reports there are
# not ours.
(
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Not the packages: the release run builds and installs them.
    ctest --test-dir build-asan -j "$jobs" --timeout 600 -LE 'gui|package'
)

echo "== sync worker, metrics endpoint, status pollers and split session reads (ThreadSanitizer)"
# Only the targets above are built there: the tests of the others are left out by name,
# and so are the long copy and the service end-to-end runs (minutes under the
# sanitizer; the worker's stop and the endpoint's threads are covered without them).
# The Firebird engine nests more locks than the lock-order checker can follow.
TSAN_OPTIONS="halt_on_error=1:detect_deadlocks=0:suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan -j "$jobs" --timeout 600 \
    -R '^(SyncThread\.|SyncStop\.StopIsServed|MetricsEndpointTest\.|StatusPollTest\.|PeriodReads\.)'
