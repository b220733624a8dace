#!/usr/bin/env bash
# Starts a local collaboration on the default region: makes the region once into run/data (from
# real data: ETOPO5 relief, GSHHG coastlines and OpenFlights airports, see the README; the
# synthetic sample region where those are not installed), serves it with lighttpd together with
# the feature query service, starts parlo and a master mapcenter on its map (with --two a second
# participant), launches a viewer beside the control centre and selects a block of tiles, so the
# viewer builds that terrain; with --sim the simulation engine then flies aircraft and drives
# ground objects over that block, and the viewers show them. Without a terminal it waits for the
# terrain, chooses the satellite layer, saves a screenshot to run/session.png and stops
# everything; otherwise it runs until the master's Quit. With --sites N the collaboration spans N
# sites on this host: a NATS cluster of N nodes (loopback, separate ports), one parlo gateway per
# site and a participant at each; the master is at the first site, the others follow it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

TWO=0
SIM=0
SITES=1
usage() { echo "usage: $0 [--two] [--sim] [--sites N]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
    --two) TWO=1 ;;
    --sim) SIM=1 ;;
    --sites)
        [ $# -ge 2 ] || usage
        SITES=$2
        shift
        [[ $SITES =~ ^[1-9]$ ]] || usage
        ;;
    *) usage ;;
    esac
    shift
done

# The programs of the build, or an installed set (scripts/install-session.sh), with the data
# server script that goes with them.
BIN=${GIS_SESSION_BIN:-$ROOT/build/bin}
RUN=${GIS_SESSION_RUN:-$ROOT/run}
DATA_SERVER=${GIS_SESSION_DATA_SERVER:-scripts/data-server.sh}
DATA="$RUN/data"
mkdir -p "$RUN"
PORT=${GIS_PARLO_PORT:-7070}
APP=${GIS_APP_ID:-1}

say() { echo "run-session: $*"; }

# The default region: the island of Hawaii and Maui, 12 x 10 tiles of 15 arc-minutes from
# 157 W, 21 N, made from real data when the data packages are there, otherwise the synthetic
# sample region. Written once (and again when the kind of region changes), always into a
# scratch directory first, so that an interrupted run never leaves a half-written region that
# later runs would take as present.
ETOPO=/usr/share/ferret-vis/data/etopo5.cdf
GSHHG=/usr/share/gmt-gshhg
AIRPORTS=${GIS_SHARE:-/usr/local/share/gis-browser}/airports.csv
KIND=sample
[ -f "$ETOPO" ] && [ -x "$BIN/mkregion" ] && KIND=real
# GIS_REGION_KIND=sample asks for the synthetic region even where the real data is installed.
[ "${GIS_REGION_KIND:-}" = sample ] && KIND=sample
# A region of the user's own (region.kind "own") is never replaced.
HAVE=$(cat "$DATA/region.kind" 2>/dev/null || true)
[ "$HAVE" = own ] && KIND=own
if [ "$HAVE" != "$KIND" ]; then
    rm -rf "$DATA" "$DATA.partial"
    if [ "$KIND" = real ]; then
        say "making the default region from ETOPO5 and GSHHG into $DATA "
        VECTORS=""
        for f in "$GSHHG"/binned_GSHHS_i.nc "$GSHHG"/binned_river_i.nc "$GSHHG"/binned_border_i.nc; do
            [ -f "$f" ] && VECTORS="${VECTORS:+$VECTORS,}$f"
        done
        FEATURES=()
        [ -s "$AIRPORTS" ] && FEATURES=(--features "$AIRPORTS")
        "$BIN/mkregion" -q --dem "$ETOPO" --nw -157,21 --tiles 12,10 \
            ${VECTORS:+--vectors "$VECTORS"} "${FEATURES[@]}" "$DATA.partial" >"$RUN/mkregion.log" 2>&1 ||
            { say "mkregion failed (see $RUN/mkregion.log)" >&2; exit 1; }
    else
        say "ETOPO5 (ferret-datasets) is not installed: generating the synthetic sample region into $DATA"
        "$BIN/mksample" "$DATA.partial" >"$RUN/mksample.log" 2>&1
    fi
    echo "$KIND" >"$DATA.partial/region.kind"
    mv "$DATA.partial" "$DATA"
fi

# The region's own settings (map corner, cell size, the block shown first) unless the
# environment gives them.
SELECT=${GIS_REGION_SELECT:-}
# The default region shows the island of Hawaii, 6 x 6 tiles from column 3, row 2: the camera
# starts over its south coast, looking north to Mauna Loa and Mauna Kea.
# With --sim, 3 x 2 tiles over the channel between Maui and Hawaii and the Kohala coast: the
# engine's aircraft fly at altitudes made for lower ground than the island's summits.
if [ -z "$SELECT" ] && [ "$KIND" = real ]; then
    SELECT=3,2,6,6
    [ "$SIM" = 1 ] && SELECT=3,1,3,2
