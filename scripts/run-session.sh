#!/usr/bin/env bash
# Starts a local collaboration: the data server (lighttpd) on a small data root, parlo, a master
# mapcenter on the map and, with --two, a second participant; launches one viewer at the master,
# which loads the data root's scene over HTTP (and announces it to the other participant). Without
# a terminal it saves a screenshot to run/session.png and stops everything; otherwise it runs
# until the master's Quit.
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

BIN=${GIS_RUN_BIN:-$ROOT/build/bin}
RUN="$ROOT/run"
mkdir -p "$RUN"
PORT=${GIS_PARLO_PORT:-7070}
APP=${GIS_APP_ID:-1}

# The data root: a scene with a textured object, served over HTTP.
DATA=${GIS_DATA_ROOT:-$RUN/data}
if [ -z "${GIS_DATA_ROOT:-}" ]; then
    mkdir -p "$DATA/textures"
    # A 64 x 64 checkerboard of 8-pixel squares, as an SGI image (which Inventor reads).
    {
        printf 'P6\n64 64\n255\n'
        LC_ALL=C awk 'BEGIN {
            for (y = 0; y < 64; y++)
                for (x = 0; x < 64; x++)
                    if ((int(x / 8) + int(y / 8)) % 2) printf "%c%c%c", 240, 160, 32
                    else printf "%c%c%c", 32, 64, 160
        }'
    } | pnmtosgi >"$DATA/textures/checker.rgb"
    cat >"$DATA/scene.iv" <<'SCENE'
#Inventor V2.1 ascii
Separator {
  Rotation { rotation 1 1 0 0.6 }
  Texture2 { filename "textures/checker.rgb" }
  Cube { width 3 height 2 depth 2 }
}
SCENE
fi
DATA_PORT=""
for p in $(seq "${GIS_DATA_PORT:-8080}" "$(( ${GIS_DATA_PORT:-8080} + 20 ))"); do
    if pid=$(scripts/data-server.sh start "$DATA" "$p" "$RUN/data-server" 2>/dev/null); then
        DATA_PORT=$p
        GIS_CLEANUP_PIDS+=("$pid")
        break
    fi
done
trap gis_cleanup EXIT
if [ -z "$DATA_PORT" ]; then
    echo "run-session: the data server did not start (see $RUN/data-server)" >&2
    exit 1
fi
export GIS_SB_ROOT=${GIS_SB_ROOT:-http://127.0.0.1:$DATA_PORT/}
SCENE_URL=${GIS_SESSION_SCENE:-http://127.0.0.1:$DATA_PORT/scene.iv}

# The control centre starts viewers with their four fixed arguments; the master's first viewer
# gets the scene URL as well, through this wrapper.
VIEWER=${GIS_VIEWER_PATH:-$BIN/vistrel}
cat >"$RUN/vistrel" <<WRAPPER
#!/bin/bash
exec -a vistrel "$VIEWER" "\$@" \${GIS_SESSION_SCENE:+"\$GIS_SESSION_SCENE"}
WRAPPER
chmod +x "$RUN/vistrel"
export GIS_VIEWER_PATH="$RUN/vistrel"
# Viewers open to the right of the control centres, the master's first.
printf 'vistrel.geometry: +260+0\n' >"$RUN/Xresources-master"
printf 'vistrel.geometry: +750+0\n' >"$RUN/Xresources-slave"
export GIS_MAP_PATH=${GIS_MAP_PATH:-$ROOT/tests/data/maps/testmap.xpm}
export GIS_MAP_CHSIZE=${GIS_MAP_CHSIZE:-15}
export GIS_MAP_CHHPIX=${GIS_MAP_CHHPIX:-20}
export GIS_MAP_CHVPIX=${GIS_MAP_CHVPIX:-20}
export GIS_MAP_NWLON=${GIS_MAP_NWLON:-80}
export GIS_MAP_NWLAT=${GIS_MAP_NWLAT:-45}
export GIS_CACHE_DIR=${GIS_CACHE_DIR:-$RUN/cache}
export GIS_TEXTURE_DIR=${GIS_TEXTURE_DIR:-$RUN/textures/}
mkdir -p "$GIS_CACHE_DIR" "$GIS_TEXTURE_DIR"

"$BIN/parlo" "$PORT" 2>"$RUN/parlo.log" &
GIS_CLEANUP_PIDS+=($!)
for _ in $(seq 1 50); do
    grep -q listening "$RUN/parlo.log" 2>/dev/null && break
    sleep 0.1
done

GIS_SESSION_SCENE="$SCENE_URL" XENVIRONMENT="$RUN/Xresources-master" \
    "$BIN/mapcenter" -title mapcenter-master -geometry +0+0 "$APP" "$PORT" 2>"$RUN/master.log" &
MASTER=$!
GIS_CLEANUP_PIDS+=($MASTER)
WIN=$(xdotool search --sync --onlyvisible --name '^mapcenter-master$' | head -1)
# Launch becomes sensitive once parlo has made this control centre the master (parlo logs its
# decision just before the control centre reads it).
for _ in $(seq 1 100); do
    grep -q "is the master of application $APP\$" "$RUN/parlo.log" 2>/dev/null && break
    sleep 0.1
done
sleep 0.5
if [ "$TWO" = 1 ]; then
    # Its viewer gets the scene from the master's announcement, not from its command line.
    GIS_SESSION_SCENE="" XENVIRONMENT="$RUN/Xresources-slave" \
        "$BIN/mapcenter" -title mapcenter-slave -geometry +0+300 "$APP" "$PORT" 2>"$RUN/slave.log" &
    GIS_CLEANUP_PIDS+=($!)
    xdotool search --sync --name '^mapcenter-slave$' >/dev/null
fi

# Launch is the button below the map: the map is 20 x 20 pixel cells, the buttons share the rest.
eval "$(xdotool getwindowgeometry --shell "$WIN")"
MAPH=$(awk 'NR == 3 { gsub(/"/, ""); print $2; exit }' "$GIS_MAP_PATH")
LAUNCH_Y=$(( MAPH + 7 + (HEIGHT - MAPH - 13) / 4 ))
xdotool mousemove --window "$WIN" $(( WIDTH / 2 )) "$LAUNCH_Y" click 1

if [ -t 0 ]; then
    echo "run-session: parlo on port $PORT, data server on port $DATA_PORT; logs in $RUN;" \
        "press Quit in the control centre to end"
    wait "$MASTER" || true
else
    sleep 8
    gis_screenshot "$RUN/session.png"
    echo "run-session: screenshot saved to $RUN/session.png"
fi
