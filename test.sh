#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# Installs what is missing and builds first; starts its own X server when there is no DISPLAY.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

scripts/setup.sh
gis_build build-asan -DGIS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DGIS_BUILD_BENCH=OFF
gis_ensure_display
# Tests that drive the real pointer get an X server of their own: windows that other tests open
# meanwhile can then never come up under the pointer and take a click.
gis_start_xvfb
export GIS_TEST_POINTER_DISPLAY=$GIS_STARTED_DISPLAY

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export GIS_TEST_MODE=1
# llvmpipe renders on the calling thread: fewer threads for the leak checker to stop, and no
# rendering threads competing with parallel tests for the two cores.
export LP_NUM_THREADS=0
export MESA_SHADER_CACHE_DISABLE=true

start=$(date +%s)
status=0
if [ $# -gt 0 ]; then
    ctest --test-dir build-asan --output-on-failure -j2 --timeout 300 "$@" || status=$?
else
    # Unit tests run with the leak checker. Tests that render through Mesa turn it off: its
    # stop-the-world tracer now and then crashes at exit in a process that has used GL, which
    # would fail a run that found no leak.
    # Each run is bounded as a whole too, so that a stuck run ends with a report.
    timeout --kill-after=30 1800 \
        ctest --test-dir build-asan --output-on-failure -j2 --timeout 300 -L unit || status=$?
    ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" timeout --kill-after=30 1800 \
        ctest --test-dir build-asan --output-on-failure -j2 --timeout 300 -LE unit || status=$?
fi
echo "test suite took $(( $(date +%s) - start )) s"
exit $status