fi
if [ -f "$DATA/region.env" ]; then
    while IFS='=' read -r key value; do
        case $key in
        GIS_REGION_SELECT) [ -z "$SELECT" ] && SELECT=$value ;;
        GIS_MAP_*) [ -z "${!key:-}" ] && export "$key=$value" ;;
        esac
    done <"$DATA/region.env"
fi

# The feature query service in the data root's cgi-bin, with the region's feature database.
if [ -f "$DATA/features.db" ] && [ -x "$BIN/featurequery" ]; then
    mkdir -p "$DATA/cgi-bin"
    cp "$BIN/featurequery" "$DATA/cgi-bin/Webdriver.exe"
    ln -sf ../features.db "$DATA/cgi-bin/featurequery.db"
fi

# The data server, on a free port; stopped with everything else.
DATA_RUN="$RUN/data-server"
DATA_PORT=""
session_cleanup() {
    gis_cleanup
    "$DATA_SERVER" stop "$DATA_RUN" 2>/dev/null || true
}
trap session_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 20000))
    if "$DATA_SERVER" start "$DATA" "$candidate" "$DATA_RUN" >/dev/null 2>"$RUN/data-server.log"; then
        DATA_PORT=$candidate
        break
    fi
done
if [ -z "$DATA_PORT" ]; then
    say "the data server did not start (see $RUN/data-server.log)" >&2
    exit 1
fi

export GIS_VIEWER_PATH=${GIS_VIEWER_PATH:-$BIN/vistrel}
export GIS_SB_ROOT="http://127.0.0.1:$DATA_PORT"
export GIS_DB_DBURL=${GIS_DB_DBURL:-http://127.0.0.1:$DATA_PORT/cgi-bin/Webdriver.exe?MIval=gen_query}
export GIS_MAP_PATH=${GIS_MAP_PATH:-$DATA/map.xpm}
export GIS_MAP_CHSIZE=${GIS_MAP_CHSIZE:-15}
export GIS_MAP_CHHPIX=${GIS_MAP_CHHPIX:-20}
export GIS_MAP_CHVPIX=${GIS_MAP_CHVPIX:-20}
export GIS_MAP_NWLON=${GIS_MAP_NWLON:-80}
export GIS_MAP_NWLAT=${GIS_MAP_NWLAT:-45}
export GIS_CACHE_DIR=${GIS_CACHE_DIR:-$RUN/cache}
export GIS_TEXTURE_DIR=${GIS_TEXTURE_DIR:-$RUN/textures/}
mkdir -p "$GIS_CACHE_DIR" "$GIS_TEXTURE_DIR"
if [ "$SIM" = 1 ]; then
    # Simulated objects are shown by viewers in the radar-operator mode; the viewers find the
    # objects' shapes beside the programs (share/gisbrowser/shapes) unless GIS_SHAPE_DIR is set.
    export GIS_MODE=RADAR_OPERATOR
fi

# The viewers read their place from X resources: the master's beside its control centre, the
# second participant's below it.
echo "vistrel.geometry: 640x480+260+0" >"$RUN/master.Xresources"
echo "vistrel.geometry: 640x480+260+520" >"$RUN/slave.Xresources"

if [ "$SITES" = 1 ]; then
    "$BIN/parlo" "$PORT" 2>"$RUN/parlo.log" &
    GIS_CLEANUP_PIDS+=($!)
    for _ in $(seq 1 50); do
        grep -q listening "$RUN/parlo.log" 2>/dev/null && break
        sleep 0.1
    done
else
    # Site K: NATS node K (clients on NATS_PORT + K, routes on NATS_PORT + 100 + K) and its
    # gateway on PORT + K - 1. The nodes keep their JetStream state under run/nats.
    NATS_SERVER=$(command -v nats-server || echo /usr/sbin/nats-server)
    NATS_PORT=${GIS_NATS_PORT:-14220}
    rm -rf "$RUN/nats"
    mkdir -p "$RUN/nats"
    for k in $(seq 1 "$SITES"); do
        routes=""
        for j in $(seq 1 "$SITES"); do
            [ "$j" = "$k" ] && continue
            routes="$routes${routes:+, }nats-route://127.0.0.1:$((NATS_PORT + 100 + j))"
        done
        {
            echo "server_name: site$k"
            echo "listen: 127.0.0.1:$((NATS_PORT + k))"
            echo "jetstream { store_dir: \"$RUN/nats/n$k\", max_memory_store: 268435456, max_file_store: 1073741824 }"
            echo "cluster { name: gis, listen: 127.0.0.1:$((NATS_PORT + 100 + k)), routes: [$routes] }"
        } >"$RUN/nats/n$k.conf"
        "$NATS_SERVER" -c "$RUN/nats/n$k.conf" 2>"$RUN/nats/n$k.log" &
        GIS_CLEANUP_PIDS+=($!)
    done
    for k in $(seq 1 "$SITES"); do
        for _ in $(seq 1 100); do
            grep -q "Server is ready" "$RUN/nats/n$k.log" 2>/dev/null && break
            sleep 0.1
        done
    done
    for k in $(seq 1 "$SITES"); do
        "$BIN/parlo" --nats "nats://127.0.0.1:$((NATS_PORT + k))" --site "site$k" \
            $((PORT + k - 1)) 2>"$RUN/parlo-site$k.log" &
        GIS_CLEANUP_PIDS+=($!)
    done
    # A fresh cluster first elects its JetStream leaders.
    for k in $(seq 1 "$SITES"); do
        for _ in $(seq 1 600); do
            grep -q listening "$RUN/parlo-site$k.log" 2>/dev/null && break
            sleep 0.1
        done
        if ! grep -q listening "$RUN/parlo-site$k.log" 2>/dev/null; then
            say "the gateway of site $k did not start (see $RUN/parlo-site$k.log)" >&2
            exit 1
        fi
    done
    say "$SITES sites: NATS on ports $((NATS_PORT + 1))-$((NATS_PORT + SITES)), gateways on $PORT-$((PORT + SITES - 1))"
fi

XENVIRONMENT="$RUN/master.Xresources" \
    "$BIN/mapcenter" -title mapcenter-master -geometry +0+0 "$APP" "$PORT" 2>"$RUN/master.log" &
MASTER=$!
GIS_CLEANUP_PIDS+=($MASTER)
WIN=$(xdotool search --sync --onlyvisible --name '^mapcenter-master$' | head -1)
if [ "$TWO" = 1 ]; then
    XENVIRONMENT="$RUN/slave.Xresources" \
        "$BIN/mapcenter" -title mapcenter-slave -geometry +0+520 "$APP" "$PORT" 2>"$RUN/slave.log" &
    GIS_CLEANUP_PIDS+=($!)
    xdotool search --sync --onlyvisible --name '^mapcenter-slave$' >/dev/null
fi
# A participant at every further site, each on its site's gateway: the second below the master,
# the others further right.
for k in $(seq 2 "$SITES"); do
    x=$(((k - 2) * 900))
    echo "vistrel.geometry: 640x480+$((x + 260))+520" >"$RUN/site$k.Xresources"
    XENVIRONMENT="$RUN/site$k.Xresources" \
        "$BIN/mapcenter" -title "mapcenter-site$k" -geometry "+$x+520" "$APP" $((PORT + k - 1)) \
        2>"$RUN/site$k.log" &
    GIS_CLEANUP_PIDS+=($!)
    xdotool search --sync --onlyvisible --name "^mapcenter-site$k\$" >/dev/null
done

# Waits up to TRIES x 0.2 s for a visible window that "xdotool search" finds with the options
# given after TRIES; prints its id (nothing when none appeared).
wait_window() {
    local tries=$1 w=""
    shift
    for _ in $(seq 1 "$tries"); do
        w=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -1 || true)
        [ -n "$w" ] && break
        sleep 0.2
    done
    echo "$w"
}

