#!/usr/bin/env bash
# Starts a local collaboration: parlo, a master mapcenter on the map and, with --two, a second
# participant; launches one viewer at the master. Without a terminal it saves a screenshot to
# run/session.png and stops everything; otherwise it runs until the master's Quit.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

TWO=0
for arg in "$@"; do
    case $arg in
    --two) TWO=1 ;;
    *) echo "usage: $0 [--two]" >&2; exit 2 ;;
    esac
done

BIN="$ROOT/build/bin"
RUN="$ROOT/run"
mkdir -p "$RUN"
PORT=${GIS_PARLO_PORT:-7070}
APP=${GIS_APP_ID:-1}

export GIS_VIEWER_PATH=${GIS_VIEWER_PATH:-$BIN/vistrel}
export GIS_MAP_PATH=${GIS_MAP_PATH:-$ROOT/tests/data/maps/testmap.xpm}
export GIS_MAP_CHSIZE=${GIS_MAP_CHSIZE:-15}
export GIS_MAP_CHHPIX=${GIS_MAP_CHHPIX:-20}
export GIS_MAP_CHVPIX=${GIS_MAP_CHVPIX:-20}
export GIS_MAP_NWLON=${GIS_MAP_NWLON:-80}
export GIS_MAP_NWLAT=${GIS_MAP_NWLAT:-45}
export GIS_SB_ROOT=${GIS_SB_ROOT:-http://127.0.0.1:8080/}
export GIS_CACHE_DIR=${GIS_CACHE_DIR:-$RUN/cache}
mkdir -p "$GIS_CACHE_DIR"

"$BIN/parlo" "$PORT" 2>"$RUN/parlo.log" &
GIS_CLEANUP_PIDS+=($!)
trap gis_cleanup EXIT
for _ in $(seq 1 50); do
    grep -q listening "$RUN/parlo.log" 2>/dev/null && break
    sleep 0.1
done

"$BIN/mapcenter" -title mapcenter-master -geometry +0+0 "$APP" "$PORT" 2>"$RUN/master.log" &
MASTER=$!
GIS_CLEANUP_PIDS+=($MASTER)
WIN=$(xdotool search --sync --onlyvisible --name '^mapcenter-master$' | head -1)
if [ "$TWO" = 1 ]; then
    "$BIN/mapcenter" -title mapcenter-slave -geometry +0+300 "$APP" "$PORT" 2>"$RUN/slave.log" &
    GIS_CLEANUP_PIDS+=($!)
    xdotool search --sync --onlyvisible --name '^mapcenter-slave$' >/dev/null
fi

# Launch is the button below the map: the map is 20 x 20 pixel cells, the buttons share the rest.
eval "$(xdotool getwindowgeometry --shell "$WIN")"
MAPH=$(awk 'NR == 3 { gsub(/"/, ""); print $2; exit }' "$GIS_MAP_PATH")
LAUNCH_Y=$(( MAPH + 7 + (HEIGHT - MAPH - 13) / 4 ))
xdotool mousemove --window "$WIN" $(( WIDTH / 2 )) "$LAUNCH_Y" click 1

if [ -t 0 ]; then
    echo "run-session: parlo on port $PORT; logs in $RUN; press Quit in the control centre to end"
    wait "$MASTER" || true
else
    sleep 8
    gis_screenshot "$RUN/session.png"
    echo "run-session: screenshot saved to $RUN/session.png"
fi
