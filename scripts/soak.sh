#!/usr/bin/env bash
# Soak and fault runs of a whole collaboration on this machine.
#
# Soak (default): the data server, parlo, PARTICIPANTS control centres (mapcenter, default 3) with
# VIEWERS viewers each (default 8) and the simulation engine. The first viewer of the master
# drives: the camera 60 times per second, the layer every second, a dragger every 1.5 s, for
# MINUTES (default 3); meanwhile a loader fetches files from the data server into a download
# cache. At the end every viewer must have received every camera, layer and dragger message the
# driver sent, in order; the resident memory of every process is taken at start, middle and end
# and may grow by at most RSS_BOUND_MIB (8) from the middle to the end; CPU seconds per process.
#
# Faults (--faults [LIST]): for each of slave-viewer, master-viewer, slave-centre, master-centre,
# data-server (during a load) and parlo, a fresh session (3 participants, 2 viewers each, the
# driver running, a loader filling a cache) is started, that process is killed with SIGKILL, and
# what the others do is checked against the design; then no process of the session may be a
# zombie and every entry of the download cache must be intact.
#
# In the soak, the last N viewers of every participant (--vistrel N; default 4, at most
# VIEWERS - 1) are real vistrel processes, tracing the messages they receive (counted from their
# traces); the others are stand-ins (soak_viewer) that speak the viewer protocol and check the
# order of what arrives by the sequence numbers the driver puts in. The fault runs use stand-ins
# only. The table goes to standard output and to
# OUT/soak-report.txt or OUT/fault-report.txt (OUT defaults to run/soak).
#
# Usage: scripts/soak.sh [--bin DIR] [--out DIR] [--participants N] [--viewers N]
#                        [--vistrel N] [--faults [LIST]] [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

BIN=""
OUT="$ROOT/run/soak"
PARTICIPANTS=3
VIEWERS=8
VISTRELS=""
MINUTES=3
FAULTS=""
RSS_BOUND_MIB=8
ALL_FAULTS="slave-viewer master-viewer slave-centre master-centre data-server parlo"
while [ $# -gt 0 ]; do
    case $1 in
    --bin) BIN=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --participants) PARTICIPANTS=$2; shift 2 ;;
    --viewers) VIEWERS=$2; shift 2 ;;
    --vistrel) VISTRELS=$2; shift 2 ;;
    --faults)
        if [ $# -gt 1 ] && [[ $2 != --* ]] && ! [[ $2 =~ ^[0-9.]+$ ]]; then
            FAULTS=${2//,/ }; shift 2
        else
            FAULTS=$ALL_FAULTS; shift
        fi ;;
    -h | --help) sed -n '2,26p' "$0"; exit 0 ;;
    *)
        if [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]]; then MINUTES=$1; shift
        else echo "usage: scripts/soak.sh [--bin DIR] [--out DIR] [--participants N] [--viewers N] [--vistrel N] [--faults [LIST]] [MINUTES]" >&2; exit 2
        fi ;;
    esac
done
# Half the viewers are real ones, at most four per participant, and never the driver.
[ -n "$VISTRELS" ] || VISTRELS=$((VIEWERS > 4 ? 4 : VIEWERS - 1))
[ "$VISTRELS" -ge 0 ] 2>/dev/null || VISTRELS=x
if [ "$VIEWERS" -lt 1 ] || [ "$VIEWERS" -gt 8 ] || [ "$PARTICIPANTS" -lt 2 ] ||
    ! [[ $VISTRELS =~ ^[0-9]+$ ]] || { [ "$VISTRELS" -gt 0 ] && [ "$VISTRELS" -ge "$VIEWERS" ]; }; then
    echo "soak: 2 or more participants, 1 to 8 viewers each, fewer real vistrels than viewers" >&2
    exit 2
fi

if [ -z "$BIN" ]; then
    # The stand-ins live with the tests: configure them in, build only what the runs start.
    cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIS_BUILD_TESTS=ON \
        -DGIS_BUILD_BENCH=OFF >/dev/null
    cmake --build "$ROOT/build" -j"$(nproc)" --target parlo mapcenter simengine soak_viewer \
        soak_fetch vistrel >/dev/null
    BIN=$ROOT/build/bin