# Launch is the first button below the map (the row-column's 3-pixel margin and spacing and the
# map's border lie above it): a click 10 pixels into it stays on it whatever rows follow.
eval "$(xdotool getwindowgeometry --shell "$WIN")"
MAPH=$(awk 'NR == 3 { gsub(/"/, ""); print $2; exit }' "$GIS_MAP_PATH")
MAPW=$(awk 'NR == 3 { gsub(/"/, ""); print $1; exit }' "$GIS_MAP_PATH")
LAUNCH_Y=$((MAPH + 7 + 10))
xdotool mousemove --window "$WIN" $((WIDTH / 2)) "$LAUNCH_Y" click 1

# A new viewer gets the areas selected after it started: select once it is there.
VIEWER=$(wait_window 100 --name '^GIS Master Browser$')
if [ -z "$VIEWER" ]; then
    say "no viewer window appeared (see $RUN/master.log)" >&2
    exit 1
fi
if [ "$SITES" -gt 1 ]; then
    if [ -n "$(wait_window 100 --name '^GIS Slave Browser$')" ]; then
        say "site 2 follows site 1: its viewer is up"
    else
        say "no viewer appeared at site 2 (see $RUN/site2.log, $RUN/parlo-site2.log)" >&2
    fi
fi

# The block of map cells selected: the region's choice (for the default region the island of
# Hawaii), else 3 x 2 cells from column 3, row 6 (the sample region's hills south
# of its big lake). The drag below and the simulation engine's area both follow from it.
IFS=, read -r SEL_COL SEL_ROW SEL_COLS SEL_ROWS <<<"${SELECT:-3,6,3,2}"

