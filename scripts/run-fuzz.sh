#!/usr/bin/env bash
# Fuzzes the debug-log reader and line parser: builds the libFuzzer target with clang
# in build-fuzz and runs it for a bounded time, seeded with the first lines of the
# repository's own debug logs (tests/data) and, when KOVA_REAL_DATA names a corpus of
# real files, of its debug logs too. Usage: scripts/run-fuzz.sh [seconds]   (default 60)
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a mismatch with
# the slow models; the input that did it is left in build-fuzz/fuzz-artifacts/.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
logDirs=("$root/tests/data/debug-logs")
if [ -n "${KOVA_REAL_DATA:-}" ] && [ -d "$KOVA_REAL_DATA/debug-logs" ]; then
    logDirs+=("$KOVA_REAL_DATA/debug-logs")
else
    echo "run-fuzz: KOVA_REAL_DATA names no corpus; seeding with the repository's own logs" >&2
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKOVA_FUZZ=ON -DKOVA_BUILD_TESTS=OFF
cmake --build "$build" --target fuzz_log_reader_parser

seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
for logs in "${logDirs[@]}"; do
    for log in "$logs"/*; do
        [ -f "$log" ] || continue
        name="$(basename "$log")"
        head -n 30 "$log" > "$seeds/$name.head"
        grep -a -m 20 -E 'OUT:|IN:|DENIED:|TIMESTAMP|UNSUPPORTED:' "$log" > "$seeds/$name.usage" || true
    done
done
printf '\xEF\xBB\xBF 9:05:01 (lmgrd) TIMESTAMP 4/16/2016\r\n10:20:30 (vendor) OUT: "A_JPN" ACTIVATED Taro Yamada@PC01  (4 licenses)\r\n10:20:31 (vendor) DENIED: "f" u@p  (Licensed number of users already reached. (-4,342:10054 ""))\nx\ry\r' \
    > "$seeds/generated.log"

echo "run-fuzz: fuzzing for ${seconds}s"
"$build/tests/fuzz/fuzz_log_reader_parser" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$seeds"
echo "run-fuzz: no crash found"
