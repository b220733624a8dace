#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs each in turn for SECONDS (default 180), starting from its seed corpus.
# Prints a table (harness, executions, coverage, findings) and writes it to build-fuzz/fuzz-report.txt.
# Findings (crash, leak, time-out and out-of-memory inputs) are kept in build-fuzz/runs/<harness>/findings/.
#
# Usage: scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

seconds=${1:-180}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh [SECONDS] [HARNESS...]" >&2
    exit 2
fi
shift || true

scripts/setup.sh
build=$ROOT/build-fuzz
cmake -S "$ROOT" -B "$build" -DGIS_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_all

if [ $# -gt 0 ]; then
    harnesses=("$@")
else
    harnesses=()
    for dir in "$ROOT"/tests/fuzz/corpus/*/; do
        harnesses+=("$(basename "$dir")")
    done
fi

# Undefined behaviour is a finding like a crash.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"

report=$build/fuzz-report.txt
rows=()
for name in "${harnesses[@]}"; do
    program=$build/bin/fuzz_$name
    if [ ! -x "$program" ]; then
        echo "no harness $name" >&2
        exit 2
    fi
    run=$build/runs/$name
    mkdir -p "$run/corpus" "$run/findings"
    # The run's corpus grows from the seeds; the seeds in the repository stay as they are.
    cp -n "$ROOT/tests/fuzz/corpus/$name/"* "$run/corpus/" 2>/dev/null || true
    options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048
        -max_len=65536 -close_fd_mask=1 -artifact_prefix="$run/findings/")
    if [ -f "$ROOT/tests/fuzz/$name.dict" ]; then
        options+=(-dict="$ROOT/tests/fuzz/$name.dict")
    fi
    echo "fuzzing $name for $seconds s"
    status=0
    (cd "$run" && "$program" "${options[@]}" "$run/corpus") >"$run/log.txt" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log.txt" | tail -1)
    if [ -z "$execs" ]; then
        execs=$(grep -o '^#[0-9]*' "$run/log.txt" | tail -1 | tr -d '#')
    fi
    cov=$(grep -o 'cov: [0-9]*' "$run/log.txt" | tail -1 | awk '{print $2}')
    features=$(grep -o 'ft: [0-9]*' "$run/log.txt" | tail -1 | awk '{print $2}')
    # Crashes, leaks, time-outs and running out of memory are findings; inputs that were
    # merely slow (over 10 s) are counted apart.
    findings=$(find "$run/findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o \
        -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    slow=$(find "$run/findings" -type f -name 'slow-unit-*' | wc -l)
    if [ "$status" -ne 0 ] && [ "$findings" -eq 0 ]; then
        findings="error $status (see $run/log.txt)"
    fi
    if [ "$slow" -gt 0 ]; then
        findings="$findings ($slow slow)"
    fi
    rows+=("$(printf '%-18s %12s %8s %9s  %s' "$name" "${execs:-?}" "${cov:-?}" "${features:-?}" "$findings")")
done

{
    echo "fuzzing for $seconds s per harness ($(date -u '+%Y-%m-%d %H:%M UTC'))"
    printf '%-18s %12s %8s %9s  %s\n' harness executions coverage features findings
    printf '%s\n' "${rows[@]}"
} | tee "$report"