# The map's drawing area: the child window of the map's size (and its one-pixel border).
read -r MAPX MAPY < <(xwininfo -tree -id "$WIN" |
    awk -v w="$MAPW" -v h="$MAPH" 'NF >= 2 && $(NF - 1) ~ /^[0-9]+x[0-9]+\+/ {
        split($(NF - 1), g, /[x+]/)
        if (g[1] - w >= 0 && g[1] - w <= 2 && g[2] - h >= 0 && g[2] - h <= 2) {
            split($NF, p, "+"); print p[2], p[3]; exit
        }
    }') || true
if [ -z "${MAPX:-}" ]; then
    say "the map is not shown (see $RUN/master.log)" >&2
    exit 1
fi
# From the middle of the first cell to the middle of the last, through a point in between.
CW=$GIS_MAP_CHHPIX CH=$GIS_MAP_CHVPIX
X0=$((MAPX + SEL_COL * CW + CW / 2)) Y0=$((MAPY + SEL_ROW * CH + CH / 2))
X1=$((X0 + (SEL_COLS - 1) * CW)) Y1=$((Y0 + (SEL_ROWS - 1) * CH))
xdotool mousemove "$X0" "$Y0" mousedown 1
xdotool mousemove $(((X0 + X1) / 2)) $(((Y0 + Y1) / 2))
xdotool mousemove "$X1" "$Y1" mouseup 1

# The engine joins once the viewer is up, so that the viewer sees every object being created.
# Its area is the selected block, in arc-minutes: west edge, north edge, width, height.
start_engine() {
    local west=$((GIS_MAP_NWLON * 60 - SEL_COL * GIS_MAP_CHSIZE))
    local north=$((GIS_MAP_NWLAT * 60 - SEL_ROW * GIS_MAP_CHSIZE))
    local area="$west,$north,$((SEL_COLS * GIS_MAP_CHSIZE)),$((SEL_ROWS * GIS_MAP_CHSIZE))"
    "$BIN/simengine" -a "$area" -r 0.5 \
        "$APP" "$PORT" 2>"$RUN/simengine.log" &
    GIS_CLEANUP_PIDS+=($!)
    say "simulation engine started over the selected tiles (log: $RUN/simengine.log)"
}

if [ -t 0 ]; then
    [ "$SIM" = 1 ] && start_engine
    say "data on http://127.0.0.1:$DATA_PORT, parlo on port $PORT; logs in $RUN"
    say "press Quit in the control centre to end"
    wait "$MASTER" || true
    exit 0
fi

# Distinct colours in the viewer window: the default scene has a few, shaded terrain some dozens,
# textured terrain hundreds.
colours() {
    xwd -id "$VIEWER" -silent 2>/dev/null | xwdtopnm 2>/dev/null | ppmhist -noheader 2>/dev/null |
        wc -l
}
wait_colours() {
    for _ in $(seq 1 150); do
        [ "$(colours)" -ge "$1" ] && return 0
        sleep 0.2
    done
    return 1
}
wait_colours 16 || say "the terrain did not appear in time" >&2
[ "$SIM" = 1 ] && start_engine

# Presses button INDEX (from 0) of the viewer's left column, 27 pixels apart, and waits up to
# 10 s for the list dialog whose shell is named CLASSNAME; prints its window id.
open_list() {
    xdotool mousemove --window "$VIEWER" 10 $((13 + $1 * 27)) click 1
    wait_window 50 --classname "^$2\$"
}

# Choose the satellite layer: "L" heads the viewer's left button column; the layer list opens
# to the left of the viewer, and a double click on its second entry chooses that layer.
LIST=$(open_list 0 LayerList)
if [ -n "$LIST" ]; then
    eval "$(xdotool getwindowgeometry --shell "$LIST" | sed 's/^/LIST_/')"
    ITEM=$(((LIST_HEIGHT - 30) / 2))
    xdotool mousemove --window "$LIST" $((LIST_WIDTH / 2)) $((15 + ITEM + ITEM / 2)) \
        click --repeat 2 --delay 80 1
    wait_colours 300 || say "the textures did not arrive in time" >&2
else
    say "the layer list did not open" >&2
fi
if [ "$SIM" = 1 ]; then
    # Follow the first simulated object: "F" is the sixth button of the left column; in the
    # list that opens, its entry comes after "(none)".
    sleep 3
    FOLLOW=$(open_list 5 Follow)
    if [ -n "$FOLLOW" ]; then
        xdotool mousemove --window "$FOLLOW" 20 20 click 1 key Down Return
        # The camera moves with the object: give it a few steps.
        sleep 4
    else
        say "the object list did not open" >&2
    fi
fi
sleep 1
gis_screenshot "$RUN/session.png"
say "screenshot saved to $RUN/session.png"