fi
for p in parlo mapcenter simengine soak_viewer soak_fetch vistrel; do
    [ -x "$BIN/$p" ] || { echo "soak: $BIN/$p is not built" >&2; exit 2; }
done

# Tests that click run on the display reserved for them.
if [ -n "${GIS_TEST_POINTER_DISPLAY:-}" ]; then
    export DISPLAY=$GIS_TEST_POINTER_DISPLAY
fi
gis_ensure_display
# Memory growth is measured: under AddressSanitizer, its quarantine of freed blocks (256 MB by
# default) would fill up and look like growth.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=4"
fi

mkdir -p "$OUT"
say() { echo "soak: $*" >&2; }

# --- the session ---------------------------------------------------------------------------

APP=1
PORT=""
PARLO=""
DATA_PORT=""
CENTRES=()  # pids, the master first
LOADER=""
SESSION=""

free_port() { echo $((20000 + RANDOM % 20000)); }

# The data files the loader fetches: 24 files of 256 KiB, made once.
make_data() {
    local root=$OUT/data
    if [ "$(stat -c %s "$root/files/f23.bin" 2>/dev/null)" != 262144 ]; then
        mkdir -p "$root/files"
        for i in $(seq -w 0 23); do head -c 262144 /dev/urandom >"$root/files/f$i.bin"; done
    fi
}

session_pids() {
    local p
    for p in "$PARLO" "${CENTRES[@]}" "$DATA_PID" "$SIM" "$LOADER"; do
        [ -n "$p" ] && echo "$p"
    done
    viewer_pids all
}

# Pids of live viewers: all, or those of one control centre.
viewer_pids() {
    local f pid ppid
    for f in "$SESSION"/viewer-*.txt; do
        [ -f "$f" ] || continue
        pid=$(sed -n 's/.*\bpid=\([0-9]*\).*/\1/p' "$f")
        ppid=$(sed -n 's/.*ppid=\([0-9]*\).*/\1/p' "$f")
        if [ "$1" = all ] || [ "$1" = "$ppid" ]; then
            alive "$pid" && echo "$pid"
        fi
    done
    return 0
}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

field() {
    if grep -qs 'kind=vistrel' "$SESSION/viewer-$1.txt"; then
        vistrel_field "$1" "$2"
    else
        sed -n "s/.*\b$2=\([0-9-]*\).*/\1/p" "$SESSION/viewer-$1.txt" 2>/dev/null
    fi
}

# What a real vistrel received, from its trace: each message is a line
# "vistrel[ID]: id=MSG vid=V len=L received, ...". Cameras count when they come from the driver
# (vid 1); a real master viewer announces its own now and then. Their order is not in the trace.
vistrel_field() {
    local trace=$SESSION/trace-$1.txt
    case $2 in
    camp | last_camp) grep -cE ' id=0 vid=1 len=28 received' "$trace" 2>/dev/null || true ;;
    layer) grep -cE ' id=2 vid=[0-9]+ len=1 received' "$trace" 2>/dev/null || true ;;
    drag) grep -cE ' id=7 vid=[0-9]+ len=5 received' "$trace" 2>/dev/null || true ;;
    sim) grep -cE ' id=1[0-9] vid=[0-9]+ len=[0-9]+ received' "$trace" 2>/dev/null || true ;;
    order_errors) echo 0 ;;
    *) sed -n "s/.*\b$2=\([0-9-]*\).*/\1/p" "$SESSION/viewer-$1.txt" 2>/dev/null ;;
    esac
}

