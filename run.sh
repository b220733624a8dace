#!/usr/bin/env bash
# Runs the main job: builds everything, then starts the local collaboration on the built-in
# sample region. Without a display it starts its own X server and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

scripts/setup.sh
gis_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIS_BUILD_TESTS=OFF -DGIS_BUILD_BENCH=OFF
gis_ensure_display

BIN="$ROOT/build/bin"
if [ -x "$BIN/vistrel" ]; then
    scripts/run-session.sh "$@"
else
    echo "run.sh: built $(ls "$BIN" 2>/dev/null | wc -l) programs in $BIN; nothing to show yet"
fi