is_vistrel() { grep -qs 'kind=vistrel' "$SESSION/viewer-$1.txt"; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$1 i
    shift
    for i in $(seq 1 $((limit * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

count_ge() { [ "$(viewer_pids "$1" | wc -l)" -ge "$2" ]; }

# Clicks Launch of the control centre whose window is titled $1.
click_launch() {
    local win
    win=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$win" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$win")"
    # Launch is the first button below the map (200 pixels high, with the row-column's margin,
    # spacing and the map's border above the button): 10 pixels into it, whatever rows follow.
    local maph=200
    xdotool mousemove --window "$win" $((WIDTH / 2)) $((maph + 7 + 10)) click 1
}

# Clicks Take Control of the control centre whose window is titled $1: the button of the row
# below Launch, Quit and the leader line (109 pixels below the 200-pixel map).
click_take_control() {
    local win
    win=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$win" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$win")"
    xdotool mousemove --window "$win" $((WIDTH / 2)) $((200 + 109)) click 1
}

window_up() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

start_centre() {
    local title=$1
    # Side by side: a click on one never lands on another.
    "$BIN/mapcenter" -title "$title" -geometry +$((${#CENTRES[@]} * 260))+0 "$APP" "$PORT" \
        2>"$SESSION/$title.log" &
    CENTRES+=($!)
    GIS_CLEANUP_PIDS+=($!)
    wait_for 60 window_up "$title" || { say "$title did not come up"; return 1; }
}

# start_session PARTICIPANTS VIEWERS DRIVE_SECONDS SIM(0|1) [REAL_VIEWERS]
start_session() {
    SESSION=$OUT/session-$1
    rm -rf "$SESSION"
    mkdir -p "$SESSION/cache"
    CENTRES=()
    SIM=""
    LOADER=""
    make_data
    export SOAK_DIR=$SESSION SOAK_DRIVE_SECONDS=$3
    export GIS_VIEWER_PATH=$ROOT/tests/soak/soak-launch.sh SOAK_BIN=$BIN
    # The last $5 viewer IDs of every participant are real viewers.
    SOAK_VISTREL_IDS=""
    local k
    for k in $(seq $(($2 - ${5:-0})) $(($2 - 1))); do
        [ "${5:-0}" -gt 0 ] && SOAK_VISTREL_IDS="$SOAK_VISTREL_IDS $((1 << k))"
    done
    export SOAK_VISTREL_IDS
    export GIS_MAP_PATH=$ROOT/tests/data/maps/testmap.xpm GIS_MAP_CHSIZE=15 GIS_MAP_CHHPIX=20
    export GIS_MAP_CHVPIX=20 GIS_MAP_NWLON=80 GIS_MAP_NWLAT=45 GIS_NET_TIMEOUT=5
    for _ in $(seq 1 20); do
        DATA_PORT=$(free_port)
        scripts/data-server.sh start "$OUT/data" "$DATA_PORT" "$SESSION/data-server" \
            >/dev/null 2>&1 && break
        DATA_PORT=""
    done
    [ -n "$DATA_PORT" ] || { say "the data server did not start"; return 1; }
    DATA_PID=$(cat "$SESSION/data-server/pid")
    export GIS_SB_ROOT=http://127.0.0.1:$DATA_PORT
    for _ in $(seq 1 20); do
        PORT=$(free_port)
        "$BIN/parlo" "$PORT" 2>"$SESSION/parlo.log" &
        PARLO=$!
        GIS_CLEANUP_PIDS+=($PARLO)
        wait_for 5 grep -qs listening "$SESSION/parlo.log" && break
        kill "$PARLO" 2>/dev/null || true
        PARLO=""
    done
    [ -n "$PARLO" ] || { say "parlo did not start"; return 1; }
    start_centre mapcenter-0 || return 1
    for i in $(seq 1 $(($1 - 1))); do start_centre "mapcenter-$i" || return 1; done
    for i in $(seq 1 "$2"); do
        click_launch mapcenter-0 || return 1
        wait_for 30 count_ge "${CENTRES[0]}" "$i" || { say "viewer $i did not start"; return 1; }
    done
    for c in "${CENTRES[@]:1}"; do
        wait_for 60 count_ge "$c" "$2" || { say "the viewers of participant $c did not start"; return 1; }
    done
    if [ "$4" = 1 ]; then
        "$BIN/simengine" -r 0.2 "$APP" "$PORT" 2>"$SESSION/simengine.log" &
        SIM=$!
        GIS_CLEANUP_PIDS+=($SIM)
    fi
}

# The loader: rounds of fetching every data file into the session's cache, a fresh cache
# directory per round so that each round loads from the server; stops after $1 seconds.
start_loader() {
    local end=$(( $(date +%s) + $1 ))
    (
        round=0
        while [ "$(date +%s)" -lt "$end" ]; do
            round=$((round + 1))
            dir=$SESSION/cache/round-$round
            mkdir -p "$dir"
            urls=()
            for f in "$OUT"/data/files/*.bin; do
                urls+=("http://127.0.0.1:$DATA_PORT/files/$(basename "$f")")
            done
            "$BIN/soak_fetch" fetch "$dir" "${urls[@]}" >>"$SESSION/loader.log" 2>&1 || true
            sleep 1
        done
    ) &
    LOADER=$!
    GIS_CLEANUP_PIDS+=($LOADER)
}

# Every cache of the session: index lines name intact copies of the served files.
verify_caches() {
    local dir result bad=0 entries=0
    for dir in "$SESSION"/cache/*/; do
        [ -d "$dir" ] || continue
        result=$("$BIN/soak_fetch" verify "$dir" "$OUT/data" "http://127.0.0.1:$DATA_PORT") || bad=1
        entries=$((entries + $(echo "$result" | awk '/^entries/ {print $2}')))
        echo "$result" | grep '^bad entry' >&2 || true
    done
    echo "$entries entries $([ $bad = 0 ] && echo intact || echo CORRUPT)"
    return $bad
}

zombies() {
    ps -eo pid=,ppid=,stat=,comm= | awk '$3 ~ /^Z/ && $4 ~ /soak_|mapcenter|parlo|lighttpd|simengine|vistrel/' | wc -l
}

no_zombies() { [ "$(zombies)" = 0 ]; }

stop_session() {
    local p
    for p in $(session_pids); do kill "$p" 2>/dev/null || true; done
    scripts/data-server.sh stop "$SESSION/data-server" >/dev/null 2>&1 || true
    wait_for 10 no_session_left || true
    for p in $(session_pids); do kill -9 "$p" 2>/dev/null || true; done
}

no_session_left() { [ -z "$(for p in $(session_pids); do alive "$p" && echo "$p"; done)" ]; }

# --- measurements --------------------------------------------------------------------------

declare -A RSS_START RSS_MID RSS_END CPU NAME

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_s() {
    awk -v hz="$(getconf CLK_TCK)" '{printf "%.1f", ($14 + $15) / hz}' "/proc/$1/stat" 2>/dev/null ||
        echo 0
}

# The processes measured: name:pid.
measured() {
    local i p
    echo "lighttpd:$DATA_PID"
    echo "parlo:$PARLO"
    [ -n "$SIM" ] && echo "simengine:$SIM"
    for i in "${!CENTRES[@]}"; do
        echo "mapcenter-$i:${CENTRES[$i]}"
        for p in $(viewer_pids "${CENTRES[$i]}"); do
            if is_vistrel "$p"; then echo "vistrel-$i.$(field "$p" id):$p"
            else echo "viewer-$i.$(field "$p" id):$p"; fi
        done
    done
}

sample() {
    local entry name pid
    for entry in $(measured); do
        name=${entry%%:*} pid=${entry##*:}
        NAME[$pid]=$name
        case $1 in
        start) RSS_START[$pid]=$(rss_kib "$pid") ;;
        mid) RSS_MID[$pid]=$(rss_kib "$pid") ;;
        end) RSS_END[$pid]=$(rss_kib "$pid"); CPU[$pid]=$(cpu_s "$pid") ;;
        esac
    done
}

driver_field() {
    local p
    for p in $(viewer_pids "${CENTRES[0]}"); do
        [ "$(field "$p" driver)" = 1 ] && { field "$p" "$1"; return; }
    done
    echo ""
}

sim_counts() {
    local p
    for p in $(viewer_pids all); do field "$p" sim; done | sort -u
}
sim_settled() {
    local a b
    a=$(sim_counts)
    sleep 1
    b=$(sim_counts)
    [ "$a" = "$b" ] && [ "$(echo "$b" | wc -l)" = 1 ]
}

driver_done() { [ "$(driver_field done)" = 1 ]; }
viewers_left() { [ "$(viewer_pids all | wc -l)" -eq "$1" ]; }

all_received() {
    local want p
    want=$(driver_field sent_camp)
    [ -n "$want" ] || return 1
    for p in $(viewer_pids all); do
        [ "$(field "$p" driver)" = 1 ] && continue
        [ "$(field "$p" camp)" -ge "$want" ] || return 1
    done
}

# --- soak ----------------------------------------------------------------------------------

run_soak() {
    local seconds
    seconds=$(awk -v m="$MINUTES" 'BEGIN {printf "%d", m * 60}')
    [ "$seconds" -ge 10 ] || seconds=10
    say "session: $PARTICIPANTS participants x $VIEWERS viewers, driving for $seconds s"
    start_session "$PARTICIPANTS" "$VIEWERS" "$seconds" 1 "$VISTRELS"
    start_loader "$seconds"
    sleep 2
    sample start
    say "all $(viewer_pids all | wc -l) viewers up; driving"
    touch "$SESSION/go"
    sleep $((seconds / 2))
    sample mid
    wait_for $((seconds + 60)) driver_done || say "the driver did not finish"
    wait_for 60 all_received || say "not every viewer received every message"
    sample end
    # The engine stops; what it sent reaches every viewer, so all count the same.
    [ -n "$SIM" ] && kill "$SIM" 2>/dev/null
    wait_for 30 sim_settled || say "the simulation counts differ"
    say "measured; checking"

    local sent_camp sent_layer sent_drag report=$OUT/soak-report.txt failures=0
    sent_camp=$(driver_field sent_camp)
    sent_layer=$(driver_field sent_layer)
    sent_drag=$(driver_field sent_drag)
    local sims
    sims=$(sim_counts | tr '\n' ' ')
    : >"$report"
    {
        echo "soak $(date -u '+%Y-%m-%d %H:%M UTC'): $PARTICIPANTS participants x $VIEWERS viewers, $seconds s"
        echo "driver sent: camera $sent_camp, layer $sent_layer, dragger $sent_drag (60 camera messages/s)"
        echo "RSS bound: growth from middle to end <= $RSS_BOUND_MIB MiB"
        if [ "$(echo $sims | wc -w)" = 1 ]; then
            echo "simulation messages: every viewer received $sims"
        else
            echo "simulation messages: counts differ between viewers: $sims"
            failures=$((failures + 1))
        fi
        printf '%-14s %8s %9s %9s %9s %8s  %-30s %s\n' process pid "rss0 KiB" "rssM KiB" \
            "rssE KiB" "cpu s" "received camera/layer/drag/sim" check
        local entry name pid growth check received
        for entry in $(measured); do
            name=${entry%%:*} pid=${entry##*:}
            growth=$(( (${RSS_END[$pid]:-0} - ${RSS_MID[$pid]:-0}) / 1024 ))
            check=ok
            [ "$growth" -le "$RSS_BOUND_MIB" ] || check="rss grew ${growth} MiB"
            received=""
            if [[ $name == viewer-* || $name == vistrel-* ]]; then
                received="$(field "$pid" camp)/$(field "$pid" layer)/$(field "$pid" drag)/$(field "$pid" sim)"
                if [ "$(field "$pid" driver)" = 1 ]; then
                    received="(driver)"
                elif [ "$(field "$pid" camp)" != "$sent_camp" ] || [ "$(field "$pid" last_camp)" != "$sent_camp" ] ||
                    [ "$(field "$pid" layer)" != "$sent_layer" ] || [ "$(field "$pid" drag)" != "$sent_drag" ] ||
                    [ "$(field "$pid" order_errors)" != 0 ]; then
                    check="MISSED or out of order ($(field "$pid" order_errors) order errors)"
                elif is_vistrel "$pid" && [ "$check" = ok ]; then
                    check="ok (vistrel: counted)"
                fi
            fi
            [[ $check == ok* ]] || failures=$((failures + 1))
            printf '%-14s %8s %9s %9s %9s %8s  %-30s %s\n' "$name" "$pid" "${RSS_START[$pid]:-?}" \
                "${RSS_MID[$pid]:-?}" "${RSS_END[$pid]:-?}" "${CPU[$pid]:-?}" "$received" "$check"
        done
        local caches
        caches=$(verify_caches) || failures=$((failures + 1))
        echo "loader: $(awk '$2 == 0' "$SESSION/loader.log" 2>/dev/null | wc -l) files fetched; caches: $caches"
        echo "result: $([ $failures = 0 ] && echo PASS || echo "FAIL ($failures)")"
    } >"$report"
    cat "$report"
    stop_session
    [ $failures = 0 ]
}

# --- faults --------------------------------------------------------------------------------

# Prints one result row; the check is "ok" when $3 (0/1) says so.
fault_row() { printf '%-14s %-62s %s\n' "$1" "$2" "$([ "$3" = 0 ] && echo ok || echo FAILED)"; }

camp_total() {
    local p sum=0
    for p in "$@"; do sum=$((sum + $(field "$p" camp))); done
    echo $sum
}

others_carry_on() {
    # The live viewers other than the driver keep receiving camera messages.
    local before after
    local -a ps
    mapfile -t ps < <(viewer_pids all)
    before=$(camp_total "${ps[@]}")
    sleep 2
    after=$(camp_total "${ps[@]}")
    [ "$after" -gt "$before" ]
}

gone() { ! alive "$1"; }
all_gone() {
    local p
    for p in "$@"; do alive "$p" && return 1; done
    return 0
}
none_of() { [ -z "$(viewer_pids "$1")" ]; }

run_fault() {
    local fault=$1 what="" status=0 t0 victim p
    start_session 3 2 600 0 || { fault_row "$fault" "session did not start" 1; stop_session; return 1; }
    start_loader 600
    touch "$SESSION/go"
    sleep 2
    t0=$(date +%s.%N)
    case $fault in
    slave-viewer)
        victim=$(viewer_pids "${CENTRES[1]}" | head -1)
        kill -9 "$victim"
        if wait_for 10 gone "$victim" && alive "${CENTRES[1]}" && others_carry_on; then
            what="its control centre and the others carry on"
        else what="the others did not carry on"; status=1; fi ;;
    master-viewer)
        for p in $(viewer_pids "${CENTRES[0]}"); do [ "$(field "$p" driver)" = 1 ] && victim=$p; done
        kill -9 "$victim"
        # Its ID is released everywhere: the slaves close their viewer with that ID.
        if wait_for 15 gone "$victim" && wait_for 15 viewers_left 3 &&
            alive "${CENTRES[0]}" && alive "${CENTRES[1]}" && alive "${CENTRES[2]}"; then
            what="slaves closed their viewer of that ID, 3 viewers carry on"
        else what="viewers left: $(viewer_pids all | wc -l) (expected 3)"; status=1; fi ;;
    slave-centre)
        victim=${CENTRES[1]}
        local -a own
        mapfile -t own < <(viewer_pids "$victim")
        kill -9 "$victim"
        if wait_for 15 all_gone "${own[@]}" && alive "${CENTRES[0]}" &&
            alive "${CENTRES[2]}" && others_carry_on; then
            what="its viewers ended, the others carry on"
        else what="its viewers did not end or the others stopped"; status=1; fi ;;
    master-centre)
        victim=${CENTRES[0]}
        local -a own
        mapfile -t own < <(viewer_pids "$victim")
        kill -9 "$victim"
        if wait_for 15 all_gone "${own[@]}" && sleep 2 &&
            alive "${CENTRES[1]}" && alive "${CENTRES[2]}"; then
            # The others are told that the master left; the first to take control leads, and
            # its control centre launches viewers in the master mode.
            local newc=${CENTRES[1]} before
            before=$(viewer_pids "$newc" | wc -l)
            click_take_control mapcenter-1 || true
            wait_for 15 grep -qs "took control" "$SESSION/parlo.log" || true
            click_launch mapcenter-1 || true
            wait_for 30 count_ge "$newc" $((before + 1)) || true
            p=""
            for q in $(viewer_pids "$newc"); do
                [ "$(sed -n 's/.*mode=\(.\).*/\1/p' "$SESSION/viewer-$q.txt")" = m ] && p=$q
            done
            if [ -n "$p" ] && grep -qs "took control" "$SESSION/parlo.log"; then
                what="its viewers ended, slaves carry on, another centre took control and leads"
            else what="its viewers ended, but no new master"; status=1; fi
        else what="its viewers did not end or the slaves stopped"; status=1; fi ;;
    data-server)
        # A load of its own, killed in the middle.
        local dir=$SESSION/cache/fault urls=() out=$SESSION/fault-fetch.log
        mkdir -p "$dir"
        # 40 rounds of every file, each under a query of its own so that none is a cache hit:
        # long enough to be cut short.
        for r in $(seq 1 40); do
            for f in "$OUT"/data/files/*.bin; do
                urls+=("http://127.0.0.1:$DATA_PORT/files/$(basename "$f")?r=$r")
            done
        done
        "$BIN/soak_fetch" fetch "$dir" "${urls[@]}" >"$out" 2>&1 &
        local fetcher=$!
        wait_for 30 test -s "$out" || true
        kill -9 "$DATA_PID"
        if wait_for 120 gone "$fetcher"; then
            local errors
            errors=$(awk '$2 != 0' "$out" | wc -l)
            if [ "$errors" -gt 0 ] && others_carry_on; then
                what="loads ended with a network error ($errors of $(wc -l <"$out")), no hang"
            else what="no network error reported ($errors errors)"; status=1; fi
        else what="the load hung"; status=1; kill -9 "$fetcher" 2>/dev/null || true; fi ;;
    parlo)
        victim=$PARLO
        kill -9 "$victim"
        if wait_for 20 all_gone "${CENTRES[@]}" && wait_for 20 none_of all; then
            what="every control centre and viewer ended"
        else what="processes left: $(for p in "${CENTRES[@]}"; do alive "$p" && echo "$p"; done | wc -l) centres, $(viewer_pids all | wc -l) viewers"; status=1; fi ;;
    *) fault_row "$fault" "unknown fault" 1; stop_session; return 1 ;;
    esac
    local took
    took=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
    kill "$LOADER" 2>/dev/null || true
    wait "$LOADER" 2>/dev/null || true
    local z cache
    # A killed process is reaped by its parent; none may stay a zombie.
    wait_for 10 no_zombies || true
    z=$(zombies)
    [ "$z" = 0 ] || { what="$what; $z zombies"; status=1; }
    cache=$(verify_caches) || status=1
    fault_row "$fault" "$what ($took s); cache $cache" "$status"
    stop_session
    return $status
}

run_faults() {
    local report=$OUT/fault-report.txt failures=0 fault
    {
        echo "faults $(date -u '+%Y-%m-%d %H:%M UTC'): each in a session of 3 participants x 2 viewers"
        printf '%-14s %-62s %s\n' fault "what happened" check
    } | tee "$report"
    for fault in $FAULTS; do
        if ! run_fault "$fault" > >(tee -a "$report"); then
            failures=$((failures + 1))
        fi
    done
    echo "result: $([ $failures = 0 ] && echo PASS || echo "FAIL ($failures)")" | tee -a "$report"
    [ $failures = 0 ]
}

trap 'stop_session 2>/dev/null; gis_cleanup' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -n "$FAULTS" ]; then
    run_faults
else
    run_soak
fi
